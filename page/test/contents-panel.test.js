// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { branchPath } from '../src/ui/contents-panel.js'
import { isRtlLanguage } from '../src/writing/content-language.js'

// The contents list runs the way the book's language is written.
const LANGUAGES = [
    // language, right to left
    ['ar', true],
    ['he-IL', true],
    ['fa', true],
    ['ja', false],
    ['en-US', false],
    ['zh-Hant', false],
    // An Arabic-script Uyghur tag, and a Latin-script one.
    ['ug', true],
    ['ug-Latn', false],
    ['', false],
    [undefined, false],
    ['not a language tag', false],
]

for (const [lang, rtl] of LANGUAGES) {
    test(`isRtlLanguage: ${JSON.stringify(lang)}`, () => {
        assert.equal(isRtlLanguage(lang), rtl)
    })
}

// The branches the panel unfolds to show the entry being read: every entry
// above it, outermost first, and none of its own.
const TOC = [
    { id: 0, label: 'Cover' },
    { id: 1, label: 'Volume 1', subitems: [
        { id: 2, label: 'Chapter 1' },
        { id: 3, label: 'Chapter 2', subitems: [{ id: 4, label: 'Section 2.1' }] },
    ] },
    { id: 5, label: 'Volume 2', subitems: [{ id: 6, label: 'Chapter 3' }] },
]
const PATHS = [
    // entry id, branches above it
    [0, []],
    [1, []],
    [2, [1]],
    [4, [1, 3]],
    [6, [5]],
    [99, null],
    [null, null],
]

for (const [id, path] of PATHS) {
    test(`branchPath: entry ${id}`, () => {
        assert.deepEqual(branchPath(TOC, id), path)
    })
}

test('branchPath: no contents', () => {
    assert.equal(branchPath(null, 1), null)
    assert.equal(branchPath([], 1), null)
})
