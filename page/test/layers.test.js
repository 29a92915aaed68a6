// SPDX-License-Identifier: MIT
// The page's folders are layers (see README.md): a module imports from its
// own folder or from a lower one, never from a higher one, and the steps
// that lay a section out are called from its one path only.

import test from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, readdirSync, statSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const src = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src')

const LAYER = {
    locale: 0, writing: 0,
    book: 1,
    notes: 2,
    layout: 3, places: 3,
    search: 4, ui: 4, speech: 4,
    '.': 5,
}

const modules = (dir = src) => readdirSync(dir).flatMap(name => {
    const full = path.join(dir, name)
    if (statSync(full).isDirectory()) return modules(full)
    return name.endsWith('.js') ? [full] : []
})

const folderOf = file => path.dirname(path.relative(src, file)).split(path.sep)[0]

const importsOf = text => Array.from(text.matchAll(/(?:from|import)\s*\(?\s*'(\.[^']+)'/g), m => m[1])

test('every folder of the page has a layer', () => {
    for (const file of modules()) assert.ok(folderOf(file) in LAYER, `${path.relative(src, file)}: no layer`)
})

test('imports point down or sideways', () => {
    const upward = []
    for (const file of modules()) {
        const from = folderOf(file)
        for (const spec of importsOf(readFileSync(file, 'utf8'))) {
            const to = folderOf(path.resolve(path.dirname(file), spec))
            if (LAYER[to] > LAYER[from]) upward.push(`${path.relative(src, file)} → ${spec}`)
        }
    }
    assert.deepEqual(upward, [])
})

// The steps of a section's layout, each exported by the module that owns it.
const STEPS = [
    'installReadingSystem', 'turnOffPublisherStyles', 'markReaderStyles', 'writingModeRule', 'languageRules',
    'turnedSpacing',
    'hideFlowNotes', 'markHyphenation', 'applyVerticalForms', 'applyUprightWidths', 'markRuby', 'fitWideBlocks', 'markEdgeBreaks',
    'lonePicture', 'markVerse', 'listHiddenNotes', 'langFromXmlLang', 'markInlineLanguages', 'markDisclosures', 'markAutospace',
]

test('only the section layout calls the layout steps', () => {
    const callers = []
    for (const file of modules()) {
        const rel = path.relative(src, file)
        if (rel === path.join('layout', 'section-layout.js')) continue
        const text = readFileSync(file, 'utf8')
        for (const step of STEPS) {
            const calls = text.match(new RegExp(`(?<!export const )\\b${step}\\(`, 'g')) ?? []
            if (calls.length) callers.push(`${rel}: ${step}`)
        }
    }
    assert.deepEqual(callers, [])
})
