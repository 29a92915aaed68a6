// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { branchPath, treeKey } from '../src/ui/contents-panel.js'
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

// The keys of the contents tree (WAI-ARIA tree view): the arrow towards
// the end of a line opens a branch, then enters it; the one towards its
// start folds it, then goes up. Right to left, the two change places.
const OPEN = { branch: true, folded: false }
const FOLDED = { branch: true, folded: true }
const LEAF = { branch: false, folded: false }
const TREE_KEYS = [
    // key, entry, right to left, what it does
    ['ArrowDown', LEAF, false, { move: 'next' }],
    ['ArrowUp', OPEN, true, { move: 'previous' }],
    ['Home', LEAF, false, { move: 'first' }],
    ['End', FOLDED, true, { move: 'last' }],
    ['Enter', OPEN, false, { open: true }],
    ['ArrowRight', FOLDED, false, { fold: false }],
    ['ArrowRight', OPEN, false, { move: 'child' }],
    ['ArrowRight', LEAF, false, { move: 'none' }],
    ['ArrowLeft', OPEN, false, { fold: true }],
    ['ArrowLeft', FOLDED, false, { move: 'parent' }],
    ['ArrowLeft', LEAF, false, { move: 'parent' }],
    ['ArrowLeft', FOLDED, true, { fold: false }],
    ['ArrowLeft', OPEN, true, { move: 'child' }],
    ['ArrowRight', OPEN, true, { fold: true }],
    ['ArrowRight', LEAF, true, { move: 'parent' }],
    ['PageDown', LEAF, false, null],
    [' ', LEAF, false, null],
    ['a', LEAF, false, null],
]

for (const [key, entry, rtl, action] of TREE_KEYS) {
    test(`treeKey: ${JSON.stringify(key)} on ${entry.branch ? (entry.folded ? 'a folded' : 'an open') : 'a leaf'} entry${rtl ? ', right to left' : ''}`, () => {
        assert.deepEqual(treeKey(key, entry, rtl), action)
    })
}
