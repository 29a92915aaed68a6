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
