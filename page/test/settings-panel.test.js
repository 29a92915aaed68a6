// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { SETTINGS, parseChoice } from '../src/ui/settings-panel.js'
import { DEFAULT_SETTINGS } from '../src/layout/book-styles.js'

const CHOICES = [
    // option value, setting value
    ['120', 120],
    ['1.6', 1.6],
    ['0', 0],
    ['-2', -2],
    ['fit-page', 'fit-page'],
    ['vertical', 'vertical'],
    // Only plain decimals are numbers.
    ['1e3', '1e3'],
    ['2.', '2.'],
    ['', ''],
]

for (const [text, value] of CHOICES) {
    test(`parseChoice: ${JSON.stringify(text)}`, () => {
        assert.equal(parseChoice(text), value)
    })
}

// A key the reader does not know would be set and never read; a default
// missing from the choices would be shown under an added option labelled
// with its raw value.
test('the settings form offers every setting, the defaults among the choices', () => {
    assert.deepEqual(SETTINGS.map(s => s.key).sort(), Object.keys(DEFAULT_SETTINGS).sort())
    for (const { key, label, control, choices, checked, value } of SETTINGS) {
        assert.ok(label, `${key}: label`)
        if (control === 'check') {
            // The box shows the default, and gives it back when set as shown.
            const on = (checked ?? (v => !!v))(DEFAULT_SETTINGS[key])
            assert.equal((value ?? (v => v))(on), DEFAULT_SETTINGS[key], key)
            continue
        }
        assert.equal(control, 'select', key)
        for (const [v, text] of choices) assert.ok(text, `${key} ${v}: label`)
        const offered = choices.map(([v]) => parseChoice(String(v)))
        assert.ok(offered.includes(DEFAULT_SETTINGS[key]), `${key}: default offered`)
    }
})
