// SPDX-License-Identifier: MIT
// The colours of the read-aloud mark on every theme: the text and links
// under the mark stay legible (4.5:1 over the blended fill) and the mark's
// outline stands out from the page (3:1 against its background).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { MARK_COLOURS, DEFAULT_MARK_COLOUR } from '../src/speech/follow.js'
import { THEMES } from '../src/layout/book-styles.js'
import { TEXT } from '../src/locale/messages.js'

const rgb = hex => [1, 3, 5].map(i => parseInt(hex.slice(i, i + 2), 16) / 255)
const channel = c => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4)
const luminance = c => {
    const [r, g, b] = c.map(channel)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
}
const contrast = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p)
    return (x + 0.05) / (y + 0.05)
}
const over = (fill, opacity, bg) => fill.map((f, i) => f * opacity + bg[i] * (1 - opacity))

test('every mark colour keeps the text legible and stands out on every theme', () => {
    for (const [name, colour] of Object.entries(MARK_COLOURS)) {
        for (const [theme, t] of Object.entries(THEMES)) {
            const c = colour[theme] ?? colour.light
            const bg = rgb(t.bg)
            const under = over(rgb(c.fill), c.opacity, bg)
            for (const ink of [t.fg, t.link]) {
                const ratio = contrast(rgb(ink), under)
                assert.ok(ratio >= 4.5, `${name} on ${theme}: ${ink} over the mark ${ratio.toFixed(2)}:1`)
            }
            const edge = contrast(rgb(c.stroke), bg)
            assert.ok(edge >= 3, `${name} on ${theme}: outline ${edge.toFixed(2)}:1`)
        }
    }
})

test('each colour has a name to choose it by, and blue is the default', () => {
    assert.equal(DEFAULT_MARK_COLOUR, 'blue')
    assert.deepEqual(Object.keys(TEXT.readAloud.markColours).sort(), Object.keys(MARK_COLOURS).sort())
    assert.equal(Object.keys(MARK_COLOURS)[0], DEFAULT_MARK_COLOUR)
})
