// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFile, readdir } from 'node:fs/promises'
import { BookError, classifyError } from '../src/book-errors.js'
import { NotZipError, CorruptZipError } from '../src/zip-loader.js'
import { Base64Error } from '../src/base64.js'
import { ERRORS } from '../src/messages.js'

const CASES = [
    // name, thrown, kind, message
    ['not a zip archive', new NotZipError('not a zip archive'), 'not-zip', 'not a zip archive'],
    ['a broken archive', new CorruptZipError('bad entry'), 'corrupt', 'bad entry'],
    ['text that is not Base64', new Base64Error('invalid Base64 text'), 'corrupt', 'invalid Base64 text'],
    // foliate-js's own words when the package cannot be found.
    ['no container file', new Error('Failed to load container file'), 'no-package', 'Failed to load container file'],
    ['no package document', new Error('No package document defined in container'), 'no-package',
        'No package document defined in container'],
    ['the package cannot be read', new Error('Failed to load package document'), 'no-package',
        'Failed to load package document'],
    ['a malformed package', new Error('XML parsing error: OEBPS/content.opf\nline 3: mismatched tag'), 'corrupt',
        'XML parsing error: OEBPS/content.opf\nline 3: mismatched tag'],
    ['a parsererror named in the message', new Error('<parsererror> in OPF'), 'corrupt', '<parsererror> in OPF'],
    ['anything else', new TypeError('x is undefined'), 'unknown', 'x is undefined'],
    ['a thrown string', 'boom', 'unknown', 'boom'],
    ['a thrown nothing', undefined, 'unknown', 'undefined'],
]

for (const [name, thrown, kind, message] of CASES) {
    test(`classifyError: ${name}`, () => {
        const e = classifyError(thrown)
        assert.ok(e instanceof BookError)
        assert.equal(e.kind, kind)
        assert.equal(e.message, message)
        assert.equal(e.cause, thrown)
    })
}

test('classifyError gives a BookError back as it is', () => {
    const e = new BookError('empty', 'empty file')
    assert.equal(classifyError(e), e)
})

// A kind without texts would show the reader the "unknown" message instead.
test('every kind of BookError the page makes has texts to show', async () => {
    const dir = new URL('../src/', import.meta.url)
    const kinds = new Set(['unknown'])
    for (const name of (await readdir(dir)).filter(n => n.endsWith('.js'))) {
        const text = await readFile(new URL(name, dir), 'utf8')
        for (const [, kind] of text.matchAll(/new BookError\(\s*'([^']+)'/g)) kinds.add(kind)
    }
    assert.ok(kinds.size > 4, `found only ${[...kinds]}`)
    for (const kind of kinds) {
        assert.ok(ERRORS[kind]?.title, `${kind}: title`)
        assert.ok(ERRORS[kind]?.detail, `${kind}: detail`)
    }
})
