// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { findMatches, findSpans, foldQuery, foldText, makeExcerpt } from '../src/search/search-match.js'
import { SectionMatcher } from '../src/search/section-matcher.js'

// The original text each match covers, read back through its offsets: what
// a highlight would cover.
const covered = (strs, query, breaks) => findMatches(strs, query, { breaks }).map(m => {
    if (m.startIndex === m.endIndex) return strs[m.startIndex].slice(m.startOffset, m.endOffset)
    return strs[m.startIndex].slice(m.startOffset)
        + strs.slice(m.startIndex + 1, m.endIndex).join('')
        + strs[m.endIndex].slice(0, m.endOffset)
})

const CASES = [
    // name, text nodes (a string is one node), query, what the matches cover
    ['Latin case', 'Café au lait, CAFÉ noir', 'café', ['Café', 'CAFÉ']],
    ['Latin accents ignored', 'Café au lait', 'cafe', ['Café']],
    ['a query with accents finds plain letters', 'cafe', 'CAFÉ', ['cafe']],
    ['a decomposed accent is covered with its letter', 'cafe\u0301!', 'cafe', ['cafe\u0301']],
    ['several accents on one letter', 'Việt Nam', 'viet', ['Việt']],
    ['stroke letters and sharp s', 'Łódź, straße, Ørsted', 'lodz', ['Łódź']],
    ['sharp s is ss', 'die Straße', 'STRASSE', ['Straße']],
    ['ss inside one ß is one place', 'ß', 's', ['ß']],
    ['dotted capital I', 'İstanbul', 'istanbul', ['İstanbul']],
    ['Greek final sigma', 'ΟΔΟΣ οδος', 'οδοσ', ['ΟΔΟΣ', 'οδος']],
    ['full-width Latin', 'ＡＢＣ and abc', 'abc', ['ＡＢＣ', 'abc']],
    ['a full-width query', 'ABC', 'ＡＢＣ', ['ABC']],
    ['full-width digits', '第１２章', '12', ['１２']],
    ['Latin ligature', 'ﬁnal', 'final', ['ﬁnal']],
    ['half-width katakana', 'ｶﾀｶﾅで書く', 'カタカナ', ['ｶﾀｶﾅ']],
    ['half-width voiced kana', 'ｶﾞｲﾄﾞ', 'ガイド', ['ｶﾞｲﾄﾞ']],
    ['half-width semi-voiced kana', 'ﾊﾟﾝ', 'パン', ['ﾊﾟﾝ']],
    ['a half-width query', 'ガイド', 'ｶﾞｲﾄﾞ', ['ガイド']],
    ['half-width long vowel mark', 'ｺｰﾋｰ', 'コーヒー', ['ｺｰﾋｰ']],
    ['hiragana is not katakana', 'カタカナ', 'かたかな', []],
    ['voicing is kept', 'がか', 'か', ['か']],
    ['small kana are kept', 'ァア', 'ア', ['ア']],
    ['decomposed kana compose', 'か\u3099', 'が', ['か\u3099']],
    ['other compatibility forms are kept', '① ㍻', '1', []],
    ['Arabic marks are kept', 'كَتَبَ', 'كَتَبَ', ['كَتَبَ']],
    ['white space runs are one space', 'a  \n\t b', 'a b', ['a  \n\t b']],
    ['an ideographic space is a space', 'a\u3000b', 'a b', ['a\u3000b']],
    ['a line break between kanji is no space', '吾輩は\n猫である', '吾輩は猫', ['吾輩は\n猫']],
    ['a line break between words is a space', 'two\nwords', 'two words', ['two\nwords']],
    ['soft hyphens are not there', 'hy\u00adphen', 'hyphen', ['hy\u00adphen']],
    ['zero-width space', '本\u200b文', '本文', ['本\u200b文']],
    ['across text nodes', ['ca', 'f', 'é!'], 'CAFE', ['café']],
    ['matches do not overlap', 'aaaa', 'aa', ['aa', 'aa']],
    ['a white-space-only query finds nothing', 'a b', '  ', []],
    ['emoji keep their surrogate pairs', 'x😀y😀', '😀y', ['😀y']],
]

for (const [name, text, query, expected] of CASES) {
    test(`findMatches: ${name}`, () => {
        const strs = Array.isArray(text) ? text : [text]
        assert.deepEqual(covered(strs, query), expected)
    })
}

test('findMatches: no match runs across a block boundary', () => {
    const strs = ['the end', 'Next part', 'end next']
    assert.deepEqual(covered(strs, 'end next', [false, true, false]), ['end next'])
    assert.deepEqual(covered(strs, 'endnext', [false, true, false]), [])
})

test('findMatches: ranges start in the node of their first character and end in that of their last', () => {
    const [m] = findMatches(['ab', '', 'cd', 'ef'], 'cd')
    assert.deepEqual(m, { startIndex: 2, startOffset: 0, endIndex: 2, endOffset: 2 })
})

test('foldQuery: what a query is matched as', () => {
    assert.equal(foldQuery('  ＣＡＦÉ  Crème '), 'cafe creme')
    assert.equal(foldQuery('ｶﾞｲﾄﾞ'), 'ガイド')
})

test('makeExcerpt: the words around a match, from its own block', () => {
    const strs = ['Before. ', 'A quiet ', 'lantern', ' burned.', 'After.']
    const [m] = findMatches(strs, 'lantern', { breaks: [false, true, false, false, true] })
    assert.deepEqual(makeExcerpt(strs, m, [false, true, false, false, true]),
        { pre: 'A quiet ', match: 'lantern', post: ' burned.' })
    const long = `${'word '.repeat(30)}lantern${' more'.repeat(30)}`
    const excerpt = makeExcerpt([long], findMatches([long], 'lantern')[0])
    assert.match(excerpt.pre, /^…/)
    assert.match(excerpt.post, /…$/)
})

// Runs of plain text are folded a run at a time and mapped back by pieces;
// character by character is the reference. Text made of pieces where the
// two could part: runs broken by every kind of character that ends one,
// marks after a run's last letter, half-width sound marks after ASCII and
// kana, spaces and line breaks between wide and narrow text.
const PIECES = ['the', 'Whale', ' ', '  ', '\n', 'ab', 'x', 'e\u0301', '\u0301', 'ﾞ', 'ｶ', 'ﾟ', 'か', 'か\u3099',
    'ー', 'カタカナー', 'ーかな', '・', '吾輩は', '猫', 'ß', 'ﬁ', 'Ａ', '\u00ad', '😀', 'İ', 'ΟΔΟΣ', '。', '\t', 'q.', '\u3000']

test('foldText: folding a run at a time gives what folding each character does', () => {
    let seed = 7
    const random = n => (seed = (seed * 1103515245 + 12345) % 2147483648) % n
    for (let round = 0; round < 300; round++) {
        const strs = Array.from({ length: 1 + random(4) }, () =>
            Array.from({ length: random(12) }, () => PIECES[random(PIECES.length)]).join(''))
        const breaks = strs.map(() => random(3) === 0)
        const quick = foldText(strs, breaks)
        const plain = foldText(strs, breaks, { quick: false })
        const where = JSON.stringify({ strs, breaks })
        assert.equal(quick.text, plain.text, where)
        for (let u = 0; u < plain.text.length; u++) {
            assert.equal(quick.startOf(u), plain.startOf(u), `${where} unit ${u}`)
            assert.equal(quick.endOf(u), plain.endOf(u), `${where} unit ${u}`)
        }
    }
})

test('SectionMatcher: the kept text of a section, sent as the worker gets it, matched as the text nodes are', () => {
    const strs = ['Der ', 'Wal', 'fisch. ', 'STRASSE und Straße', 'ｶﾞｲ', 'ﾄﾞ', 'ガイド']
    const breaks = [false, false, false, true, false, false, true]
    const matcher = new SectionMatcher()
    matcher.add(3, { text: strs.join(''), lengths: Int32Array.from(strs, s => s.length),
        breaks: Uint8Array.from(breaks, b => b ? 1 : 0) })
    for (const query of ['walfisch', 'strasse', 'ガイド', 'nothing']) {
        assert.deepEqual([...matcher.scan(3, query)], [...findSpans(strs, query, { breaks })], query)
    }
    assert.deepEqual([...matcher.scan(4, 'wal')], [], 'a section never sent')
})
