// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { findPrintPage, screenPlace } from '../src/places/screens.js'

const paginated = (page, pages) => ({ size: 800, scrolled: false, page, pages })
const scrolled = (start, viewSize) => ({ size: 600, scrolled: true, start, viewSize })

const SCREENS = [
    // name, renderer, place
    ['the first text page follows the blank one', paginated(1, 12), { screen: 1, screens: 10 }],
    ['the last text page', paginated(10, 12), { screen: 10, screens: 10 }],
    ['the trailing blank page counts as the last', paginated(11, 12), { screen: 10, screens: 10 }],
    ['a section of one page', paginated(1, 3), { screen: 1, screens: 1 }],
    ['not laid out yet', paginated(0, 0), null],
    ['scrolled: the top', scrolled(0, 2500), { screen: 1, screens: 5 }],
    ['scrolled: one screen down', scrolled(600, 2500), { screen: 2, screens: 5 }],
    ['scrolled: the end of a short last screen', scrolled(1900, 2500), { screen: 5, screens: 5 }],
    ['a renderer that cannot tell', {}, null],
]

for (const [name, renderer, place] of SCREENS) {
    test(`screenPlace: ${name}`, () => assert.deepEqual(screenPlace(renderer), place))
}

test('findPrintPage: labels as typed, and no page for an unknown label', () => {
    const list = [{ label: 'xii', href: 'a#xii' }, { label: '15', href: 'b#p15' }, { label: 'A-3', href: 'c#a3' }]
    for (const [typed, href] of [['15', 'b#p15'], [' １５ ', 'b#p15'], ['XII', 'a#xii'], ['ａ-３', 'c#a3'],
        ['16', undefined], ['', undefined]])
        assert.equal(findPrintPage(list, typed)?.href, href, typed)
    assert.equal(findPrintPage(undefined, '1'), null)
})
