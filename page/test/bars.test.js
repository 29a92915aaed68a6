// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { positionText } from '../src/ui/bars.js'

const POSITIONS = [
    // name, relocate detail, place on screen, footer text
    ['nothing known yet', {}, null, '0%'],
    ['rounded to the nearest percent', { fraction: 0.996 }, null, '100%'],
    ['screens of the section, then the percentage', { fraction: 0.25 }, { screen: 3, screens: 12 }, '3 / 12　25%'],
    ['the book\'s print page between them',
        { fraction: 0.5, pageItem: { label: 'xii' } }, { screen: 1, screens: 4 }, '1 / 4　p. xii　50%'],
    ['a page break on the screen', { fraction: 0.5, pageItem: { label: '14' }, pageEndItem: { label: '15' } },
        { screen: 2, screens: 6 }, '2 / 6　pp. 14–15　50%'],
    ['the same page at both ends', { fraction: 0.5, pageItem: { label: '9' }, pageEndItem: { label: '9' } },
        null, 'p. 9　50%'],
    ['a print page without a screen count', { fraction: 0.5, pageItem: { label: '7' } }, null, 'p. 7　50%'],
    ['a fixed-layout page', { fraction: 0.2 }, { fixed: true, first: 0, last: 0, total: 5 }, '1 / 5'],
    ['a fixed-layout spread', { fraction: 0.6 }, { fixed: true, first: 3, last: 4, total: 24 }, '4–5 / 24'],
    ['a fixed-layout book before its first page shows', { fraction: 0 }, { fixed: true, first: null, total: 5 }, '0%'],
]

for (const [name, detail, page, expected] of POSITIONS) {
    test(`positionText: ${name}`, () => {
        assert.equal(positionText(detail, page), expected)
    })
}
