// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { TEXT } from '../src/locale/messages.js'
import { DEFAULT_SETTINGS, THEMES } from '../src/layout/book-styles.js'

const FORMATS = [
    // name, call, text
    ['no search result', () => TEXT.searchDone(0), '見つかりませんでした'],
    ['one search result', () => TEXT.searchDone(1), '1 件見つかりました'],
    ['many search results', () => TEXT.searchDone(120), '120 件見つかりました'],
    ['page of pages', () => TEXT.page(3, 10), '3 / 10'],
    ['percent', () => TEXT.percent(42), '42%'],
]

for (const [name, call, expected] of FORMATS) {
    test(`TEXT: ${name}`, () => {
        assert.equal(call(), expected)
    })
}

// The settings form builds one row per setting and one option per choice
// from these tables; a missing label would show as "undefined".
test('every setting and every choice in the settings form has a label', () => {
    const T = TEXT.settings
    for (const key of Object.keys(DEFAULT_SETTINGS)) assert.ok(T[key], key)
    for (const key of Object.keys(THEMES)) assert.ok(T.themes[key], `theme ${key}`)
    // The defaults themselves are among the choices offered.
    assert.ok(T.flows[DEFAULT_SETTINGS.flow], 'flow')
    assert.ok(T.writingModes[DEFAULT_SETTINGS.writingMode], 'writingMode')
    assert.ok(T.zooms[DEFAULT_SETTINGS.zoom], 'zoom')
    assert.ok(THEMES[DEFAULT_SETTINGS.theme], 'theme')
})
