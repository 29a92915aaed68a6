// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { placeBeside, windowAround } from '../src/ui/dictionary-popup.js'

const box = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height })
const VIEW = { width: 800, height: 600 }
const SIZE = { width: 300, height: 200 }

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom

const CASES = [
    // name, word, writing, the side it goes to
    ['horizontal: below the word', box(100, 100, 60, 20), {}, 'below'],
    ['horizontal, at the foot of the page: above', box(100, 500, 60, 20), {}, 'above'],
    ['vertical-rl: left of the word, where the next line is', box(600, 100, 20, 80), { vertical: true }, 'left'],
    ['vertical-rl, at the left edge: to the right', box(60, 100, 20, 80), { vertical: true }, 'right'],
    ['vertical-lr: to the right', box(100, 100, 20, 80), { vertical: true, lr: true }, 'right'],
    ['right to left: below, flush with the word\'s right', box(600, 100, 60, 20), { rtl: true }, 'below'],
    ['no side fits whole: the roomiest, shrunk', box(0, 0, 800, 250), {}, 'below'],
]

for (const [name, word, writing, side] of CASES) {
    test(`placeBeside: ${name}`, () => {
        const at = placeBeside(word, SIZE, VIEW, writing)
        assert.equal(at.side, side)
        const popup = { left: at.left, top: at.top, right: at.left + at.maxWidth, bottom: at.top + at.maxHeight }
        assert.ok(!overlaps(popup, word), 'never over the word')
        assert.ok(popup.left >= 0 && popup.top >= 0 && popup.right <= VIEW.width && popup.bottom <= VIEW.height,
            'inside the window')
    })
}

test('placeBeside: right to left aligns with the word\'s right edge', () => {
    const at = placeBeside(box(400, 100, 60, 20), SIZE, VIEW, { rtl: true })
    assert.equal(at.left + at.maxWidth, 460)
})

test('windowAround: the point and what is around it, cut at the text\'s ends', () => {
    assert.deepEqual(windowAround(100, 50, 16, 40), { start: 34, end: 90, at: 16 })
    assert.deepEqual(windowAround(10, 3, 16, 40), { start: 0, end: 10, at: 3 })
})
