// SPDX-License-Identifier: MIT
// Which voice reads a language, and how text is cut for the host. Sound
// itself is tested in the engine (tests/page/test_voices.py).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { voiceFor, piecesOf, quickStart, canonicalLang, normalizeLang, speechCost, MAX_PIECE } from '../src/speech/voices.js'

const voice = (id, lang, engine = 'host') => ({ id, lang, name: id, engine })
const VOICES = [
    voice('engine:kal', 'en-US', 'engine'),
    voice('engine:slt', 'en-US', 'engine'),
    voice('host:espeak-gmw-en', 'en-GB'),
    voice('host:espeak-gmw-en-029', 'en-029'),
    voice('host:jtalk-mei', 'ja'),
    voice('host:espeak-roa-fr-BE', 'fr-BE'),
    voice('host:espeak-roa-fr', 'fr-FR'),
    voice('host:espeak-sit-cmn', 'cmn'),
    voice('host:espeak-zh-yue', 'yue'),
    voice('host:espeak-pt', 'pt-PT'),
    voice('host:espeak-pt-BR', 'pt-BR'),
]

test('voiceFor: the exact tag, then the bare language, then its own country, never another language', () => {
    const cases = [
        ['en-US', null, 'engine:kal'],
        ['en-us', null, 'engine:kal'],
        ['en_GB', null, 'host:espeak-gmw-en'],
        ['en', null, 'engine:kal'],
        ['en-AU', null, 'engine:kal'],
        ['ja', null, 'host:jtalk-mei'],
        ['ja-JP', null, 'host:jtalk-mei'],
        ['JA-jp', null, 'host:jtalk-mei'],
        ['fr', null, 'host:espeak-roa-fr'],
        ['fr-CA', null, 'host:espeak-roa-fr'],
        ['fr-BE', null, 'host:espeak-roa-fr-BE'],
        ['pt', null, 'host:espeak-pt'],
        ['pt-BR', null, 'host:espeak-pt-BR'],
        // The reader's choice, when it speaks the language.
        ['en-US', 'engine:slt', 'engine:slt'],
        ['en', 'host:espeak-gmw-en', 'host:espeak-gmw-en'],
        ['en', 'host:jtalk-mei', 'engine:kal'],
        ['en', 'no-such-voice', 'engine:kal'],
        // No voice rather than one of another language.
        ['de', null, null],
        ['ko', null, null],
        ['zh', null, 'host:espeak-sit-cmn'],
        ['zh-Hans-CN', null, 'host:espeak-sit-cmn'],
        ['zh-TW', null, 'host:espeak-sit-cmn'],
        ['zh-HK', null, 'host:espeak-zh-yue'],
        ['yue', null, 'host:espeak-zh-yue'],
        ['no', null, null],
        ['', null, null],
        [null, null, null],
    ]
    for (const [lang, preferred, want] of cases)
        assert.equal(voiceFor(VOICES, lang, preferred)?.id ?? null, want, `${lang} ${preferred}`)
    assert.equal(voiceFor([], 'en'), null)
    assert.equal(voiceFor(null, 'en'), null)
})

test('language tags are compared loosely and shown as BCP 47 writes them', () => {
    assert.equal(normalizeLang(' en_US '), 'en-us')
    assert.equal(canonicalLang('en_us'), 'en-US')
    assert.equal(canonicalLang('zh-hant-tw'), 'zh-Hant-TW')
    assert.equal(canonicalLang('JA'), 'ja')
    // Not a tag: kept as given rather than thrown.
    assert.equal(canonicalLang('not a tag'), 'not a tag')
})

test('piecesOf: text the host takes whole, cut after a sentence, clause or space, never inside a character', () => {
    assert.deepEqual(piecesOf('短い文。'), ['短い文。'])
    assert.deepEqual(piecesOf(''), [''])
    const cases = [
        // Japanese sentences: cut after the last 。 that fits.
        ['今日は晴れです。'.repeat(60), 100],
        // A Japanese run with no mark at all: cut between characters.
        ['あ'.repeat(500), 100],
        // Astral characters are never split into halves.
        ['😀'.repeat(300), 50],
        ['word '.repeat(400), 90],
        ['a, b; c: d. '.repeat(200), 64],
    ]
    for (const [text, bytes] of cases) {
        const most = { widened: bytes, units: Infinity }
        const pieces = piecesOf(text, most)
        assert.equal(pieces.join(''), text)
        assert.ok(pieces.length > 1)
        for (const piece of pieces) {
            const { widened } = speechCost(piece)
            assert.ok(widened <= bytes, `${widened} > ${bytes}`)
            assert.ok(piece.length > 0)
            assert.equal(piece, piece.toWellFormed())
        }
    }
    const japanese = piecesOf('今日は晴れです。'.repeat(60), { widened: 100, units: Infinity })
    for (const piece of japanese.slice(0, -1)) assert.ok(piece.endsWith('。'), piece)
    const words = piecesOf('word '.repeat(400), { widened: 90, units: Infinity })
    for (const piece of words.slice(0, -1)) assert.ok(piece.endsWith(' '), piece)
})

test('piecesOf: what the host takes, counted as a synthesizer widens and spends it', () => {
    // [text, most ASCII letters a piece may hold]
    const cases = [
        // Letters are four units each: 60 to a piece, not the 150 their
        // widened bytes would allow.
        ['A'.repeat(400), 60],
        ['1234567890'.repeat(40), 60],
        // Punctuation widens to three bytes but costs little: 150 to a piece.
        ['('.repeat(400), 0],
        ['あ' + 'x'.repeat(10000), 60],
        ['今日は' + 'word '.repeat(300) + 'です。', 60],
    ]
    for (const [text, letters] of cases) {
        const pieces = piecesOf(text)
        assert.equal(pieces.join(''), text)
        for (const piece of pieces) {
            const cost = speechCost(piece)
            assert.ok(cost.widened <= MAX_PIECE.widened && cost.units <= MAX_PIECE.units, JSON.stringify(cost))
            assert.ok((piece.match(/[A-Za-z0-9]/g) ?? []).length <= letters)
        }
    }
    assert.deepEqual(speechCost('aあ('), { widened: 9, units: 6 })
    assert.deepEqual(speechCost('😀é'), { widened: 6, units: 2 })
})

test('quickStart: a long sentence\'s first clause is a piece of its own, a short one stays whole', () => {
    const long = '灯台守は嵐が来る前に、もう一度長い階段を上って灯りを確かめた。'
    const cases = [
        [[long], ['灯台守は嵐が来る前に、', 'もう一度長い階段を上って灯りを確かめた。']],
        [[long, '次。'], ['灯台守は嵐が来る前に、', 'もう一度長い階段を上って灯りを確かめた。', '次。']],
        [['短い文、です。'], ['短い文、です。']],
        // No clause mark early enough: as it was.
        [['あ'.repeat(60) + '、い'], ['あ'.repeat(60) + '、い']],
        // A mark in the first few characters makes no piece worth the cut.
        [['はい、' + 'う'.repeat(50)], ['はい、' + 'う'.repeat(50)]],
        [['The keeper climbed the stairs, once more, before the storm came in.'],
            ['The keeper climbed the stairs,', ' once more, before the storm came in.']],
        [[''], ['']],
        [[], []],
    ]
    for (const [pieces, want] of cases) {
        assert.deepEqual(quickStart(pieces), want)
        assert.equal(quickStart(pieces).join(''), pieces.join(''))
    }
})
