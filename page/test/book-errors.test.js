// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import * as errors from '../src/book/book-errors.js'
import { BookError, toBookError, XmlEntityError, MissingFileError } from '../src/book/book-errors.js'
import { NotZipError, CorruptZipError, InflateLimitError } from '../src/book/zip-loader.js'
import { Base64Error } from '../src/book/base64.js'
import { ERRORS } from '../src/locale/messages.js'
import { errorTexts } from '../src/ui/reader-status.js'

const coded = (message, code) => Object.assign(new Error(message), { code })

const CASES = [
    // name, thrown, code, message
    ['not a zip archive', new NotZipError('not a zip archive'), 'not-zip', 'not a zip archive'],
    ['a broken archive', new CorruptZipError('bad entry'), 'corrupt', 'bad entry'],
    ['text that is not Base64', new Base64Error('invalid Base64 text'), 'corrupt', 'invalid Base64 text'],
    ['an entry past its inflation budget', new InflateLimitError('OEBPS/a.xhtml: 展開すると 1.0 MB を超えます'),
        'inflate-limit', 'OEBPS/a.xhtml: 展開すると 1.0 MB を超えます'],
    ['an entity bomb', new XmlEntityError('OEBPS/a.xhtml: 実体「a」が自分自身を参照しています'), 'xml-entities',
        'OEBPS/a.xhtml: 実体「a」が自分自身を参照しています'],
    // foliate-js's errors, coded where they arise (patches/0008).
    ['no container file', coded('Failed to load container file', 'no-package'), 'no-package',
        'Failed to load container file'],
    ['a malformed package', coded('XML parsing error: OEBPS/content.opf', 'corrupt'), 'corrupt',
        'XML parsing error: OEBPS/content.opf'],
    // The same words without a code are not recognised: wording is no signal.
    ['container words, no code', new Error('Failed to load container file'), 'unknown',
        'Failed to load container file'],
    // Codes of other origins mean nothing here.
    ['a DOMException', new DOMException('aborted', 'AbortError'), 'unknown', 'aborted'],
    ['a Node error code', coded('no such file', 'ENOENT'), 'unknown', 'no such file'],
    ['anything else', new TypeError('x is undefined'), 'unknown', 'x is undefined'],
    ['a thrown string', 'boom', 'unknown', 'boom'],
    ['a thrown nothing', undefined, 'unknown', 'undefined'],
]

for (const [name, thrown, code, message] of CASES) {
    test(`toBookError: ${name}`, () => {
        const e = toBookError(thrown)
        assert.ok(e instanceof BookError)
        assert.equal(e.code, code)
        assert.equal(e.message, message)
        if (!(thrown instanceof BookError)) assert.equal(e.cause, thrown)
    })
}

test('toBookError gives a BookError back as it is', () => {
    const e = new errors.EmptyFileError('empty file')
    assert.equal(toBookError(e), e)
})

// A code without texts would show the reader the "unknown" message instead.
test('every kind of BookError has texts that say what to do', () => {
    const types = Object.values(errors).filter(v => v === BookError || v.prototype instanceof BookError)
    assert.ok(types.length > 4)
    for (const { code } of types) {
        assert.ok(ERRORS[code]?.title, `${code}: title`)
        assert.match(ERRORS[code]?.detail ?? '', /ください。$/, `${code}: detail says what to do`)
    }
})

test('the error box: file name, what to do, the previous book, and the reason on its own line', () => {
    const t = errorTexts(new NotZipError('not a zip archive'), { fileName: 'a.epub', previousKept: true })
    assert.equal(t.kind, 'not-zip')
    assert.deepEqual(t.detail.split('\n'), ['「a.epub」', ERRORS['not-zip'].detail, '前の本をそのまま表示しています。'])
    assert.equal(t.reason, '詳細: ZIP 形式の印がありません（not a zip archive）')
    assert.equal(errorTexts(new BookError('')).reason, '')
})

test('a missing file is named in the error box, in Japanese, before what to do and in the reason', () => {
    const t = errorTexts(toBookError(new MissingFileError('OEBPS/Text/第1章.xhtml')), { fileName: 'a.epub' })
    assert.equal(t.kind, 'missing-file')
    assert.deepEqual(t.detail.split('\n'),
        ['「a.epub」', '見つからないファイル: OEBPS/Text/第1章.xhtml', ERRORS['missing-file'].detail])
    assert.equal(t.reason, '詳細: EPUB（ZIP）の中に「OEBPS/Text/第1章.xhtml」がありません')
})

test('an unexpected error keeps the generic text and its own message as the reason', () => {
    const t = errorTexts(toBookError(new TypeError("undefined is not an object (evaluating 'x.y')")))
    assert.equal(t.kind, 'unknown')
    assert.equal(t.detail, ERRORS.unknown.detail)
    assert.equal(t.reason, "詳細: undefined is not an object (evaluating 'x.y')")
})

// The line under what to do is Japanese too: a reader who cannot read the
// library's English still learns what went wrong.
test('every kind of failure has a Japanese reason; the library\'s words follow in brackets', () => {
    const types = Object.values(errors).filter(v => v.prototype instanceof BookError)
    for (const Type of types) {
        const error = Type === MissingFileError ? new Type('OEBPS/a.xhtml') : new Type('library words')
        const { reason } = errorTexts(error)
        assert.match(reason, /^詳細: [^a-z]*[\p{Script=Han}\p{Script=Hiragana}]/u, Type.code)
        if (Type !== MissingFileError) assert.ok(reason.endsWith('（library words）'), `${Type.code}: ${reason}`)
    }
})
