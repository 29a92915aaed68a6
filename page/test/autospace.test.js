// SPDX-License-Identifier: MIT
import test from 'node:test'
import assert from 'node:assert/strict'
import { needsAutospace } from '../src/writing/autospace.js'

test('a text needs autospace when it holds a letter or digit set apart from ideographs', () => {
    const cases = [
        ['吾輩は猫である。名前はまだ無い。', false],
        ['ひらがなとカタカナ、「かぎかっこ」。', false],
        ['ＥＰＵＢと１２３は全角', false],
        ['EPUBの仕様', true],
        ['2024年', true],
        ['αβγとабв', true],
        ['一、二、三', false],
        ['', false],
        ['١٢٣', true],
    ]
    for (const [text, want] of cases) assert.equal(needsAutospace(text), want, text)
})
