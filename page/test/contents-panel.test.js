// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { isRtlLanguage } from '../src/contents-panel.js'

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
