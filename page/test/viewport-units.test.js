// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { viewportUnitsToPx } from '../src/layout/viewport-units.js'

// A 1000 × 800 window.
const CASES = [
    // name, css, expected
    ['vw and vh', 'p { width: 50vw; height: 25vh }', 'p { width: 500px; height: 200px }'],
    ['fractions', 'p { margin: .5vw 12.5vh }', 'p { margin: 5px 100px }'],
    ['signs', 'p { margin: -10vw +5vh }', 'p { margin: -100px 40px }'],
    ['capital units', 'p { height: 100VH }', 'p { height: 800px }'],
    ['no space after the colon', 'p{height:100vh}', 'p{height:800px}'],
    ['inside calc() and min()', 'p { top: calc(100vh - 10vw); width: min(80vw, 40em) }',
        'p { top: calc(800px - 100px); width: min(800px, 40em) }'],
    ['a class named after a length keeps its name', '.w100vw { width: 100vw }', '.w100vw { width: 1000px }'],
    ['a hyphenated name keeps its name', '.h-50vh, #x-1vw { height: 50vh }', '.h-50vh, #x-1vw { height: 400px }'],
    ['other units stay', 'p { width: 50vmin; height: 10dvh; margin: 2em 3px }',
        'p { width: 50vmin; height: 10dvh; margin: 2em 3px }'],
    ['a unit that only begins with vw', 'p { x: 10vwx }', 'p { x: 10vwx }'],
    ['a file name in url()', 'p { background: url(bg-100vw.png), url("10vh.svg") }',
        'p { background: url(bg-100vw.png), url("10vh.svg") }'],
    ['strings and comments', 'p::after { content: "10vh" } /* 100vw */ q { width: 1vw }',
        'p::after { content: "10vh" } /* 100vw */ q { width: 10px }'],
]

for (const [name, css, expected] of CASES) {
    test(`viewportUnitsToPx: ${name}`, () => {
        assert.equal(viewportUnitsToPx(css, 1000, 800), expected)
    })
}
