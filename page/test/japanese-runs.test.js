// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { findRuns, emphasisMark, emphasisSide } from '../src/writing/japanese-runs.js'

// Each run as the text it covers and its tokens, and the runs inside it.
const runs = (text, opts) => findRuns(text, opts).map(r => `${text.slice(r.start, r.end)}:${r.kinds.join(' ')}`
    + (r.inner ? `[${r.inner.map(i => `${text.slice(r.start + i.start, r.start + i.end)}:${i.kinds.join(' ')}`)}]` : ''))

test('runs of a vertical line', () => {
    const cases = [
        // Western words are shifted, and spaced where kana or kanji touch them.
        ['これはHTMLの本', ['HTML:latin shift v before after']],
        ['これは HTML の本', ['HTML:latin shift v']],
        // One or two digits, and !? in ones and twos, upright; three stay sideways.
        ['第12章と1月5日', ['12:tcy', '1:tcy', '5:tcy']],
        ['2024年に100人', ['2024:latin shift v after', '100:latin shift v before after']],
        ['本当!?そうだ!!', ['!?:tcy', '!!:tcy']],
        // Digits in a Western phrase or a number with a point are not combined.
        ['Chapter 12 です', ['Chapter 12:latin shift v']],
        ['第1.5章', ['1.5:latin shift v before after']],
        ['12', ['12:tcy']],
        // Consecutive punctuation: the first of each pair half an em
        // shorter, kept on one line with the mark after it.
        ['「はい。」「いいえ。」', ['。」「:keep[。:trim v,」:trim v]', '。」:keep[。:trim v]']],
        ['「「引用」」', ['「「:keep[「:trim v]', '」」:keep[」:trim v]']],
        ['そう、「何」', ['、「:keep[、:trim v]']],
        ['彼は――そう', ['――:dash v']],
        ['葛\u{E0100}飾区', ['\u{E0100}:ivs']],
        // Quotation marks kept with the Japanese text they quote.
        ['彼は“本”と', ['“本”:keep']],
        ['彼は“日本”と', ['“日:keep', '本”:keep']],
    ]
    for (const [text, want] of cases) assert.deepEqual(runs(text, { vertical: true, tcy: true }), want, text)
})

test('runs of a horizontal line, and upright digits left to the book', () => {
    assert.deepEqual(runs('これはHTMLの本', { vertical: false }), ['HTML:latin before after'])
    // Nothing to wrap when no space is needed.
    assert.deepEqual(runs('これは HTML の本', { vertical: false }), [])
    assert.deepEqual(runs('第12章', { vertical: false }), ['12:latin before after'])
    // Horizontal lines take the font's half-width forms: a closing mark
    // gives up the space after it, an opening bracket the space before.
    assert.deepEqual(runs('「はい。」「いいえ」', { vertical: false }), ['。:trim', '」:trim'])
    // Korean writes its particles straight after a Western word.
    assert.deepEqual(runs('HTML은 좋다', { vertical: false }), [])
    assert.deepEqual(runs('中文HTML格式', { vertical: false }), ['HTML:latin before after'])
    assert.deepEqual(runs('「「引用」」', { vertical: false }), ['「:trim', '」:trim'])
    assert.deepEqual(runs('第12章', { vertical: true, tcy: false }), ['12:latin shift v before after'])
})

test('emphasis marks and their side', () => {
    const cases = [
        ['filled sesame', '﹅'], ['sesame', '﹅'], ['open sesame', '﹆'], ['filled circle', '●'],
        ['open dot', '◦'], ['filled', '●'], ['"★"', '★'], ['none', null], ['', null],
    ]
    for (const [style, mark] of cases) assert.equal(emphasisMark(style), mark, style)
    assert.equal(emphasisSide('over right', true), 'right')
    assert.equal(emphasisSide('over left', true), 'left')
    assert.equal(emphasisSide('over right', false), 'over')
    assert.equal(emphasisSide('under right', false), 'under')
})
