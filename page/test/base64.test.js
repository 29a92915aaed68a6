// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { Buffer } from 'node:buffer'
import { decodeBase64, sliceEnd, Base64Error } from '../src/book/base64.js'

// Node has only the atob decoder before Uint8Array.prototype.setFromBase64
// arrives; where both exist, every case runs through both.
const DECODERS = [false]
if (typeof Uint8Array.prototype.setFromBase64 === 'function') DECODERS.push(true)
const decoderName = native => native ? 'setFromBase64' : 'atob'

// Base64 broken into lines of `width` characters.
const wrap = (text, width, eol = '\r\n') =>
    text.replace(new RegExp(`.{${width}}(?!$)`, 'g'), `$&${eol}`)

// As the host sends a book: CR LF after every 76 characters, the last full
// line included, and a final partial group after it with no line break.
const hostFormat = data => {
    const full = data.length - data.length % 3
    const text = Buffer.from(data.subarray(0, full)).toString('base64')
    return text.replace(/.{1,76}/g, '$&\r\n') + Buffer.from(data.subarray(full)).toString('base64')
}

const bytes = (...values) => Uint8Array.from(values)
const ascii = s => Uint8Array.from(s, c => c.charCodeAt(0))

const DECODES = [
    ['empty text', '', bytes()],
    ['one full group', 'QUJD', ascii('ABC')],
    ['two padding characters', 'QQ==', ascii('A')],
    ['one padding character', 'QUI=', ascii('AB')],
    ['padding left out', 'QUI', ascii('AB')],
    ['every byte value', Buffer.from(Array.from({ length: 256 }, (_, i) => i)).toString('base64'),
        Uint8Array.from({ length: 256 }, (_, i) => i)],
    ['"+" and "/" of the standard alphabet', '+/+/', bytes(0xfb, 0xff, 0xbf)],
    ['CR LF line breaks', 'QUJD\r\nREVG\r\n', ascii('ABCDEF')],
    ['bare LF line breaks', 'QUJD\nREVG\n', ascii('ABCDEF')],
    ['spaces and tabs between groups', 'QUJD REVG\tR0g=', ascii('ABCDEFGH')],
    ['a line break inside the padding', 'QQ=\r\n=', ascii('A')],
    ['the host\'s final partial group after the last line break', 'QUJD\r\nRA==', ascii('ABCD')],
]

const REJECTS = [
    ['a character outside the alphabet', 'QUJ*'],
    ['the URL-safe alphabet (RFC 4648 section 5)', '-_-_'],
    ['padding in the middle', 'QQ==QUJD'],
    ['a lone character left over', 'QUJDR'],
    ['incomplete padding', 'QQ='],
    ['a non-ASCII character', 'QUJD日本'],
]

for (const native of DECODERS) {
    for (const [name, text, expected] of DECODES) {
        test(`decodeBase64 (${decoderName(native)}): ${name}`, async () => {
            assert.deepEqual(await decodeBase64(text, { native }), expected)
        })
    }
    for (const [name, text] of REJECTS) {
        test(`decodeBase64 (${decoderName(native)}) rejects ${name}`, async () => {
            await assert.rejects(decodeBase64(text, { native }), Base64Error)
        })
    }
}

test('decodeBase64 rejects what is not text', async () => {
    for (const value of [null, undefined, 42, new Uint8Array(4), ['QUJD']])
        await assert.rejects(decodeBase64(value), Base64Error)
})

// Slices of 54,000 lines (about 4.2 million characters) here; these books
// span several, so every cut between slices is crossed for each kind of line
// breaking.
const SLICE = { linesPerSlice: 54000 }
const SIZE = 4 * 1024 * 1024 + 1000 // not a multiple of 3: the text ends in padding
const book = Uint8Array.from({ length: SIZE }, (_, i) => Math.imul(i, 2654435761) >>> 24)
const plain = Buffer.from(book).toString('base64')

for (const [name, text] of [
    ['as the host sends it', hostFormat(book)],
    ['76-character lines with CR LF throughout', wrap(plain, 76)],
    ['64-character lines with LF', wrap(plain, 64, '\n')],
    ['no line breaks', plain],
]) {
    test(`decodeBase64 across slices: ${name}`, async () => {
        const progress = []
        const out = await decodeBase64(text, { ...SLICE, onProgress: f => progress.push(f) })
        assert.equal(out.length, book.length)
        assert.ok(Buffer.from(out).equals(Buffer.from(book)), 'decoded bytes differ')
        assert.ok(progress.length >= 2, 'progress is reported between slices')
        assert.equal(progress.at(-1), 1)
        for (let i = 1; i < progress.length; i++)
            assert.ok(progress[i] > progress[i - 1], `progress goes back: ${progress}`)
    })
}

test('decodeBase64 stops with null when cancelled between slices', async () => {
    let asked = 0
    const out = await decodeBase64(hostFormat(book), {
        ...SLICE,
        isCancelled: () => ++asked > 0,
    })
    assert.equal(out, null)
    assert.equal(asked, 1)
})

test('decodeBase64 is not asked about cancelling a text of one slice', async () => {
    const out = await decodeBase64('QUJD', { isCancelled: () => assert.fail('asked') })
    assert.deepEqual(out, ascii('ABC'))
})

// Where a slice of `length` characters from `start` ends.
const SLICES = [
    // text, start, length, end
    ['the rest of the text fits', 'QUJD\r\nREVG', 0, 100, 10],
    ['the rest fits exactly', 'QUJD\r\nREVG', 0, 10, 10],
    ['cut just after the last line feed', 'QUJD\r\nREVG\r\nR0hJ', 0, 13, 12],
    ['a line feed as the last character counts', 'QUJD\r\nREVG\r\nR0hJ', 0, 12, 12],
    ['a later slice cuts after its own line feed', 'QUJD\r\nREVG\r\nR0hJ\r\nSktM', 6, 10, 12],
    ['no line feed: a multiple of 4', 'QUJDREVGR0hJ', 0, 7, 4],
    ['no line feed in a later slice', 'QUJDREVGR0hJSktM', 4, 10, 12],
    ['only the line feed before the slice', 'QUJD\nREVGR0hJSktM', 5, 6, 9],
]

for (const [name, text, start, length, end] of SLICES) {
    test(`sliceEnd: ${name}`, () => {
        assert.equal(sliceEnd(text, start, length), end)
    })
}
