// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { typefaceCandidates, typefaceSample, typefaceFamily } from '../src/writing/typefaces.js'

const CANDIDATES = [
    // language, a face offered, a face not offered
    ['en', 'DejaVu Serif', 'Noto Serif CJK JP'],
    ['', 'DejaVu Sans', 'Noto Sans CJK JP'],
    ['ja', 'Noto Serif CJK JP', 'DejaVu Serif'],
    ['ja-JP', 'IPAexMincho', 'Noto Serif CJK SC'],
    ['zh', 'Noto Serif CJK SC', 'Noto Serif CJK TC'],
    ['zh-Hant', 'Noto Serif CJK TC', 'Noto Serif CJK SC'],
    ['zh-Hant-HK', 'Noto Serif CJK TC', 'Noto Serif CJK SC'],
    ['ko', 'Noto Serif CJK KR', 'Noto Serif CJK JP'],
    ['ar', 'Noto Naskh Arabic', 'DejaVu Serif'],
    ['fa-IR', 'Vazirmatn', 'Noto Serif CJK JP'],
    ['he', 'Noto Serif Hebrew', 'Noto Naskh Arabic'],
    ['de', 'Atkinson Hyperlegible', 'Noto Naskh Arabic'],
]

for (const [lang, offered, other] of CANDIDATES) {
    test(`typeface candidates for "${lang}"`, () => {
        const faces = typefaceCandidates(lang)
        assert.ok(faces.includes(offered), `${offered} for ${lang}`)
        assert.ok(!faces.includes(other), `${other} for ${lang}`)
    })
}

test('typeface samples hold the script of their language and Latin letters', () => {
    for (const [lang, letters] of [['ja', 'あ'], ['ko', '한'], ['ar', 'ع'], ['he', 'ע'], ['en', 'W']]) {
        const sample = typefaceSample(lang)
        assert.ok(sample.includes(letters), lang)
        assert.ok(sample.includes('mmm'), lang)
    }
})

test('typeface choices as font families', () => {
    for (const [choice, family] of [
        ['book', null], [undefined, null], ['face:', null], ['other', null],
        ['serif', 'var(--quirelle-serif, serif)'],
        ['sans', 'var(--quirelle-sans-serif, sans-serif)'],
        ['face:Noto Serif CJK JP', '"Noto Serif CJK JP", var(--quirelle-serif, serif)'],
        ['face:a\\"b', '"ab", var(--quirelle-serif, serif)'],
    ]) assert.equal(typefaceFamily(choice), family, String(choice))
})
