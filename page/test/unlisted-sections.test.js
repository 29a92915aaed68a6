// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { unlistedEntry } from '../src/places/unlisted-sections.js'

const book = {
    sections: [{ id: 'c1.xhtml' }, { id: 'plates.xhtml' }, { id: 'c2.xhtml' }],
    toc: [{ href: 'c1.xhtml', subitems: [{ href: 'c2.xhtml#part' }] }],
    splitTOCHref: href => href.split('#'),
}
const doc = (heading, title) => ({
    title,
    body: { querySelector: () => (heading == null ? null : { textContent: heading }) },
})

test('unlisted sections: named by their heading, else their title; listed ones are not', () => {
    const cases = [
        // index, document, entry
        [0, doc('One', 'One'), null],
        [2, doc('Two', 'Two'), null], // listed through an entry nested with a fragment
        [1, doc('Maps of\n  the valley', 'Plates'), { label: 'Maps of the valley' }],
        [1, doc(null, ' Plates '), { label: 'Plates' }],
        [null, doc('x', 'x'), null],
    ]
    for (const [index, d, want] of cases) assert.deepEqual(unlistedEntry(book, index, d), want, String(index))
    assert.equal(unlistedEntry({ ...book, toc: [] }, 1, doc('x', 'x')), null, 'no contents: nothing to correct')
})
