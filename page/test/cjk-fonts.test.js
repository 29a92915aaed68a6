// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { langMatches, cjkFamilies, genericFamiliesCSS } from '../src/writing/cjk-fonts.js'

const MATCHES = [
    // tag, range, matches
    ['ja', 'ja', true],
    ['ja-JP', 'ja', true],
    ['JA-jp', 'ja', true],
    ['jav', 'ja', false],
    ['zh-Hant-HK', 'zh-HK', true],
    ['zh-HK', 'zh-Hant', false],
    ['zh-Hant-TW', 'zh-Hant', true],
    ['zh-x-HK', 'zh-HK', false],
    ['', 'ja', false],
    [null, 'ja', false],
]

for (const [tag, range, expected] of MATCHES) {
    test(`langMatches(${tag}, ${range})`, () => {
        assert.equal(langMatches(tag, range), expected)
    })
}

const FAMILIES = [
    // language, first serif face, first sans-serif face (null: not CJK)
    ['ja', 'Noto Serif CJK JP', 'Noto Sans CJK JP'],
    ['ja-JP', 'Noto Serif CJK JP', 'Noto Sans CJK JP'],
    ['zh', 'Noto Serif CJK SC', 'Noto Sans CJK SC'],
    ['zh-CN', 'Noto Serif CJK SC', 'Noto Sans CJK SC'],
    ['zh-Hans', 'Noto Serif CJK SC', 'Noto Sans CJK SC'],
    ['zh-TW', 'Noto Serif CJK TC', 'Noto Sans CJK TC'],
    ['zh-Hant', 'Noto Serif CJK TC', 'Noto Sans CJK TC'],
    ['zh-HK', 'Noto Serif CJK HK', 'Noto Sans CJK HK'],
    ['zh-Hant-HK', 'Noto Serif CJK HK', 'Noto Sans CJK HK'],
    ['ko-KR', 'Noto Serif CJK KR', 'Noto Sans CJK KR'],
    ['en', null, null],
    ['', null, null],
    [undefined, null, null],
]

for (const [lang, serif, sans] of FAMILIES) {
    test(`cjkFamilies(${lang})`, () => {
        const found = cjkFamilies(lang)
        if (!serif) return assert.equal(found, null)
        assert.ok(found.serif.startsWith(`"${serif}"`), found.serif)
        assert.ok(found.serif.endsWith(', serif'), found.serif)
        assert.ok(found.sans.startsWith(`"${sans}"`), found.sans)
        assert.ok(found.sans.endsWith(', sans-serif'), found.sans)
    })
}

test('generic family rules weigh nothing and later languages come later', () => {
    const css = genericFamiliesCSS()
    const selectors = [...css.matchAll(/([^{}]+)\{[^}]*\}/g)].flatMap(m => m[1].split(/,(?![^(]*\))/))
    assert.ok(selectors.length > 5)
    for (const s of selectors) assert.match(s.trim(), /^:where\(.*\)$/)
    assert.ok(css.indexOf(':lang(zh)') < css.indexOf(':lang(zh-Hant)'))
    assert.ok(css.indexOf(':lang(zh-Hant)') < css.indexOf(':lang(zh-HK)'))
    assert.match(css, /\[\*\|lang\]:not\(:lang\(zh\)\):not\(:lang\(ja\)\):not\(:lang\(ko\)\)\) \{ --quirelle-serif: initial;/)
})
