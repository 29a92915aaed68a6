// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { positionText } from '../src/bars.js'

const POSITIONS = [
    // name, relocate detail, fixed-layout page, footer text
    ['nothing known yet', {}, null, '0%'],
    ['rounded to the nearest percent', { fraction: 0.996 }, null, '100%'],
    ['the book\'s own page label', { fraction: 0.5, pageItem: { label: 'xii' } }, null, 'p. xii　50%'],
    ['the page label before the count',
        { fraction: 0.5, pageItem: { label: '7' }, location: { current: 2, total: 9 } }, null, 'p. 7　50%'],
    ['pages counted from one', { fraction: 0.25, location: { current: 0, total: 8 } }, null, '1 / 8　25%'],
    ['no count without a total', { fraction: 0.25, location: { current: 0, total: 0 } }, null, '25%'],
    ['a fixed-layout page', { fraction: 0.2 }, { index: 0, total: 5 }, '1 / 5'],
    ['the last fixed-layout page', { fraction: 1 }, { index: 4, total: 5 }, '5 / 5'],
    ['a fixed-layout book before its first page shows', { fraction: 0 }, { index: null, total: 5 }, '0%'],
]

for (const [name, detail, page, expected] of POSITIONS) {
    test(`positionText: ${name}`, () => {
        assert.equal(positionText(detail, page), expected)
    })
}
