// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { rewriteEpubCSS } from '../src/book/epub-css.js'

const SCALE = 'var(--quirelle-text-scale, 1)'

const REWRITES = [
    ['absolute font sizes follow the reader\'s text scale',
        'figcaption { font-size: medium } small { font-size:x-small!important } p{font-size:12px}',
        `figcaption { font-size: calc(16px * ${SCALE}) } small { font-size:calc(10px * ${SCALE})!important } `
            + `p{font-size:calc(12px * ${SCALE})}`],
    ['sizes in points, and in a style attribute',
        'font-size: 10.5pt; color: red',
        `font-size: calc(10.5pt * ${SCALE}); color: red`],
    // name, css, expected
    ['writing mode in a rule',
        'p { -epub-writing-mode: vertical-rl; }',
        'p { -webkit-writing-mode: vertical-rl; writing-mode: vertical-rl; }'],
    ['a declaration right after the brace, no spaces',
        'p{-epub-writing-mode:vertical-rl}',
        'p{-webkit-writing-mode: vertical-rl; writing-mode: vertical-rl}'],
    ['!important is kept on both spellings',
        'p { -epub-writing-mode: vertical-rl !important; }',
        'p { -webkit-writing-mode: vertical-rl !important; writing-mode: vertical-rl !important; }'],
    ['prefix and property name in capitals',
        'p { -EPUB-Writing-Mode: tb-rl }',
        'p { -webkit-writing-mode: tb-rl; writing-mode: tb-rl }'],
    ['a style attribute (no braces)',
        '-epub-writing-mode: vertical-rl; color: red',
        '-webkit-writing-mode: vertical-rl; writing-mode: vertical-rl; color: red'],
    ['several declarations in one rule',
        'p { -epub-hyphens: auto; -epub-line-break: strict }',
        'p { -webkit-hyphens: auto; hyphens: auto; -webkit-line-break: strict; line-break: strict }'],
    ['old text-orientation keywords',
        'a { -epub-text-orientation: vertical-right } b { -epub-text-orientation: rotate-right } '
            + 'c { -epub-text-orientation: sideways-right }',
        'a { -webkit-text-orientation: mixed; text-orientation: mixed } '
            + 'b { -webkit-text-orientation: sideways; text-orientation: sideways } '
            + 'c { -webkit-text-orientation: sideways; text-orientation: sideways }'],
    ['upright is already current',
        'p { -epub-text-orientation: upright }',
        'p { -webkit-text-orientation: upright; text-orientation: upright }'],
    ['text-combine horizontal becomes tate-chu-yoko',
        'span { -epub-text-combine: horizontal }',
        'span { -webkit-text-combine: horizontal; text-combine-upright: all }'],
    ['text-combine horizontal keeps !important',
        'span { -epub-text-combine: horizontal !important }',
        'span { -webkit-text-combine: horizontal; text-combine-upright: all !important }'],
    ['text-combine none',
        'span { -epub-text-combine: none }',
        'span { text-combine-upright: none }'],
    ['text-combine-horizontal all',
        'span { -epub-text-combine-horizontal: all }',
        'span { -webkit-text-combine: horizontal; text-combine-upright: all }'],
    ['text-combine-horizontal digits keeps its value',
        'span { -epub-text-combine-horizontal: digits 2 }',
        'span { text-combine-upright: digits 2 }'],
    ['emphasis position "over" gains the right side',
        'em { -epub-text-emphasis-position: over }',
        'em { -webkit-text-emphasis-position: over right; text-emphasis-position: over right }'],
    ['emphasis position "under !important"',
        'em { -epub-text-emphasis-position: under !important }',
        'em { -webkit-text-emphasis-position: under right !important; text-emphasis-position: under right !important }'],
    ['emphasis position with a side is kept',
        'em { -epub-text-emphasis-position: over left }',
        'em { -webkit-text-emphasis-position: over left; text-emphasis-position: over left }'],
    ['emphasis style with a string that holds a semicolon and a quote',
        'em { -epub-text-emphasis-style: "\\"" ; color: red }',
        'em { -webkit-text-emphasis-style: "\\""; text-emphasis-style: "\\"" ; color: red }'],
    ['properties WebKit takes unprefixed',
        'p { -epub-word-break: break-all; -epub-ruby-position: under }',
        'p { word-break: break-all; ruby-position: under }'],
    ['an unknown -epub- property loses only the prefix',
        'p { -epub-foo: bar }',
        'p { foo: bar }'],
    ['full-width text transform',
        'p { text-transform: -epub-fullwidth }',
        'p { text-transform: full-width }'],
    ['full-width text transform, no spaces and other case',
        'p{Text-Transform:-EPUB-FULLWIDTH}',
        'p{Text-Transform:full-width}'],
    ['whitespace before the semicolon stays where it was',
        'p { -epub-hyphens: auto  ;}',
        'p { -webkit-hyphens: auto; hyphens: auto  ;}'],
]

const S = 'var(--quirelle-serif, serif)'
const SS = 'var(--quirelle-sans-serif, sans-serif)'

// Generic families named through the reader's custom properties.
const FAMILIES = [
    // name, css, expected
    ['serif at the end of a list',
        'body { font-family: "Hiragino Mincho ProN", "IPAexMincho", serif; }',
        `body { font-family: "Hiragino Mincho ProN", "IPAexMincho", ${S}; }`],
    ['sans-serif alone, no spaces',
        'h1{font-family:sans-serif}',
        `h1{font-family:${SS}}`],
    ['both, in capitals, with !important',
        'p { FONT-FAMILY: Serif, SANS-SERIF !important }',
        `p { FONT-FAMILY: ${S}, ${SS} !important }`],
    ['a style attribute',
        'font-family: serif; color: red',
        `font-family: ${S}; color: red`],
    ['the font shorthand',
        'p { font: 1em/1.75 serif; }',
        `p { font: 1em/1.75 ${S}; }`],
    ['the font shorthand with weight, spaced line height and a list',
        'p { font: bold 12px / 30px "Foo", sans-serif }',
        `p { font: bold 12px / 30px "Foo", ${SS} }`],
    ['the font shorthand with a numeric weight',
        'p { font: 700 16px serif }',
        `p { font: 700 16px ${S} }`],
    ['after an -epub- declaration in the same rule',
        'html { -epub-writing-mode: vertical-rl; font-family: serif }',
        `html { -webkit-writing-mode: vertical-rl; writing-mode: vertical-rl; font-family: ${S} }`],
]

for (const [name, css, expected] of FAMILIES) {
    test(`rewriteEpubCSS routes generic families: ${name}`, () => {
        assert.equal(rewriteEpubCSS(css), expected)
    })
}

// Text the rewrite must give back as it came.
const UNTOUCHED = [
    ['no -epub- at all', 'p { writing-mode: vertical-rl }'],
    ['a declaration in a comment, no semicolon before the next rule',
        '/* -epub-writing-mode: vertical-rl */\np { color: red }'],
    ['a declaration in a comment that runs to the end', 'p { color: red } /* -epub-hyphens: auto'],
    ['a declaration in a double-quoted string', 'p::before { content: "see -epub-hyphens: auto" }'],
    ['a declaration in a single-quoted string', "p::before { content: 'x; -epub-hyphens: auto' }"],
    ['-epub- inside a name', 'p { -webkit-epub-x: 1 } .my-epub-class { color: red }'],
    ['-epub- in a URL', 'p { background: url(-epub-writing-mode:x.png) }'],
    ['-epub-fullwidth in a comment', '/* text-transform: -epub-fullwidth */ p {}'],
    ['family names with the word serif in them',
        'p { font-family: "Noto Serif CJK JP", Source Serif Pro, \'sans-serif\', serifa }'],
    ['a font shorthand whose family is a name', 'p { font: 12px Noto serif }'],
    ['other font properties and relative sizes',
        'p { font-size: 1em; font-weight: bold; -webkit-font-smoothing: auto } b { font-size: 120% } '
            + 'i { font-size: smaller } s { font-size: calc(1rem + 2px) } u { font-size: var(--x) }'],
    ['a family in a custom property', ':root { --body-font: serif }'],
    ['a generic family in a comment', 'p { color: red } /* font-family: serif */'],
    ['monospace and system fonts', 'code { font-family: monospace } p { font: menu }'],
]

for (const [name, css, expected] of REWRITES) {
    test(`rewriteEpubCSS: ${name}`, () => {
        assert.equal(rewriteEpubCSS(css), expected)
    })
}

for (const [name, css] of UNTOUCHED) {
    test(`rewriteEpubCSS leaves alone ${name}`, () => {
        assert.equal(rewriteEpubCSS(css), css)
    })
}

test('rewriteEpubCSS rewrites next to a comment or a string it leaves alone', () => {
    const css = '/* -epub-hyphens: auto */ p::before { content: "-epub-x: y"; -epub-hyphens: auto }'
    assert.equal(rewriteEpubCSS(css),
        '/* -epub-hyphens: auto */ p::before { content: "-epub-x: y"; -webkit-hyphens: auto; hyphens: auto }')
})

test('rewriteEpubCSS passes empty values through', () => {
    for (const value of ['', null, undefined]) assert.equal(rewriteEpubCSS(value), value)
})
