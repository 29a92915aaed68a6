// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { firstMissingFile } from '../src/book/package-files.js'

// A parsed book as foliate-js gives it: sections by path inside the book,
// and the navigation document's path among the resources.
const book = (sections, resources = { navPath: 'OEBPS/nav.xhtml' }) =>
    ({ sections: sections.map(id => ({ id })), resources })
const HELD = ['OEBPS/nav.xhtml', 'OEBPS/ch1.xhtml', 'OEBPS/ch2.xhtml', 'OEBPS/toc.ncx']

const CASES = [
    // name, book, missing
    ['all present', book(['OEBPS/ch1.xhtml', 'OEBPS/ch2.xhtml']), null],
    ['the first spine document', book(['OEBPS/gone.xhtml', 'OEBPS/ch1.xhtml']), 'OEBPS/gone.xhtml'],
    ['the first of several missing, in reading order',
        book(['OEBPS/ch1.xhtml', 'OEBPS/b.xhtml', 'OEBPS/a.xhtml']), 'OEBPS/b.xhtml'],
    ['the navigation document', book(['OEBPS/ch1.xhtml'], { navPath: 'OEBPS/gone-nav.xhtml' }),
        'OEBPS/gone-nav.xhtml'],
    ['a spine document before the navigation document',
        book(['OEBPS/gone.xhtml'], { navPath: 'OEBPS/gone-nav.xhtml' }), 'OEBPS/gone.xhtml'],
    ['an EPUB 2 NCX', book(['OEBPS/ch1.xhtml'], { ncxPath: 'OEBPS/gone.ncx' }), 'OEBPS/gone.ncx'],
    ['an NCX beside a navigation document is not needed',
        book(['OEBPS/ch1.xhtml'], { navPath: 'OEBPS/nav.xhtml', ncxPath: 'OEBPS/gone.ncx' }), null],
    ['no navigation document listed', book(['OEBPS/ch1.xhtml'], {}), null],
    ['no sections', book([]), null],
]

for (const [name, b, missing] of CASES) {
    test(`firstMissingFile: ${name}`, () => {
        assert.equal(firstMissingFile(b, p => HELD.includes(p)), missing)
    })
}
