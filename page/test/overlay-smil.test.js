// SPDX-License-Identifier: MIT
// Media overlay documents read into fragments: clock values, the order of
// nested seq and par, what is skipped and escaped, and the bounds on a
// hostile document. The engine's XML parser is not in Node: the documents
// are built as element trees with the few DOM members the reader uses.

import test from 'node:test'
import assert from 'node:assert/strict'
import {
    parseClock, readOverlay, stepFrom, escapeFrom, continues, resolvePath, SMIL_NS, OPS_NS, OverlayError,
} from '../src/speech/smil.js'

test('SMIL clock values in every syntax', () => {
    const cases = [
        ['12.5s', 12.5], ['500ms', 0.5], ['1:02.5', 62.5], ['01:02.5', 62.5], ['0:01:02.500', 62.5],
        ['2h', 7200], ['3min', 180], ['7', 7], ['7.25', 7.25], ['.5s', 0.5], [' 4s ', 4],
        ['1:00:00', 3600], ['12:34:56.789', 45296.789], ['npt=3.5s', 3.5], ['0:00:00', 0],
        ['', null], ['abc', null], ['1:60', null], ['-3s', null], ['5 s', null], ['1::2', null],
        [null, null], ['5sec', null],
    ]
    for (const [text, want] of cases) {
        const got = parseClock(text)
        if (want == null) assert.equal(got, null, `${text}`)
        else assert.ok(Math.abs(got - want) < 1e-9, `${text}: ${got} ≠ ${want}`)
    }
})

// An element tree: [name, attributes, ...children]; `epub:type` goes in the
// OPS namespace.
const tree = ([name, attrs = {}, ...kids]) => {
    const el = {
        localName: name,
        namespaceURI: SMIL_NS,
        children: kids.map(tree),
        getAttribute: n => attrs[n] ?? null,
        getAttributeNS: (ns, n) => (ns === OPS_NS ? attrs[`epub:${n}`] : null) ?? null,
    }
    return el
}
const doc = body => ({ documentElement: tree(['smil', {}, body]) })
const par = (text, audio, begin, end, attrs = {}) =>
    ['par', attrs, ['text', { src: text }], ['audio', { src: audio, clipBegin: begin, clipEnd: end }]]

const BOOK = doc(['body', {},
    par('../text/c1.xhtml#h1', '../audio/c1.wav', '0s', '1.2s'),
    ['seq', { 'epub:type': 'table' },
        ['seq', { 'epub:type': 'table-row' },
            par('../text/c1.xhtml#r1a', '../audio/c1.wav', '1.2s', '2s'),
            par('../text/c1.xhtml#r1b', '../audio/c1.wav', '2s', '2.5s')],
        ['seq', { 'epub:type': 'table-row' },
            par('../text/c1.xhtml#r2a', '../audio/c1.wav', '0:00:02.5', '0:00:03')]],
    par('../text/c1.xhtml#pg7', '../audio/c1.wav', '3s', '3.4s', { 'epub:type': 'pagebreak' }),
    ['seq', { 'epub:type': 'footnote' },
        par('../text/c1.xhtml#fn1', '../audio/fn.wav', '0', '800ms')],
    par('../text/c1.xhtml#p2', '../audio/c1.wav', '4s', '5s'),
    par('../text/c1.xhtml#p3', '../audio/c1.wav', '5s', '4s'),
    par('../text/c1.xhtml#p4', '../audio/c1.wav', '6s'),
])

test('fragments in playing order, with their clips and what they lie in', () => {
    const { fragments } = readOverlay(BOOK, 'OEBPS/smil/c1.smil')
    assert.deepEqual(fragments.map(f => [f.text, f.id, f.audio, f.begin, f.end, f.skip.join(), f.escape.length]), [
        ['OEBPS/text/c1.xhtml', 'h1', 'OEBPS/audio/c1.wav', 0, 1.2, '', 0],
        ['OEBPS/text/c1.xhtml', 'r1a', 'OEBPS/audio/c1.wav', 1.2, 2, '', 2],
        ['OEBPS/text/c1.xhtml', 'r1b', 'OEBPS/audio/c1.wav', 2, 2.5, '', 2],
        ['OEBPS/text/c1.xhtml', 'r2a', 'OEBPS/audio/c1.wav', 2.5, 3, '', 2],
        ['OEBPS/text/c1.xhtml', 'pg7', 'OEBPS/audio/c1.wav', 3, 3.4, 'pagebreak', 0],
        ['OEBPS/text/c1.xhtml', 'fn1', 'OEBPS/audio/fn.wav', 0, 0.8, 'note', 0],
        ['OEBPS/text/c1.xhtml', 'p2', 'OEBPS/audio/c1.wav', 4, 5, '', 0],
        // An end before its beginning is no end: played to the file's end.
        ['OEBPS/text/c1.xhtml', 'p3', 'OEBPS/audio/c1.wav', 5, null, '', 0],
        ['OEBPS/text/c1.xhtml', 'p4', 'OEBPS/audio/c1.wav', 6, null, '', 0],
    ])
})

test('skipping and escaping follow the reader’s choice', () => {
    const { fragments } = readOverlay(BOOK, 'OEBPS/smil/c1.smil')
    const ids = js => js.map(j => j < 0 ? null : fragments[j].id)
    const walk = skip => {
        const out = []
        for (let j = stepFrom(fragments, -1, skip); j >= 0; j = stepFrom(fragments, j, skip)) out.push(j)
        return ids(out)
    }
    assert.deepEqual(walk(new Set(['pagebreak', 'note'])), ['h1', 'r1a', 'r1b', 'r2a', 'p2', 'p3', 'p4'])
    assert.deepEqual(walk(new Set()), ['h1', 'r1a', 'r1b', 'r2a', 'pg7', 'fn1', 'p2', 'p3', 'p4'])
    assert.deepEqual(walk(new Set(['note'])), ['h1', 'r1a', 'r1b', 'r2a', 'pg7', 'p2', 'p3', 'p4'])
    // Backwards from p2 with page numbers skipped.
    assert.deepEqual(ids([stepFrom(fragments, 6, new Set(['pagebreak', 'note']), -1)]), ['r2a'])
    // Escaping the table from any of its cells lands after the whole table.
    for (const j of [1, 2, 3]) assert.deepEqual(ids([escapeFrom(fragments, j, new Set(['pagebreak']))]), ['fn1'])
    // Outside any escapable structure: the next fragment.
    assert.deepEqual(ids([escapeFrom(fragments, 0, new Set())]), ['r1a'])
    // Clips that meet play through; a gap, another file or an open end is sought.
    assert.equal(continues(fragments[1], fragments[2]), true)
    assert.equal(continues(fragments[4], fragments[6]), false)
    assert.equal(continues(fragments[4], fragments[5]), false)
    assert.equal(continues(fragments[7], fragments[8]), false)
})

test('hostile overlays are refused, references out of the book dropped', () => {
    let deep = par('t.xhtml#a', 'a.wav', '0', '1')
    for (let i = 0; i < 100; i++) deep = ['seq', {}, deep]
    assert.throws(() => readOverlay(doc(['body', {}, deep]), 's.smil'), OverlayError)
    const many = doc(['body', {}, ...Array.from({ length: 30 }, (_, i) => par(`t.xhtml#p${i}`, 'a.wav', `${i}`, `${i + 1}`))])
    assert.throws(() => readOverlay(many, 's.smil', { fragments: 20, depth: 64 }), /more than 20/)
    assert.equal(readOverlay(many, 's.smil').fragments.length, 30)
    assert.throws(() => readOverlay({ documentElement: tree(['html', {}]) }, 's.smil'), OverlayError)
    const out = readOverlay(doc(['body', {},
        par('http://example.com/t.xhtml#a', 'a.wav', '0', '1'),
        par('t.xhtml#b', 'https://example.com/a.mp3', '0', '1')]), 'OEBPS/s.smil').fragments
    assert.deepEqual(out.map(f => [f.id, f.audio]), [['b', null]])
    // Paths as the archive names them: escapes decoded, dot segments gone.
    assert.deepEqual(resolvePath('../Text/ch%201.xhtml#p%C3%A9', 'OEBPS/Audio/x.smil'),
        { path: 'OEBPS/Text/ch 1.xhtml', fragment: 'pé' })
    assert.deepEqual(resolvePath('../../../../etc/passwd', 'OEBPS/x.smil'), { path: 'etc/passwd', fragment: '' })
})
