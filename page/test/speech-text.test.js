// SPDX-License-Identifier: MIT
// What is said when reading aloud: sentences cut in each language's way,
// runs of one language said apart from the next, ruby said as its reading
// once, and every character said traced back to where it came from.

import test from 'node:test'
import assert from 'node:assert/strict'
import { splitSentences, sentencesOf } from '../src/speech/speech-text.js'

const cut = (text, lang) => splitSentences(text, lang).map(([s, e]) => text.slice(s, e).trim())

test('sentences end where each language ends them', () => {
    const cases = [
        // Japanese: at 。！？ and the closing brackets after them.
        ['ja', '「はい。」と言った。それから帰った。', ['「はい。」', 'と言った。', 'それから帰った。']],
        ['ja', '本当？！そうか。', ['本当？！', 'そうか。']],
        ['ja', '『終わり！』（了。）次へ', ['『終わり！』', '（了。）', '次へ']],
        ['ja-JP', '読点、だけの文', ['読点、だけの文']],
        ['ja', '「……」彼は黙った。', ['「……」彼は黙った。']],
        // Others: the language's own rules (Intl.Segmenter).
        ['en', 'The sun rose. Birds sang! Did they?', ['The sun rose.', 'Birds sang!', 'Did they?']],
        ['de', 'Es regnet. Wirklich? Ja.', ['Es regnet.', 'Wirklich?', 'Ja.']],
        ['zh', '你好。再见！', ['你好。', '再见！']],
        ['', 'No language. Still cut.', ['No language.', 'Still cut.']],
    ]
    for (const [lang, text, want] of cases) assert.deepEqual(cut(text, lang), want, `${lang}: ${text}`)
})

test('the sentences cover the text without gaps', () => {
    for (const [lang, text] of [['ja', '一つ。二つ！三つ'], ['en', 'One. Two!  Three']]) {
        const spans = splitSentences(text, lang)
        assert.equal(spans[0][0], 0)
        assert.equal(spans.at(-1)[1], text.length)
        for (let i = 1; i < spans.length; i++) assert.equal(spans[i][0], spans[i - 1][1])
    }
})

const node = name => ({ name })
const said = pieces => sentencesOf(pieces).map(s => [s.lang, s.text])

test('a block is said run by run of its languages, sentence by sentence', () => {
    const cases = [
        ['mixed languages',
            [{ text: 'He said ', lang: 'en' }, { text: 'bonjour', lang: 'fr' }, { text: ' and left. Then slept.', lang: 'en' }],
            [['en', 'He said'], ['fr', 'bonjour'], ['en', 'and left.'], ['en', 'Then slept.']]],
        ['spaces collapsed and trimmed',
            [{ text: '  A  line\n   broken. ', lang: 'en' }, { text: '\tNext\n', lang: 'en' }],
            [['en', 'A line broken.'], ['en', 'Next']]],
        ['nothing to say between scenes',
            [{ text: '＊　＊　＊', lang: 'ja' }, { text: '——', lang: 'ja' }],
            []],
        ['a tag differing only in case is one run',
            [{ text: 'One ', lang: 'en-GB' }, { text: 'sentence.', lang: 'en-gb' }],
            [['en-GB', 'One sentence.']]],
        ['ruby said as its reading, once',
            [{ text: 'これは', lang: 'ja' }, { text: 'わたくし', lang: 'ja', ruby: node('ruby') }, { text: 'の本です。', lang: 'ja' }],
            [['ja', 'これはわたくしの本です。']]],
    ]
    for (const [name, pieces, want] of cases) assert.deepEqual(said(pieces), want, name)
})

test('every character said is traced back to its piece', () => {
    const a = { text: '私は', lang: 'ja', node: node('a'), start: 0 }
    const ruby = { text: 'とうきょう', lang: 'ja', ruby: node('ruby') }
    const b = { text: 'に行く。\n  次の文。', lang: 'ja', node: node('b'), start: 3 }
    const [first, second] = sentencesOf([a, ruby, b])
    assert.equal(first.text, '私はとうきょうに行く。')
    assert.deepEqual(first.parts.map(p => [p.piece, p.from, p.to]), [[a, 0, 2], [ruby, 0, 5], [b, 0, 4]])
    // The reading's characters all lead to the ruby; the end to the stop.
    assert.equal(first.at[3].piece, ruby)
    assert.deepEqual([first.at[10].piece, first.at[10].offset], [b, 3])
    assert.equal(first.at.length, first.text.length + 1)
    // After the collapsed white space, offsets are the text node's own.
    assert.equal(second.text, '次の文。')
    assert.deepEqual(second.parts.map(p => [p.piece, p.from, p.to]), [[b, 7, 11]])
    assert.deepEqual([second.at[0].piece, second.at[0].offset], [b, 7])
})
