// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { columnLayout, columnChoice, mostlyCJK, SHORTEST_LINE, LONGEST_LINE } from '../src/layout/columns.js'
import { fitFor, MIN_TEXT_SCALE } from '../src/layout/wide-blocks.js'

// What the paginator makes of the attributes (foliate-js paginator.js): the
// columns' share of the width, the gap widened to match the outer margin,
// and as many columns as the shares fit.
const paginate = ({ width, gap }, { columns, maxInlineSize }) => {
    const container = Math.min(maxInlineSize * columns, width * (1 - gap))
    const count = Math.min(columns, Math.ceil(container / maxInlineSize))
    return { count, line: container / count - gap / (1 - gap) * container }
}

const CHAR = 8
const LAYOUTS = [
    // page, choice -> columns
    [{ width: 1600, height: 900 }, 'auto', 2],
    [{ width: 1000, height: 700 }, 'auto', 2],
    [{ width: 800, height: 700 }, 'auto', 1],
    [{ width: 800, height: 700 }, 2, 2],
    [{ width: 2400, height: 900 }, 1, 1],
    // A portrait window has one column whatever is chosen.
    [{ width: 900, height: 1400 }, 2, 1],
    [{ width: 1600, height: 900, gap: 0.14 }, 'auto', 2],
    [{ width: 1600, height: 900, gap: 0.14, charWidth: 12 }, 'auto', 1],
]

for (const [page, choice, columns] of LAYOUTS) {
    test(`columnLayout: ${JSON.stringify(page)} ${choice} → ${columns}`, () => {
        const input = { gap: 0.06, charWidth: CHAR, ...page, choice }
        const layout = columnLayout(input)
        assert.equal(layout.columns, columns)
        const shown = paginate(input, layout)
        assert.equal(shown.count, columns, 'the paginator shows as many columns')
        assert.ok(Math.abs(shown.line - layout.line) < 1, `${shown.line} vs ${layout.line}`)
        assert.ok(layout.line <= LONGEST_LINE * input.charWidth + 1, 'no line longer than the longest')
        if (choice === 'auto' && columns === 2)
            assert.ok(layout.line >= SHORTEST_LINE * input.charWidth, 'two columns keep a comfortable line')
    })
}

test('columnLayout: automatic columns turn to one as the type grows', () => {
    const counts = [6, 8, 10, 12, 16].map(charWidth =>
        columnLayout({ width: 1400, height: 900, charWidth }).columns)
    assert.deepEqual(counts, [...counts].sort((a, b) => b - a))
    assert.equal(counts[0], 2)
    assert.equal(counts.at(-1), 1)
})

test('columnLayout: scrolled text is held to the longest line', () => {
    const layout = columnLayout({ width: 2000, height: 900, charWidth: CHAR, scrolled: true })
    assert.equal(layout.maxInlineSize, LONGEST_LINE * CHAR)
})

test('columnLayout: vertical lines are the column height', () => {
    const landscape = columnLayout({ width: 1400, height: 900, charWidth: 16, vertical: true, choice: 2 })
    assert.equal(landscape.columns, 1)
    const tall = columnLayout({ width: 900, height: 3000, charWidth: 16, vertical: true })
    assert.equal(tall.columns, 2)
    assert.ok(tall.line <= LONGEST_LINE * 16)
})

const CHOICES = [['auto', 'auto'], [1, 1], [2, 2], [3, 'auto'], ['2', 'auto'], [undefined, 'auto']]
for (const [value, choice] of CHOICES) {
    test(`columnChoice: ${JSON.stringify(value)}`, () => assert.equal(columnChoice(value), choice))
}

const SCRIPTS = [
    ['吾輩は猫である。名前はまだ無い。', true],
    ['한국어 문장입니다', true],
    ['Plain English text, with 「one」 quote.', false],
    ['第1章 The Beginning of Everything in English', false],
    ['', false],
]
for (const [text, cjk] of SCRIPTS) {
    test(`mostlyCJK: ${JSON.stringify(text)}`, () => assert.equal(mostlyCJK(text), cjk))
}

const FITS = [
    // natural, available -> fit
    [400, 500, null],
    [500.4, 500, null],
    [600, 500, 'scale'],
    [500 / MIN_TEXT_SCALE - 20, 500, 'scale'],
    [500 / MIN_TEXT_SCALE + 5, 500, 'scroll'],
    [3000, 500, 'scroll'],
    [0, 500, null],
]
for (const [natural, available, way] of FITS) {
    test(`fitFor: ${natural} on ${available} → ${way}`, () => {
        const fit = fitFor(natural, available)
        if (!way) return assert.equal(fit, null)
        if (way === 'scroll') return assert.deepEqual(fit, { scroll: true })
        assert.ok(fit.scale >= MIN_TEXT_SCALE && natural * fit.scale <= available, JSON.stringify(fit))
    })
}
