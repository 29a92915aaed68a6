// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { settingsCSS, DEFAULT_SETTINGS, THEMES } from '../src/layout/book-styles.js'

const css = (changes, opts) => settingsCSS({ ...DEFAULT_SETTINGS, ...changes }, opts)

// Declarations of a color (not color-scheme) in a style sheet.
const COLOR = /(^|[\s;{])color\s*:/

const AFTER = [
    // name, setting changes, present, absent
    ['defaults leave the book as it is', {},
        ['--theme-bg-color: #ffffff', 'color-scheme: light', 'user-select: none'],
        ['!important', 'font-size', 'line-height', 'writing-mode', COLOR]],
    ['the dark theme colours text, background and links', { theme: 'dark' },
        ['color-scheme: dark', 'color: #dcdcdc !important', 'background-color: #1b1b1d !important',
            'a:any-link { color: #8ab4f8 !important; }', '--theme-bg-color: #1b1b1d'], []],
    ['the sepia theme', { theme: 'sepia' },
        ['color-scheme: light', 'color: #4b3a26 !important', 'background-color: #f4ecd8 !important'], []],
    ['an unknown theme falls back to light', { theme: 'neon' }, ['--theme-bg-color: #ffffff'], ['undefined']],
    ['a larger font', { fontSize: 120 }, ['html { font-size: 120% !important; }'], []],
    ['a smaller font', { fontSize: 80 }, ['font-size: 80% !important'], []],
    ['a line height', { lineHeight: 1.8 }, ['line-height: 1.8 !important'], []],
    ['ruby hidden', { ruby: false }, ['rt, rp { display: none !important; }'], []],
    ['ruby shown', { ruby: true }, [], ['display: none']],
    ['publisher styles off', { publisherStyles: false },
        ['body { font-family: var(--quirelle-serif, serif); line-height: 1.7; }', 'text-indent: 1em'], []],
    ['publisher styles off with a line height', { publisherStyles: false, lineHeight: 2.2 },
        ['line-height: 2.2;', 'line-height: 2.2 !important'], ['1.7']],
    ['horizontal writing forced', { writingMode: 'horizontal' },
        ['writing-mode: horizontal-tb !important', '-webkit-writing-mode: horizontal-tb !important'], ['vertical']],
    ['vertical writing forced', { writingMode: 'vertical' },
        ['writing-mode: vertical-rl !important', '-webkit-writing-mode: vertical-rl !important'], ['horizontal']],
    ['writing mode left to the book', { writingMode: 'auto' }, [], ['writing-mode']],
    ['the typeface left to the book', { typeface: 'book' }, [], ['font-family: var', '!important']],
    ['a serif typeface, Mincho in Japanese', { typeface: 'serif' },
        ['font-family: var(--quirelle-serif, serif) !important', ':not(code, pre, kbd, samp, tt, math'], []],
    ['a sans-serif typeface, Gothic in Japanese', { typeface: 'sans' },
        ['font-family: var(--quirelle-sans-serif, sans-serif) !important'], []],
    ['a face by name, with the serif after it', { typeface: 'face:Atkinson Hyperlegible' },
        ['font-family: "Atkinson Hyperlegible", var(--quirelle-serif, serif) !important'], []],
    ['a face by name cannot break out of its string', { typeface: 'face:X"; } body { color: red' },
        ['font-family: "X; } body { color: red", var'], ['X"']],
    ['no face named', { typeface: 'face:' }, [], ['font-family: ""', '!important']],
    ['ruby keeps to the gap between lines', {},
        ['rt[data-quirelle-ruby^="start"] { margin-block-start: -10em; }'], []],
]

const check = (text, present, absent) => {
    for (const p of present) assert.ok(text.includes(p), `missing ${p} in:\n${text}`)
    for (const a of absent)
        assert.ok(a instanceof RegExp ? !a.test(text) : !text.includes(a), `unwanted ${a} in:\n${text}`)
}

for (const [name, changes, present, absent] of AFTER) {
    test(`settingsCSS: ${name}`, () => {
        check(css(changes)[1], present, absent)
    })
}

// Fixed pages are drawn as the publisher made them: only the theme's page
// colour and ruby reach them, whatever else is set.
test('settingsCSS for fixed layout keeps to the page colour and ruby', () => {
    const changes = { theme: 'dark', fontSize: 150, lineHeight: 2, publisherStyles: false,
        writingMode: 'vertical', ruby: false, typeface: 'sans' }
    check(css(changes, { fixedLayout: true })[1],
        ['--theme-bg-color: #1b1b1d', 'rt, rp { display: none !important; }'],
        ['font-size', 'line-height', 'writing-mode', 'font-family', COLOR])
})

test('settingsCSS before the book: CJK text gets its faces and typesetting', () => {
    const before = css({})[0]
    for (const p of ['--quirelle-serif: "Noto Serif CJK JP"', ':where(:root:lang(ja))',
        'font-family: var(--quirelle-serif, serif)', 'line-height: 1.75', 'line-break: strict',
        'hanging-punctuation: allow-end', 'text-autospace: normal'])
        assert.ok(before.includes(p), `missing ${p} in:\n${before}`)
})

test('settingsCSS for fixed layout names the generic families by language, nothing more', () => {
    const after = css({}, { fixedLayout: true })[1]
    assert.ok(after.includes('--quirelle-serif: "Noto Serif CJK JP"'), after)
    for (const a of ['line-height', 'line-break', 'margin-block', 'font-family'])
        assert.ok(!after.includes(a), `unwanted ${a} in:\n${after}`)
})

// The part placed before the book's styles must lose to every rule of the
// book: each selector is wrapped in :where(), which weighs nothing.
test('settingsCSS defaults placed before the book weigh nothing', () => {
    for (const changes of [{}, { theme: 'dark', fontSize: 150 }]) {
        const before = css(changes)[0]
        const selectors = [...before.matchAll(/([^{}]+)\{[^}]*\}/g)].flatMap(m => m[1].split(/,(?![^(]*\))/))
        assert.ok(selectors.length > 0)
        for (const s of selectors) assert.match(s.trim(), /^:where\(.*\)$/)
    }
})

test('every theme gives a complete style sheet', () => {
    for (const theme of Object.keys(THEMES)) {
        for (const opts of [{}, { fixedLayout: true }]) {
            const text = css({ theme }, opts).join('\n')
            assert.doesNotMatch(text, /undefined|null|NaN/, theme)
            assert.match(text, /--theme-bg-color: #[0-9a-f]{6};/, theme)
        }
    }
})
