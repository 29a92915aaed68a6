// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { assignLayouts, splitRuns } from '../src/book/layout-runs.js'

// Sections written as F (fixed) or R (reflowable), with an optional spread
// side: 'R<' is a reflowable page-spread-left, 'R>' page-spread-right.
const sections = spec => spec.split(' ').filter(Boolean).map(s => ({
    layout: s[0] === 'F' ? 'pre-paginated' : 'reflowable',
    pageSpread: { '<': 'left', '>': 'right', '^': 'center' }[s[1]] ?? null,
}))

// Runs written as "layout start-end" with the side, if any, after a colon.
const letter = layout => ({ 'pre-paginated': 'F', reflowable: 'R' })[layout] ?? '?'
const show = runs => runs.map(r =>
    `${letter(r.layout)} ${r.start}-${r.end}${r.side ? `:${r.side}` : ''}`).join(', ')

const RUNS = [
    // name, sections, runs
    ['no sections', '', ''],
    ['one layout throughout', 'R R R', 'R 0-3'],
    ['fixed pages around text', 'F F R R F', 'F 0-2, R 2-4, F 4-5'],
    ['alternating', 'R F R F', 'R 0-1, F 1-2, R 2-3, F 3-4'],
    ['a sided text page among fixed pages stands alone', 'F R< F', 'F 0-1, R 1-2:left, F 2-3'],
    ['two sided text pages in a row are two runs', 'F R< R> F', 'F 0-1, R 1-2:left, R 2-3:right, F 3-4'],
    ['text after a sided text page starts a run', 'R> R R', 'R 0-1:right, R 1-3'],
    ['text before a sided text page is a run of its own', 'R R R<', 'R 0-2, R 2-3:left'],
    ['fixed pages with sides still share a run', 'F< F> F<', 'F 0-3'],
    ['a centred text page has no side', 'F R^ R', 'F 0-1, R 1-3'],
]

for (const [name, spec, expected] of RUNS) {
    test(`splitRuns: ${name}`, () => {
        assert.equal(show(splitRuns(sections(spec))), expected)
    })
}

test('splitRuns: the runs cover every section once, in order', () => {
    const list = sections('F F R< R F R> R R F')
    const runs = splitRuns(list)
    assert.equal(runs[0].start, 0)
    assert.equal(runs.at(-1).end, list.length)
    for (let i = 1; i < runs.length; i++) assert.equal(runs[i].start, runs[i - 1].end)
    for (const r of runs)
        for (let i = r.start; i < r.end; i++) assert.equal(list[i].layout, r.layout)
})

// A parsed book as foliate-js gives it: the spine as itemrefs, sections for
// those whose idref names a manifest item.
const makeBook = (layout, itemrefs, missing = []) => {
    const spine = itemrefs.map((properties, i) => ({ idref: `i${i}`, properties }))
    return {
        rendition: layout ? { layout } : {},
        resources: { spine, getItemByID: id => missing.includes(id) ? undefined : { id } },
        sections: spine.filter(s => !missing.includes(s.idref)).map(s => ({ id: s.idref })),
    }
}

const PRE = 'rendition:layout-pre-paginated'
const REF = 'rendition:layout-reflowable'
const CENTER = 'rendition:align-x-center'

const LAYOUTS = [
    // name, book layout, itemref properties, missing idrefs, layouts, mixed
    ['a reflowable book without overrides', undefined, [undefined, []], [], 'RR', false],
    ['a fixed book without overrides', 'pre-paginated', [[], []], [], 'FF', false],
    ['a reflowable book with fixed pages', 'reflowable', [[PRE], [], [PRE]], [], 'FRF', true],
    ['a fixed book with a text page', 'pre-paginated', [[], [REF, 'page-spread-left']], [], 'FR', true],
    ['overrides that repeat the book layout', 'pre-paginated', [[PRE], [PRE]], [], 'FF', false],
    ['both named: the first counts', undefined, [[REF, PRE], [PRE, REF]], [], 'RF', true],
    ['an unknown book layout reads as reflowable', 'scrolled', [[], [PRE]], [], 'RF', true],
    ['a spine entry without a manifest item takes no section', undefined, [[], [PRE], [REF]], ['i1'], 'RR', false],
]

for (const [name, layout, itemrefs, missing, expected, mixed] of LAYOUTS) {
    test(`assignLayouts: ${name}`, () => {
        const book = makeBook(layout, itemrefs, missing)
        assert.equal(assignLayouts(book), mixed)
        assert.equal(book.sections.map(s => letter(s.layout)).join(''), expected)
    })
}

test('assignLayouts notes the items that ask to be centred', () => {
    const book = makeBook('pre-paginated', [[CENTER], [], [REF, CENTER]])
    assignLayouts(book)
    assert.deepEqual(book.sections.map(s => s.alignXCenter), [true, false, true])
})

test('assignLayouts shows an item that asks for no spread alone, unless it names a side', () => {
    const NONE = 'rendition:spread-none'
    const book = makeBook(undefined, [[PRE, NONE], [PRE], [PRE, NONE]])
    book.sections[2].pageSpread = 'left'
    assignLayouts(book)
    assert.deepEqual(book.sections.map(s => s.pageSpread ?? null), ['center', null, 'left'])
})
