// SPDX-License-Identifier: MIT
// A section's account of what its images and fonts cost decoded, and the
// data: URLs that carry them inline.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import {
    SectionBudget, DECODE_BUDGET, measureBlob, decodeDataURL, encodeDataURL, placeholderImage,
} from '../src/book/media-budgets.js'

const image = (width, height) => ({ kind: 'image', format: 'png', width, height })
const font = (decoded, broken = false) => ({ kind: 'font', format: 'woff', decoded, broken })

// Small figures, so that the cases read.
const SMALL = { imagePixels: 100, sectionPixels: 250, fontBytes: 1000, sectionFontBytes: 2500 }

const ACCOUNTS = [
    // name, [resource name, measured, expected: null (decoded) or words of the reason], ...
    ['images within their budgets', [
        ['a.png', image(10, 10), null], ['b.png', image(10, 10), null], ['c.png', image(5, 10), null]]],
    ['an image past its own budget, the next still shown', [
        ['big.png', image(101, 1), '101 × 1 ピクセルの画像'], ['a.png', image(10, 10), null]]],
    ['the section full: later images withheld, a small one still fits', [
        ['a.png', image(10, 10), null], ['b.png', image(10, 10), null], ['c.png', image(10, 10), 'この章の画像を合わせると'],
        ['d.png', image(5, 10), null], ['e.png', image(1, 1), 'この章の画像を合わせると']]],
    ['a resource judged once, whatever it is measured as later', [
        ['a.png', image(10, 10), null], ['a.png', image(10, 10), null], ['b.png', image(10, 10), null],
        ['big.png', image(20, 20), '20 × 20'], ['big.png', image(1, 1), '20 × 20']]],
    ['an SVG whose size cannot be read', [['x.svg', { kind: 'image', width: 0, height: 0, unreadable: true }, '読み取れない']]],
    ['fonts within their budgets, then past the section\'s', [
        ['a.woff', font(1000), null], ['b.woff', font(1000), null], ['c.woff', font(1000), 'fonts would pass'],
        ['d.woff', font(500), null]]],
    ['a font past its own budget', [['big.woff', font(1001), 'over 1000'], ['a.woff', font(10), null]]],
    ['a font whose directory cannot be right', [['bad.woff', font(0, true), 'inconsistent']]],
    ['fonts and images on separate budgets', [
        ['a.png', image(10, 10), null], ['b.png', image(10, 10), null], ['a.woff', font(1000), null],
        ['b.woff', font(1000), null], ['c.png', image(5, 10), null]]],
    ['anything else is no cost', [['a.mp3', null, null], ['b.png', image(10, 10), null]]],
]

for (const [name, steps] of ACCOUNTS) {
    test(`SectionBudget: ${name}`, () => {
        const budget = new SectionBudget(SMALL)
        for (const [resource, measured, expected] of steps) {
            const reason = budget.admit(measured, resource)
            if (expected === null) assert.equal(reason, null, resource)
            else assert.ok(reason?.includes(expected), `${resource}: ${reason}`)
        }
    })
}

test('what a document holds inline is counted again each time it is cleaned, beside the named resources', () => {
    const budget = new SectionBudget(SMALL)
    assert.equal(budget.admit(image(10, 10), 'a.png'), null)
    const page = budget.document('ch1.xhtml')
    assert.equal(page.admit(image(10, 10)), null)
    assert.ok(page.admit(image(10, 10)))
    assert.equal(page.fits([image(5, 10)]), true)
    assert.equal(page.fits([image(5, 10), image(1, 1)]), false)
    // Cleaned again (a round of the cleaner, or the section loaded again).
    page.restart()
    assert.equal(page.admit(image(10, 10)), null)
    // The section loaded again: its document starts afresh.
    assert.equal(budget.document('ch1.xhtml').admit(image(5, 10)), null)
    // Another document of the section shares what is left.
    assert.ok(budget.document('frame.xhtml').admit(image(10, 11)))
    assert.equal(budget.document('frame.xhtml').admit(image(10, 10)), null)
})

test('the budgets leave room for the pictures and fonts of real books', () => {
    const budget = new SectionBudget()
    // A double spread of an art book, a full-page scan, four CJK faces.
    for (const [name, measured] of [['spread.jpg', image(7200, 4800)], ['page.jpg', image(3000, 4500)],
        ['a.otf', font(25e6)], ['b.otf', font(25e6)], ['c.otf', font(25e6)], ['d.otf', font(25e6)]])
        assert.equal(budget.admit(measured, name), null, name)
    assert.ok(DECODE_BUDGET.imagePixels < 20000 * 20000)
})

test('a Blob is read no further than its headers need', async () => {
    const reads = []
    const blob = new Blob([new Uint8Array(1 << 20)])
    const watched = {
        size: blob.size,
        slice: (start, end) => { reads.push(end); return blob.slice(start, end) },
    }
    assert.equal(await measureBlob(watched), null)
    assert.deepEqual(reads, [64 * 1024])
    // A header that starts at the end of the file: read again, up to all of it.
    const png = new Uint8Array(1 << 20)
    png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
    reads.length = 0
    const tail = new Blob([png.subarray(0, 20)])
    assert.deepEqual({ ...await measureBlob({ size: tail.size, slice: (s, e) => { reads.push(e); return tail.slice(s, e) } }) },
        { kind: 'image', format: 'png', width: 0, height: 0, more: true })
})

const DATA_URLS = [
    // name, URL, {type, text of the bytes} (null: not decoded)
    ['Base64', 'data:image/png;base64,aGVsbG8=', { type: 'image/png', text: 'hello' }],
    ['Base64 with spaces and line breaks', 'data:image/png;base64,aGVs\n bG8 =', { type: 'image/png', text: 'hello' }],
    ['a scheme split by a tab', 'da\tta:image/png;base64,aGVsbG8=', { type: 'image/png', text: 'hello' }],
    ['percent escapes', 'data:text/css,a%7Bb%7D', { type: 'text/css', text: 'a{b}' }],
    ['Base64 written with percent escapes', 'data:font/woff;base64,aGVsbG8%3D', { type: 'font/woff', text: 'hello' }],
    ['a type in capitals with parameters', 'data:IMAGE/SVG+XML;charset=utf-8,%3Csvg%2F%3E',
        { type: 'image/svg+xml;charset=utf-8', text: '<svg/>' }],
    ['no type', 'data:,x', { type: '', text: 'x' }],
    ['Base64 that is not', 'data:image/png;base64,a$b', null],
    ['no comma', 'data:image/png', null],
    ['another scheme', 'blob:x/y', null],
]

for (const [name, url, expected] of DATA_URLS) {
    test(`decodeDataURL: ${name}`, () => {
        const data = decodeDataURL(url)
        if (expected === null) return assert.equal(data, null)
        assert.deepEqual({ type: data.type, text: Buffer.from(data.bytes).toString('latin1') }, expected)
    })
}

test('encodeDataURL gives back the bytes it was given', () => {
    const bytes = new Uint8Array(70000).map((_, i) => i * 7)
    const data = decodeDataURL(encodeDataURL('image/png', bytes))
    assert.equal(data.type, 'image/png')
    assert.deepEqual(data.bytes, bytes)
})

test('the picture shown for a withheld image says why, as markup of its own', () => {
    const svg = placeholderImage('20000 × 20000 <script>&')
    assert.match(svg, /^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="340" height="\d+"/)
    assert.ok(svg.includes('画像を表示していません'))
    assert.ok(svg.includes('20000 × 20000 &#60;script&#62;&#38;'))
    assert.ok(!svg.includes('<script'))
})
