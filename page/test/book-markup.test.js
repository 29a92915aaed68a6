// SPDX-License-Identifier: MIT
// Cleaning itself needs a DOM parser and is covered in the engine by
// tests/page; here the quick check that decides whether a document is
// parsed at all, which decides whether cleaning happens.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { NEEDS_WORK, cleanMarkup } from '../src/book-markup.js'

// Every construct that cleaning removes or rewrites.
const DANGEROUS = [
    ['a script element', '<p>a</p><script>alert(1)</script>'],
    ['a script element in capitals', '<SCRIPT SRC="x.js"></SCRIPT>'],
    ['an event handler attribute', '<img src="a.png" onerror="alert(1)"/>'],
    ['an event handler after a line break', '<body\nonload = "x()">'],
    ['an event handler after a slash', '<svg/onload="alert(1)"/>'],
    ['a javascript: link', '<a href="javascript:alert(1)">x</a>'],
    ['a javascript: link in capitals', '<a href="JavaScript:alert(1)">x</a>'],
    ['a vbscript: link', '<a href="vbscript:msgbox(1)">x</a>'],
    ['an HTML data: URL', '<iframe src="data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>'],
    ['an XHTML data: URL', '<a href="data:application/xhtml+xml;base64,PGh0bWwvPg==">x</a>'],
    ['an SVG link', '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>'],
    ['a meta refresh', '<meta http-equiv="refresh" content="0;url=http://example.com/"/>'],
    ['an iframe srcdoc', '<iframe srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>'],
    ['a base element', '<head><base href="http://example.com/"/></head>'],
    ['an embed element', '<embed src="x.swf"/>'],
    ['an object element', '<object data="x.swf"></object>'],
    ['an applet element', '<applet code="X.class"></applet>'],
    ['EPUB CSS in a style element', '<style>p { -epub-writing-mode: vertical-rl }</style>'],
    ['EPUB CSS in a style attribute', '<p style="-epub-text-combine: horizontal">12</p>'],
]

// Ordinary book markup: no parse, no change.
const HARMLESS = [
    ['a plain chapter', '<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">'
        + '<head><title>第一章</title><link rel="stylesheet" href="style.css"/></head>'
        + '<body><h1 id="c1">第一章</h1><p>吾輩は猫である。名前はまだ無い。</p></body></html>'],
    ['ruby and images', '<p><ruby>漢字<rt>かんじ</rt></ruby><img src="images/one.png" alt="one"/></p>'],
    ['links within the book', '<a href="chapter2.xhtml#note1" epub:type="noteref">1</a>'],
    ['an image data: URL', '<img src="data:image/png;base64,iVBORw0KGgo="/>'],
    ['words that begin with "on" in text', '<p>one two; online only</p>'],
    ['a style element without EPUB prefixes', '<style>p { writing-mode: vertical-rl }</style>'],
]

for (const [name, markup] of DANGEROUS) {
    test(`the quick check notices ${name}`, () => {
        assert.ok(NEEDS_WORK.test(markup))
    })
}

for (const [name, markup] of HARMLESS) {
    test(`cleanMarkup gives back ${name} as it is, unparsed`, () => {
        assert.equal(NEEDS_WORK.test(markup), false)
        // No DOMParser exists here: a parse would throw.
        for (const type of ['application/xhtml+xml', 'text/html', 'image/svg+xml'])
            assert.equal(cleanMarkup(markup, type), markup)
    })
}

test('cleanMarkup gives back what is not text', () => {
    for (const value of [null, undefined, 42]) assert.equal(cleanMarkup(value, 'text/html'), value)
})
