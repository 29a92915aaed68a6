// SPDX-License-Identifier: MIT
// Which link texts read as note markers. The rest of note finding looks at
// documents and is covered in the engine by tests/page/test_notes.py.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { isMarkerText } from '../src/notes/note-links.js'

const MARKERS = [
    ['a number', '1'],
    ['a number in brackets', '[12]'],
    ['a number in parentheses', '(3)'],
    ['full-width digits in full-width brackets', '［４］'],
    ['a number in tortoise-shell brackets', '〔5〕'],
    ['Arabic-Indic digits', '[٣]'],
    ['Extended Arabic-Indic digits', '(۴)'],
    ['an asterisk', '*'],
    ['a dagger', '†'],
    ['a double dagger', '‡'],
    ['two asterisks', '**'],
    ['a reference mark with a number', '※1'],
    ['an asterisk with a number', '*2'],
    ['注 with a number', '注3'],
    ['訳注 with a number', '訳注12'],
    ['a letter in brackets', '[a]'],
    ['a roman numeral', 'iv'],
    ['white space around it', ' [7] '],
]

const NOT_MARKERS = [
    ['a chapter title', 'Chapter One'],
    ['a word', 'see'],
    ['a sentence', 'the next chapter'],
    ['a long number', '123456'],
    ['Japanese words', '第二章'],
    ['an arrow back', '↩'],
    ['nothing', ''],
    ['a year in brackets', '[1999a]'],
    ['unbalanced brackets', '[1)'],
]

for (const [name, text] of MARKERS) {
    test(`isMarkerText: ${name} is a marker`, () => assert.equal(isMarkerText(text), true))
}

for (const [name, text] of NOT_MARKERS) {
    test(`isMarkerText: ${name} is not a marker`, () => assert.equal(isMarkerText(text), false))
}
