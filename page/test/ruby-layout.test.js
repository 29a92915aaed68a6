// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { annotationSide, nearSideTenths, rubyCSS, RUBY_SIDE } from '../src/writing/ruby-layout.js'

const SIDES = [
    // display, ruby-position, writing mode, side
    ['ruby-text', 'over', 'horizontal-tb', 'start'],
    ['ruby-text', 'over', 'vertical-rl', 'start'],
    ['ruby-text', 'over', 'vertical-lr', 'end'],
    ['ruby-text', 'under', 'horizontal-tb', 'end'],
    ['ruby-text', 'under', 'vertical-rl', 'end'],
    ['ruby-text', 'under', 'vertical-lr', 'start'],
    // WebKit's own names for over and under.
    ['ruby-text', 'before', 'vertical-rl', 'start'],
    ['ruby-text', 'after', 'horizontal-tb', 'end'],
    // Hidden by the furigana setting: marked for when it comes back.
    ['none', 'over', 'vertical-rl', 'start'],
    ['ruby-text', 'inter-character', 'horizontal-tb', null],
    // A book that lays <rt> out as something else.
    ['block', 'over', 'horizontal-tb', null],
    ['inline', 'over', 'vertical-rl', null],
]

for (const [display, rubyPosition, writingMode, side] of SIDES) {
    test(`annotationSide: ${display}, ${rubyPosition}, ${writingMode}`, () => {
        assert.equal(annotationSide({ display, rubyPosition, writingMode }), side)
    })
}

const TENTHS = [
    // content box block sizes and font sizes (px), tenths
    ['Noto CJK at 20px with ruby at half size', { base: 29, baseFont: 20, annotation: 14.5, annotationFont: 10 }, 4],
    ['a font that fits its glyphs tightly', { base: 20, baseFont: 20, annotation: 10, annotationFont: 10 }, 0],
    ['a font smaller than its size', { base: 18, baseFont: 20, annotation: 9, annotationFont: 10 }, 0],
    ['never past nine tenths', { base: 80, baseFont: 20, annotation: 40, annotationFont: 10 }, 9],
    ['nothing measured (hidden annotation)', { base: 29, baseFont: 20, annotation: 0, annotationFont: 10 }, 0],
]

for (const [name, sizes, tenths] of TENTHS) {
    test(`nearSideTenths: ${name}`, () => {
        assert.equal(nearSideTenths(sizes), tenths)
    })
}

test('rubyCSS gives every mark a rule and a far-side margin', () => {
    const css = rubyCSS()
    for (const side of ['start', 'end']) {
        assert.ok(css.includes(`rt[${RUBY_SIDE}^="${side}"] { margin-block-${side}: -10em; }`), css)
        for (let i = 1; i <= 9; i++) assert.ok(css.includes(`rt[${RUBY_SIDE}="${side} ${i}"]`), `${side} ${i}`)
    }
    assert.doesNotMatch(css, /undefined|NaN/)
})
