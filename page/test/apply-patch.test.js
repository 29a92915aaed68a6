// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { parsePatches, applyPatch } from '../patches/apply-patch.mjs'

const patchText = (...lines) => lines.join('\n') + '\n'

const ONE_HUNK = patchText(
    'Why the change is made, in prose.',
    '',
    '--- a/view.js',
    '+++ b/view.js',
    '@@ -1,3 +1,3 @@',
    ' const a = 1',
    '-const b = 2',
    '+const b = 3',
    ' const c = 4',
)

const APPLIES = [
    // name, patch, file text, result
    ['a changed line', ONE_HUNK,
        'x\nconst a = 1\nconst b = 2\nconst c = 4\ny\n', 'x\nconst a = 1\nconst b = 3\nconst c = 4\ny\n'],
    ['added and removed lines', patchText(
        '--- a/f.js', '+++ b/f.js', '@@ -1,3 +1,4 @@', ' one', '-two', '+2', '+2.5', ' three'),
    'one\ntwo\nthree', 'one\n2\n2.5\nthree'],
    ['two hunks, each where its context is', patchText(
        '--- a/f.js', '+++ b/f.js', '@@ -1 +1 @@', ' alpha', '-beta', '+BETA', '@@ -9 +9 @@', ' gamma', '+delta'),
    'alpha\nbeta\n...\ngamma\nend', 'alpha\nBETA\n...\ngamma\ndelta\nend'],
    ['a marker for a missing final newline', patchText(
        '--- a/f.js', '+++ b/f.js', '@@ -1 +1 @@', ' keep', '-old', '\\ No newline at end of file', '+new'),
    'keep\nold', 'keep\nnew'],
]

for (const [name, text, source, expected] of APPLIES) {
    test(`applyPatch: ${name}`, () => {
        const [patch] = parsePatches(text, 'test.patch')
        assert.equal(applyPatch(source, patch), expected)
    })
}

// A fix that silently fails to apply would bring the fault back.
const REFUSES = [
    ['context that is not there', 'const a = 1\nconst b = 5\nconst c = 4\n', /hunk 1 for view\.js does not apply/],
    ['context found twice', 'const a = 1\nconst b = 2\nconst c = 4\nconst a = 1\nconst b = 2\nconst c = 4\n',
        /does not apply/],
    ['a file already patched', 'const a = 1\nconst b = 3\nconst c = 4\n', /does not apply/],
]

for (const [name, source, error] of REFUSES) {
    test(`applyPatch refuses ${name}`, () => {
        const [patch] = parsePatches(ONE_HUNK, 'one.patch')
        assert.throws(() => applyPatch(source, patch), e => error.test(e.message) && e.message.startsWith('one.patch:'))
    })
}

test('parsePatches splits a patch by file and names each file without a/ or b/', () => {
    const patches = parsePatches(patchText(
        'Two files.',
        '--- a/epub.js\t2024-01-01', '+++ b/epub.js\t2024-01-02', '@@ -1 +1 @@', '-a', '+b',
        'diff --git a/view.js b/view.js',
        '--- a/view.js', '+++ b/view.js', '@@ -1 +1 @@', ' c', '+d', '@@ -5 +5 @@', '-e',
    ), 'two.patch')
    assert.deepEqual(patches.map(p => [p.file, p.name, p.hunks.length]),
        [['epub.js', 'two.patch', 1], ['view.js', 'two.patch', 2]])
    assert.deepEqual(patches[1].hunks, [{ before: ['c'], after: ['c', 'd'] }, { before: ['e'], after: [] }])
})

test('parsePatches refuses a hunk before any file', () => {
    assert.throws(() => parsePatches('@@ -1 +1 @@\n-a\n+b\n', 'bad.patch'), /bad\.patch: hunk before file header/)
})
