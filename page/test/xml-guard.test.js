// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { guardXML, ENTITY_LIMITS } from '../src/book/xml-guard.js'
import { XmlEntityError } from '../src/book/book-errors.js'

const XML = '<?xml version="1.0" encoding="UTF-8"?>\n'
const doc = (subset, body, root = 'html') =>
    `${XML}<!DOCTYPE ${root}${subset == null ? '' : ` [${subset}]`}>\n<${root}>${body}</${root}>`

// Ten entities of ten references each: 3 × 10^9 characters from 1 KB.
const LAUGHS = '<!ENTITY lol "lol">' + Array.from({ length: 9 }, (_, i) =>
    `<!ENTITY lol${i + 1} "${`&lol${i || ''};`.repeat(10)}">`).join('')

const PASSES = [
    // name, text
    ['XHTML with the XHTML 1.1 doctype and an HTML entity it implies',
        `${XML}<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">\n`
        + '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>a&nbsp;b &amp; &#x3042;</p></body></html>'],
    ['the HTML5 doctype', `${XML}<!DOCTYPE html>\n<html><body><p>&lt;&gt;&quot;&apos;</p></body></html>`],
    ['no doctype', '<package xmlns="http://www.idpf.org/2007/opf"/>'],
    ['a style sheet', '@charset "utf-8"; p { margin: 0 } /* <!ENTITY a "b"> */'],
    ['the namespace entities of an Illustrator SVG',
        `${XML}<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [\n`
        + '\t<!ENTITY ns_extend "http://ns.adobe.com/Extensibility/1.0/">\n'
        + '\t<!ENTITY ns_ai "http://ns.adobe.com/AdobeIllustrator/10.0/">\n'
        + '\t<!ENTITY ns_svg "http://www.w3.org/2000/svg">\n]>\n'
        + '<svg xmlns:x="&ns_extend;" xmlns:i="&ns_ai;" xmlns="&ns_svg;"><g i:extraneous="self"/></svg>'],
    ['a character entity used thousands of times',
        doc('<!ENTITY mdash "&#8212;">', '<p>a&mdash;b</p>'.repeat(5000))],
    ['nested entities that stay small', doc('<!ENTITY a "x"><!ENTITY b "&a;&a;"><!ENTITY c "&b;&b;">', '&c;&c;')],
    ['a predefined entity declared as XML 1.0 declares it', doc('<!ENTITY lt "&#38;#60;">', '&lt;')],
    ['a declaration inside a comment or a literal does not count',
        doc('<!-- <!ENTITY % x SYSTEM "http://x"> %x; --><!ENTITY a "]> <!ENTITY b \'x\'>">', '&a;')],
    ['references inside CDATA, comments and instructions are no references',
        doc(`<!ENTITY big "${'x'.repeat(100000)}">`,
            `<![CDATA[${'&big;'.repeat(100)}]]><!-- ${'&big;'.repeat(100)} --><?pi ${'&big;'.repeat(100)}?>&big;`)],
    ['"<!ENTITY" as text in CDATA, without a subset', doc(null, '<![CDATA[<!DOCTYPE x [<!ENTITY a "&a;">]>]]>')],
    ['"<!ENTITY" in a comment before the doctype',
        `${XML}<!-- <!DOCTYPE x [<!ENTITY a "&a;">]> -->\n<!DOCTYPE html>\n<html/>`],
    ['a doctype with a subset that is not in the prolog (the parser refuses it)',
        '<html><!DOCTYPE x [<!ENTITY a "&a;">]>&a;</html>'],
    ['an external entity declared and never used', doc('<!ENTITY logo SYSTEM "logo.svg">', '<p/>')],
    ['element, attribute and notation declarations',
        doc('<!ELEMENT p (#PCDATA)><!ATTLIST p class CDATA "a &amp; b"><!NOTATION png SYSTEM "image/png">'
            + '<!ENTITY a "b">', '<p>&a;</p>')],
    ['an unterminated comment ends the references',
        doc('<!ENTITY a "x">', '&a;' + '<!-- '.repeat(20000) + '&a;'.repeat(10))],
]

for (const [name, text] of PASSES) {
    test(`guardXML lets through ${name}, unchanged`, () => {
        assert.equal(guardXML(text, 'OEBPS/t.xhtml'), text)
    })
}

const REFUSED = [
    // name, text, the reason in the message
    ['a billion laughs in XHTML', doc(LAUGHS, '<p>&lol9;</p>'), /実体「lol\d」は展開すると/],
    ['a billion laughs in a package document', doc(LAUGHS, '<metadata>&lol9;</metadata>', 'package'),
        /展開すると/],
    ['a billion laughs in the container, in an attribute', doc(LAUGHS, '<rootfiles a="&lol9;"/>', 'container'),
        /展開すると/],
    ['a billion laughs declared and not used', doc(LAUGHS, '<p/>'), /展開すると/],
    ['one long entity referenced many times', doc(`<!ENTITY a "${'a'.repeat(100000)}">`, '&a;'.repeat(100000)),
        /合わせて/],
    ['the same, in attribute values', doc(`<!ENTITY a "${'a'.repeat(100000)}">`, '<p title="&a;"/>'.repeat(20)),
        /合わせて/],
    ['an entity that refers to itself', doc('<!ENTITY a "x&a;">', '&a;'), /「a」が自分自身/],
    ['entities that refer to each other', doc('<!ENTITY a "&b;"><!ENTITY b "&c;"><!ENTITY c "&a;">', '&a;'),
        /自分自身/],
    ['a reference hidden in a character reference', doc('<!ENTITY a "&#38;a;">', '&a;'), /自分自身/],
    ['entities nested past the depth allowed', doc(Array.from({ length: 40 }, (_, i) =>
        `<!ENTITY e${i} "${i < 39 ? `&e${i + 1};` : 'x'}">`).join(''), '&e0;'), /入れ子/],
    ['an external entity used in the content', doc('<!ENTITY x SYSTEM "file:///etc/passwd">', '&x;'), /外部実体「x」/],
    ['an external entity used through another', doc('<!ENTITY x PUBLIC "-//x//EN" "http://example.com/x">'
        + '<!ENTITY y "&x;">', '<p/>'), /外部実体「x」/],
    ['a parameter entity', doc('<!ENTITY % p "<!ENTITY a \'b\'>"> %p;', '&a;'), /パラメーター実体「%p」/],
    ['a parameter entity reference alone', doc('<!ENTITY a "b"> %ext;', '&a;'), /パラメーター実体/],
    ['a parameter entity inside an entity value', doc('<!ENTITY a "%p;">', '&a;'), /パラメーター実体/],
    ['an entity in an attribute default, copied into every element',
        doc(`<!ENTITY a "${'a'.repeat(1000)}"><!ATTLIST p title CDATA "&a;">`, '<p/>'.repeat(10)), /既定値/],
    ['a subset that never ends', `${XML}<!DOCTYPE html [<!ENTITY a "b">\n`, /閉じていません/],
    ['a subset with markup the parser would not accept', doc('<!ENTITY a "b"><p>&a;</p>', '&a;'), /読み取れません/],
]

for (const [name, text, reason] of REFUSED) {
    test(`guardXML refuses ${name}`, () => {
        assert.throws(() => guardXML(text, 'OEBPS/t.xhtml'), e => e instanceof XmlEntityError
            && e.code === 'xml-entities' && e.message.startsWith('OEBPS/t.xhtml: ') && reason.test(e.message))
    })
}

test('guardXML takes its limits as given', () => {
    const text = doc('<!ENTITY a "0123456789">', '&a;'.repeat(10))
    assert.equal(guardXML(text, 'a.xhtml', { ...ENTITY_LIMITS, expansion: 100 }), text)
    assert.throws(() => guardXML(text, 'a.xhtml', { ...ENTITY_LIMITS, expansion: 99 }), XmlEntityError)
})
