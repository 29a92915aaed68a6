// SPDX-License-Identifier: MIT
// Cleaning itself needs a DOM parser and is covered in the engine by
// tests/page; here the quick check that decides whether a document is
// parsed at all, which decides whether cleaning happens.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { deflateSync, crc32 } from 'node:zlib'
import {
    NEEDS_WORK, MARKUP_TYPES, cleanMarkup, needsWork, xmlNesting, normalizeURL, urlAllowed, MAX_DEPTH,
    NESTING_BUDGET, USE_INSTANCES, instantiatedSizes, boundCSS, boundDataURL, cssUnescape,
} from '../src/book/book-markup.js'
import { NO_FONT_URL } from '../src/book/media-budgets.js'

const TYPES = ['application/xhtml+xml', 'text/html', 'image/svg+xml']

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
    ['media that start by themselves', '<audio src="a.mp3" autoplay="autoplay"></audio>'],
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

// Ways past a cleaner that reads names, namespaces and URLs as written: each
// must be parsed (and is then cleaned by namespace and local name, and URLs
// as the URL parser reads them).
const DISGUISED = [
    ['a script with an XHTML prefix', '<h:script xmlns:h="http://www.w3.org/1999/xhtml">alert(1)</h:script>'],
    ['a script with an SVG prefix', '<s:script xmlns:s="http://www.w3.org/2000/svg" href="x.js"/>'],
    ['a script in a namespace of its own', '<x:script xmlns:x="urn:x">1</x:script>'],
    ['a frame with a prefix', '<h:iframe src="x"/>'],
    ['an event handler run onto the previous value', '<img src="x"onerror="alert(1)">'],
    ['an event handler with a prefix', '<p x:onclick="alert(1)">p</p>'],
    ['a tab inside javascript:', '<a href="java\tscript:alert(1)">x</a>'],
    ['a newline inside javascript:', '<a href="java\nscript:alert(1)">x</a>'],
    ['a character reference for a tab', '<a href="java&#9;script:alert(1)">x</a>'],
    ['a character reference for a letter', '<a href="&#106;avascript:alert(1)">x</a>'],
    ['a decimal reference without a semicolon', '<a href="&#106avascript:alert(1)">x</a>'],
    ['a hexadecimal reference in capitals', '<a href="&#X6A;avascript:alert(1)">x</a>'],
    ['a reference for a leading control character', '<a href="&#1;javascript:alert(1)">x</a>'],
    ['named references for a tab and a colon', '<a href="java&Tab;script&colon;alert(1)">x</a>'],
    ['an SVG link in capitals', '<svg><a href="JAVASCRIPT:alert(1)"><text>x</text></a></svg>'],
    ['a MathML link', '<math href="javascript:alert(1)"><mi>x</mi></math>'],
    ['an HTML data: frame with spaces', '<iframe src="data: text/html ,x"></iframe>'],
    ['an image data: frame', '<iframe src="data:image/png;base64,AAAA"></iframe>'],
    ['a data: link to an SVG document', '<a href="data:image/svg+xml,&lt;svg onload=alert(1)/&gt;">x</a>'],
    ['a data: link to another XML type', '<a href="data:image/x+xml,x">x</a>'],
    ['a data: type split by a tab', '<a href="data:text/h\ttml,x">x</a>'],
    ['a data: type percent-encoded', '<a href="data:text%2Fhtml,x">x</a>'],
    ['a link that prefetches', '<link rel="prefetch" href="http://example.com/"/>'],
    ['a link that resolves a name', '<link rel="dns-prefetch" href="//example.com"/>'],
    ['a link that connects', '<link rel="preconnect" href="http://example.com/"/>'],
    ['a style sheet that also preloads', '<link rel="stylesheet preload" href="a.css"/>'],
    ['a style sheet link with a prefix that preloads', '<h:link rel="preload" href="a.css"/>'],
    ['a style sheet link with two rel attributes', '<link rel="stylesheet" rel="preload" href="a.css"/>'],
    ['a link whose value hides a ">"', '<link title=">" rel="preload" href="a.css"/>'],
    ['a default attribute declared for every paragraph', '<!DOCTYPE html [<!ATTLIST p onclick CDATA "alert(1)">]>'],
    ['an entity that holds markup', '<!DOCTYPE html [<!ENTITY x "&#60;script&#62;">]><p>&x;</p>'],
    ['an XSLT transform', '<?xml-stylesheet type="text/xsl" href="x.xsl"?>'],
    ['an animation of an event handler', '<svg><set attributeName="onclick" to="alert(1)"/></svg>'],
    ['an animation of a link to javascript:', '<svg><a><set attributeName="href" to="javascript:alert(1)"/></a></svg>'],
    ['a noscript element', '<noscript><p title="&lt;/noscript&gt;&lt;img&gt;">x</p></noscript>'],
]

for (const [name, markup] of DISGUISED) {
    test(`the quick check notices ${name}`, () => {
        for (const type of TYPES) assert.ok(needsWork(markup, type), type)
    })
}

// Common in real books, and left unparsed.
const PLAIN = [
    ['alternate style sheets', '<link rel="stylesheet" type="text/css" href="day.css" class="day" title="day"/>'
        + '<link rel="alternate stylesheet" type="text/css" href="night.css" title="night"/>'],
    ['a style sheet link in single quotes', "<link href='a.css' rel='stylesheet'/>"],
    ['a data: image after a space', '<img src="data: image/png;base64,AAAA"/>'],
    ['a data: font', '<style>@font-face { src: url(data:font/woff2;base64,AAAA) }</style>'],
    ['references to characters beyond ASCII', '<p>&#160;&#x3000;&#12354;&#8212;</p>'],
    ['SVG with a namespace prefix', '<s:svg xmlns:s="http://www.w3.org/2000/svg"><s:rect width="1"/></s:svg>'],
]

for (const [name, markup] of PLAIN) {
    test(`cleanMarkup gives back ${name} as they are, unparsed`, () => {
        for (const type of ['application/xhtml+xml', 'image/svg+xml']) {
            assert.equal(needsWork(markup, type), false, type)
            assert.equal(cleanMarkup(markup, type), markup)
        }
    })
}

const chapter = body => '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
    + `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`
const nest = (n, inner = 'x') => '<div>'.repeat(n) + inner + '</div>'.repeat(n)

test('the quick check measures nesting in XML, and parses HTML beyond a small document', () => {
    const cases = [
        // markup, type, whether it needs work
        [chapter(nest(MAX_DEPTH - 10)), 'application/xhtml+xml', false],
        [chapter(nest(MAX_DEPTH + 1)), 'application/xhtml+xml', true],
        [chapter(nest(MAX_DEPTH + 1).replaceAll('<div>', '<div class="a/>"/>')), 'application/xhtml+xml', false],
        // Under the deepest limit everywhere, but heavy in sum.
        [chapter(nest(200).repeat(Math.ceil(NESTING_BUDGET / 20000) + 1)), 'application/xhtml+xml', true],
        // Many elements side by side are no nesting.
        [chapter('<p>x</p>'.repeat(50000)), 'application/xhtml+xml', false],
        [chapter(nest(3)), 'text/html', false],
        [chapter('<p>x</p>'.repeat(100)), 'text/html', true],
    ]
    for (const [markup, type, expected] of cases) assert.equal(needsWork(markup, type), expected)
})

test('nesting is read from the tags that count', () => {
    const cases = [
        // markup, {depth, load} or null
        ['<a><b/><c></c></a>', { depth: 2, load: 5 }],
        ['<a><!-- </a></a></a> --><b><![CDATA[</b></b>]]></b><?pi </a>?></a>', { depth: 2, load: 3 }],
        ['<a title="/>" b=\'>\'><a title=">"><a/></a></a>', { depth: 3, load: 6 }],
        ['<!DOCTYPE html><a>x &lt; y</a>', { depth: 1, load: 1 }],
        // Not plain XML: left to the parser.
        ['<a title="<b>"></a>', null],
        ['<!DOCTYPE html [<!ELEMENT a ANY>]><a/>', null],
        ['<a>1 < 2</a>', null],
    ]
    for (const [markup, expected] of cases) assert.deepEqual(xmlNesting(markup), expected, markup)
})

test('URLs are judged as the URL parser reads them', () => {
    const own = 'blob:quirelle://quirelle.invalid/'
    const cases = [
        // value, where it is used, whether it stays
        ['javascript:alert(1)', 'resource', false],
        [' \u0001JavaScript:alert(1) ', 'link', false],
        ['java\tscr\nipt:alert(1)', 'link', false],
        ['vbscript:msgbox(1)', 'link', false],
        ['java script:alert(1)', 'link', true],
        ['chapter2.xhtml#note', 'link', true],
        ['https://example.com/', 'link', true],
        ['data:image/png;base64,AAAA', 'link', true],
        ['data:text/html,x', 'resource', false],
        ['data: TEXT/HTML ;charset=utf-8,x', 'resource', false],
        ['data:image/svg+xml,x', 'resource', true],
        ['data:image/svg+xml,x', 'link', false],
        ['data:application/xhtml+xml,x', 'resource', false],
        ['data:,x', 'link', false],
        ['data:image/png,x', 'frame', false],
        ['javascript:1', 'frame', false],
        ['about:blank', 'frame', true],
        ['about:srcdoc', 'frame', true],
        ['https://example.com/', 'frame', true],
        [`${own}0d5c1b2e-7a3f-4b7e-9d7c-5b8e2f1a9c44`, 'frame', true],
        ['blob:http://example.com/0d5c1b2e', 'frame', false],
        ['filesystem:http://example.com/x', 'frame', false],
        ['chapter2.xhtml', 'frame', true],
    ]
    for (const [value, use, expected] of cases)
        assert.equal(urlAllowed(value, use, own), expected, `${JSON.stringify(value)} as ${use}`)
    assert.equal(normalizeURL('\u0000 \tja\nva\rscript:x\u001f '), 'javascript:x')
})

test('every type the engine shows as a document is cleaned', () => {
    const cases = [
        // media type, whether it is a document
        ['application/xhtml+xml', true],
        ['text/html', true],
        ['image/svg+xml', true],
        ['application/xhtml+xml; charset=utf-8', true],
        ['TEXT/HTML;charset=UTF-8', true],
        ['application/xml', true],
        ['text/xml', true],
        ['text/xsl', true],
        ['application/rss+xml', true],
        ['text/css', false],
        ['image/png', false],
        ['font/woff2', false],
        ['text/plain', false],
        ['application/javascript', false],
        ['', false],
        [undefined, false],
    ]
    for (const [type, expected] of cases) assert.equal(MARKUP_TYPES.has(type), expected, String(type))
})

test('a file handed over as a Blob comes back as it is when nothing in it needs cleaning', async () => {
    const xml = '<?xml version="1.0"?><doc xmlns="http://www.w3.org/1999/xhtml"><p>plain</p></doc>'
    const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(xml, 'utf16le')])
    for (const blob of [new Blob([xml], { type: 'application/xml' }), new Blob([utf16])])
        assert.equal(await cleanMarkup(blob, 'application/xml'), blob)
})

// ---- SVG references ---------------------------------------------------------

// Elements as plain objects: children, and the element a <use> refers to.
const el = (name, kids = [], ref = null) => ({ name, kids, ref })
const GRAPH = { children: e => e.kids, target: e => e.ref }

// Groups of `fanout` uses of the group before, `levels` deep, and one use
// of the last shown: fanout ** levels copies of the first group.
const useBomb = (levels, fanout) => {
    const groups = [el('g0', [el('rect')])]
    for (let i = 1; i <= levels; i++)
        groups.push(el(`g${i}`, Array.from({ length: fanout }, () => el('use', [], groups[i - 1]))))
    return el('svg', [el('defs', groups), el('use', [], groups[levels])])
}

test('the copies SVG references build are counted from the graph, each element once', () => {
    let visits = 0
    const counted = { children: e => { visits++; return e.kids }, target: e => e.ref }
    const root = useBomb(9, 10)
    const { sizes, elements, cycles } = instantiatedSizes([root], counted)
    // Each level's group is 1 + 10 × (1 + the level below); the rect's
    // group is 2. What is built beyond the elements themselves:
    const groups = [2]
    for (let i = 1; i <= 9; i++) groups.push(1 + 10 * (1 + groups[i - 1]))
    // svg, defs, the groups (g0 with its rect, the others with ten uses)
    // and the use shown.
    const own = 1 + 1 + 2 + 9 * 11 + 1
    assert.equal(elements, own)
    const built = 1 + (1 + groups.reduce((a, b) => a + b)) + (1 + groups[9])
    assert.equal(sizes.get(root), built)
    assert.ok(built - own > 1e9)
    assert.equal(visits, own)
    assert.deepEqual(cycles, [])
})

test('references that lead back into themselves build nothing and are named', () => {
    const cases = [
        // name, make() => [root, the uses expected in the cycle], the size of the root
        ['a use of its own group', () => {
            const u = el('use')
            const g = el('g', [u])
            u.ref = g
            return [el('svg', [g]), [u], 3]
        }],
        ['two groups using each other', () => {
            const u1 = el('use')
            const u2 = el('use')
            const g1 = el('g1', [u1])
            const g2 = el('g2', [u2], null)
            u1.ref = g2
            u2.ref = g1
            // g1 (2) + g2 built inside u1 (2), g2 itself (2 + g1 built inside u2: 2)
            return [el('svg', [g1, g2]), [u2], 1 + 4 + 2]
        }],
        ['a use of the root', () => {
            const u = el('use')
            const root = el('svg', [el('g', [u])])
            u.ref = root
            return [root, [u], 3]
        }],
    ]
    for (const [name, make] of cases) {
        const [root, inCycle, size] = make()
        const { sizes, cycles } = instantiatedSizes([root], GRAPH)
        assert.deepEqual(cycles, inCycle, name)
        assert.equal(sizes.get(root), size, name)
    }
})

test('figures that reuse symbols stay far below the bound on copies', () => {
    // A page of text set from 60 glyph symbols, 5000 uses of them.
    const glyphs = Array.from({ length: 60 }, (_, i) => el(`glyph${i}`, [el('path')]))
    const uses = Array.from({ length: 5000 }, (_, i) => el('use', [], glyphs[i % 60]))
    const root = el('svg', [el('defs', glyphs), el('g', uses)])
    const { sizes, elements } = instantiatedSizes([root], GRAPH)
    assert.equal(sizes.get(root) - elements, 5000 * 2)
    assert.ok(sizes.get(root) - elements < USE_INSTANCES)
})

// ---- what the engine decodes -----------------------------------------------

const pngChunk = (kind, body) => {
    const out = Buffer.alloc(12 + body.length)
    out.writeUInt32BE(body.length)
    out.write(kind, 4, 'latin1')
    body.copy(out, 8)
    out.writeUInt32BE(crc32(Buffer.concat([Buffer.from(kind, 'latin1'), body])), 8 + body.length)
    return out
}
// A PNG whose IHDR says width × height over one row of data.
const lyingPNG = (width, height) => {
    const ihdr = Buffer.alloc(13)
    ihdr.writeUInt32BE(width)
    ihdr.writeUInt32BE(height, 4)
    ihdr.set([8, 0, 0, 0, 0], 8)
    return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), pngChunk('IHDR', ihdr),
        pngChunk('IDAT', deflateSync(Buffer.alloc(width + 1))), pngChunk('IEND', Buffer.alloc(0))])
}
// A WOFF header and directory whose one table claims `claim` bytes.
const woffClaiming = claim => {
    const b = Buffer.alloc(44 + 20 + 8)
    b.write('wOFF', 0, 'latin1')
    b.writeUInt32BE(b.length, 8)
    b.writeUInt16BE(1, 12)
    b.writeUInt32BE(claim, 16)
    b.write('glyf', 44, 'latin1')
    b.writeUInt32BE(64, 48)
    b.writeUInt32BE(8, 52)
    b.writeUInt32BE(claim, 56)
    return b
}
const b64 = (type, bytes) => `data:${type};base64,${bytes.toString('base64')}`
const BOMB_PNG = b64('image/png', lyingPNG(20000, 20000))
const SMALL_PNG = b64('image/png', lyingPNG(4, 4))
const BOMB_WOFF = b64('font/woff', woffClaiming(2 ** 31))
const pct = bytes => 'data:image/png,' + Array.from(bytes, c => '%' + c.toString(16).padStart(2, '0')).join('')

// Inline pictures and fonts past their budgets make the document be
// parsed, however they are written.
const INLINE_BOMBS = [
    ['a picture of 20000 × 20000 pixels', `<img src="${BOMB_PNG}"/>`],
    ['the same with a line break in its Base64', `<img src="${BOMB_PNG.slice(0, 40)}\n${BOMB_PNG.slice(40)}"/>`],
    ['the same in a style attribute', `<p style="background: url(&quot;${BOMB_PNG}&quot;)">x</p>`],
    ['the same in percent escapes', `<img src="${pct(lyingPNG(20000, 20000))}"/>`],
    ['the same as an SVG mask', `<svg><rect mask="url(${BOMB_PNG})"/></svg>`],
    ['a font claiming 2 GiB', `<style>@font-face { src: url(${BOMB_WOFF}) }</style>`],
    ['a data: URL spelled with CSS escapes', '<style>p { background: url(d\\61ta:image/png;base64,AAAA) }</style>'],
    ['the same in a presentation attribute', '<svg><rect mask="url(d\\61ta:image/png;base64,AAAA)"/></svg>'],
    ['small pictures that fill the section together',
        `<img src="${b64('image/png', lyingPNG(8000, 5000))}"/>`.repeat(4)],
    ['an SVG reference', '<svg><use href="#a"/></svg>'],
    ['a language tag too long to be one', `<p xml:lang="en${'-abcdefgh'.repeat(8)}">x</p>`],
]

for (const [name, markup] of INLINE_BOMBS) {
    test(`the quick check parses ${name}`, () => {
        for (const type of TYPES) assert.ok(needsWork(markup, type), type)
    })
}

test('the quick check leaves small inline pictures, and text about data, unparsed', () => {
    for (const markup of [`<img src="${SMALL_PNG}"/>`, `<p style='background: url(${SMALL_PNG})'>x</p>`,
        `<p>Their metadata:image/png;base64,${BOMB_PNG.slice(22)} is text.</p>`, `<p xml:lang="en${'-abcdefgh'.repeat(6)}">x</p>`])
        for (const type of TYPES) assert.equal(needsWork(markup, type), false, markup)
})

const PLACEHOLDER = /^data:image\/svg\+xml;base64,/

const STYLE_SHEETS = [
    // name, CSS, what each data: URL becomes (in order): 'same', 'picture' or 'nothing'; null: the sheet goes
    ['no data: at all', 'p { color: red } p::before { content: "\\201C" }', []],
    ['a small picture', `p { background: url(${SMALL_PNG}) }`, ['same']],
    ['a picture of 20000 × 20000', `p { background: url("${BOMB_PNG}") }`, ['picture']],
    ['a font claiming 2 GiB', `@font-face { font-family: x; src: url('${BOMB_WOFF}') format("woff") }`, ['nothing']],
    ['a picture behind CSS escapes in its Base64', `p { background: url("${BOMB_PNG.replace('iVBOR', '\\69VBOR')}") }`,
        ['picture']],
    ['a small picture and a large one in one custom property',
        `:root { --a: url(${SMALL_PNG}), url(${BOMB_PNG}) }`, ['same', 'picture']],
    ['a style sheet inside a data: URL that holds a picture too large',
        `@import url(${b64('text/css', Buffer.from(`p { background: url(${BOMB_PNG}) }`))});`, ['css']],
    ['an SVG image far too large', 'p { background: url("data:image/svg+xml,%3Csvg width=\'20000\' height=\'20000\'/%3E") }',
        ['picture']],
    ['a data: URL spelled with escapes', 'p { background: url(d\\61ta:image/png;base64,AAAA) }', null],
]

for (const [name, css, expected] of STYLE_SHEETS) {
    test(`boundCSS: ${name}`, () => {
        const out = boundCSS(css)
        if (expected === null) return assert.equal(out, '')
        if (expected.every(e => e === 'same')) return assert.equal(out, css)
        const urls = Array.from(out.matchAll(/data:[^)"'\s]*/g), m => m[0])
        assert.equal(urls.length, expected.length, out)
        for (const [i, kind] of expected.entries()) {
            if (kind === 'picture') assert.match(urls[i], PLACEHOLDER)
            else if (kind === 'nothing') assert.equal(urls[i], NO_FONT_URL)
            else if (kind === 'css') assert.match(urls[i], /^data:text\/css;base64,/)
            else assert.ok(css.includes(urls[i]))
        }
    })
}

test('pictures past the section\'s budget together are withheld from the one that passes it', () => {
    const picture = b64('image/png', lyingPNG(8000, 5000))
    const css = Array.from({ length: 4 }, (_, i) => `.p${i} { background: url(${picture}) }`).join('\n')
    const kept = Array.from(boundCSS(css).matchAll(/url\((data:[^)]*)\)/g), m => m[1] === picture)
    assert.deepEqual(kept, [true, true, true, false])
})

test('boundDataURL leaves what it cannot read to fail as it would', () => {
    for (const url of ['data:image/png;base64,***', 'data:image/png', 'data:,', SMALL_PNG])
        assert.equal(boundDataURL(url), url)
    assert.equal(cssUnescape('d\\61 ta:\\\nx\\"'), 'data:x"')
})
