// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import {
    wantsVerticalForms, verticalFeature, withVerticalForms, planFeatures,
} from '../src/writing/vertical-forms.js'

const WANTS = [
    // computed styles, vertical alternates wanted
    [{ writingMode: 'vertical-rl', textOrientation: 'mixed', textCombineUpright: 'none' }, true],
    [{ writingMode: 'vertical-lr', textOrientation: 'upright', textCombineUpright: 'none' }, true],
    [{ writingMode: 'tb-rl' }, true],
    [{ writingMode: 'horizontal-tb', textOrientation: 'mixed', textCombineUpright: 'none' }, false],
    [{ writingMode: 'vertical-rl', textOrientation: 'sideways', textCombineUpright: 'none' }, false],
    [{ writingMode: 'sideways-rl', textOrientation: 'mixed', textCombineUpright: 'none' }, false],
    // Tate-chu-yoko: laid out horizontally inside the vertical line.
    [{ writingMode: 'vertical-rl', textOrientation: 'mixed', textCombineUpright: 'all' }, false],
    [{}, false],
]

for (const [style, expected] of WANTS) {
    test(`wantsVerticalForms ${JSON.stringify(style)}`, () => {
        assert.equal(wantsVerticalForms(style), expected)
    })
}

const FEATURES = [
    // computed font-feature-settings, verticalFeature, withVerticalForms
    ['normal', null, '"vert"'],
    ['', null, '"vert"'],
    ['"vert"', 'on', '"vert", "vert"'],
    ['"vert" 1', 'on', '"vert" 1, "vert"'],
    ['"palt"', null, '"palt", "vert"'],
    ['"palt", "vert" 0', 'off', '"palt", "vert" 0, "vert"'],
    ['"vert" off', 'off', '"vert" off, "vert"'],
    ['"vert" 0, "vert"', 'on', '"vert" 0, "vert", "vert"'],
    ["'vrt2'", null, "'vrt2', \"vert\""],
]

for (const [value, feature, added] of FEATURES) {
    test(`verticalFeature and withVerticalForms of ${JSON.stringify(value)}`, () => {
        assert.equal(verticalFeature(value), feature)
        assert.equal(withVerticalForms(value), added)
    })
}

// Trees as [parent, book value, wants] in document order, and the values the
// reader must set (null: the element is right as the cascade leaves it).
const V = '"vert"'
const PLANS = [
    ['a vertical root: one rule, inherited by all',
        [[-1, 'normal', true], [0, 'normal', true], [1, 'normal', true]],
        [V, null, null]],
    ['html horizontal, body vertical (a reset sheet)',
        [[-1, 'normal', false], [0, 'normal', true], [1, 'normal', true]],
        [null, V, null]],
    ['a vertical wrapper inside a horizontal body',
        [[-1, 'normal', false], [0, 'normal', false], [1, 'normal', true], [2, 'normal', true]],
        [null, null, V, null]],
    ['tate-chu-yoko inside vertical text goes back to the book\'s value',
        [[-1, 'normal', true], [0, 'normal', true], [1, 'normal', false]],
        [V, null, 'normal']],
    ['a book\'s own features are kept beside the vertical forms',
        [[-1, 'normal', true], [0, '"palt"', true], [1, '"palt"', true], [1, '"palt"', false]],
        [V, '"palt", "vert"', null, '"palt"']],
    ['vertical forms the book turned off stay off',
        [[-1, 'normal', true], [0, '"vert" 0', true]],
        [V, null]],
    ['a horizontal book is left alone',
        [[-1, 'normal', false], [0, '"palt"', false], [1, '"palt"', false]],
        [null, null, null]],
    ['a book that already asks for them needs nothing',
        [[-1, '"vert"', true], [0, '"vert"', true]],
        [null, null]],
]

for (const [name, tree, expected] of PLANS) {
    test(`planFeatures: ${name}`, () => {
        const nodes = tree.map(([parent, value, wants]) => ({ parent, value, wants }))
        assert.deepEqual(planFeatures(nodes), expected)
    })
}
