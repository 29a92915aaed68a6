// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { placeTooltip } from '../src/ui/tooltips.js'

const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height })
const VIEW = { width: 800, height: 600 }

const CASES = [
    // name, control, tooltip size, where it goes
    ['below the control, centred on it', rect(300, 5, 32, 30), { width: 100, height: 24 }, { left: 266, top: 41 }],
    ['at the right edge, moved inside', rect(760, 5, 32, 30), { width: 140, height: 24 }, { left: 656, top: 41 }],
    ['at the left edge, moved inside', rect(2, 5, 32, 30), { width: 140, height: 24 }, { left: 4, top: 41 }],
    ['no room below: above the control', rect(300, 566, 32, 30), { width: 100, height: 24 }, { left: 266, top: 536 }],
    ['wider than the window: from its left edge', rect(300, 5, 32, 30), { width: 900, height: 24 }, { left: 4, top: 41 }],
]

for (const [name, anchor, size, place] of CASES) {
    test(`placeTooltip: ${name}`, () => {
        assert.deepEqual(placeTooltip(anchor, size, VIEW), place)
    })
}

// Boxes to keep clear (a count of matches under a search field, the match
// on screen) send the tooltip above, then beside the control; when every
// place covers something, it takes the one that covers least.
const FIELD = rect(500, 60, 150, 30)
const CLEAR_CASES = [
    // name, control, boxes to keep clear, where it goes
    ['nothing to keep clear: below', FIELD, [], { left: 515, top: 96 }],
    ['a box elsewhere changes nothing', FIELD, [rect(0, 300, 100, 20)], { left: 515, top: 96 }],
    ['a count under the field: above', FIELD, [rect(500, 100, 150, 20)], { left: 515, top: 30 }],
    ['below and above taken: after it', FIELD, [rect(500, 100, 150, 20), rect(500, 20, 150, 30)],
        { left: 656, top: 63 }],
    ['no room after it: before it', rect(650, 60, 140, 30), [rect(650, 100, 140, 20), rect(650, 20, 140, 30)],
        { left: 524, top: 63 }],
    ['below, above and after taken: before it', rect(400, 60, 150, 30),
        [rect(400, 100, 150, 20), rect(400, 20, 150, 30), rect(550, 50, 250, 50)], { left: 274, top: 63 }],
    ['everywhere covered: the least', FIELD, [rect(0, 0, 800, 58), rect(0, 92, 800, 508),
        rect(0, 58, 500, 34), rect(700, 80, 2, 2)], { left: 656, top: 63 }],
]

for (const [name, anchor, clear, place] of CLEAR_CASES) {
    test(`placeTooltip: ${name}`, () => {
        assert.deepEqual(placeTooltip(anchor, { width: 120, height: 24 }, VIEW, clear), place)
    })
}
