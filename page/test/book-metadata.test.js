// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { bookTitle, bookAuthor, firstLanguage, joinNames } from '../src/book/book-metadata.js'

// Metadata shaped as foliate-js gives it: `language` is a list, a title or
// name is a string or a map from language to text (alternate scripts).
const TITLES = [
    // name, metadata, title
    ['no metadata', undefined, ''],
    ['no title', { language: ['ja'] }, ''],
    ['a plain title', { title: '吾輩は猫である', language: ['ja'] }, '吾輩は猫である'],
    ['the title in the book language', { title: { en: 'I Am a Cat', ja: '吾輩は猫である' }, language: ['ja'] },
        '吾輩は猫である'],
    ['the first of several book languages', { title: { en: 'I Am a Cat', ja: '吾輩は猫である' },
        language: ['ja', 'en'] }, '吾輩は猫である'],
    ['the title as written when no script matches', { title: { en: 'I Am a Cat', fr: 'Je suis un chat' },
        language: ['ja'] }, 'I Am a Cat'],
    ['a map and no language', { title: { 'ja-Latn': 'Wagahai wa neko de aru' } }, 'Wagahai wa neko de aru'],
    ['an empty map', { title: {}, language: ['ja'] }, ''],
]

const AUTHORS = [
    ['no author', {}, ''],
    ['one author as a string', { author: '夏目漱石' }, '夏目漱石'],
    ['one author as a contributor', { author: { name: '夏目漱石' } }, '夏目漱石'],
    ['several, joined with the Japanese comma', { author: [{ name: '夏目漱石' }, { name: '森鷗外' }],
        language: ['ja'] }, '夏目漱石、森鷗外'],
    ['several, joined for the first book language', { author: ['Ann Lee', 'Bo Chen'], language: ['en', 'ja'] },
        'Ann Lee and Bo Chen'],
    ['a name in several scripts: the first', { author: [{ name: { ja: '夏目漱石', en: 'Natsume Soseki' } }] },
        '夏目漱石'],
    ['contributors without a name are left out', { author: [{ role: ['aut'] }, null, { name: '森鷗外' }, ''] },
        '森鷗外'],
]

const LANGUAGES = [
    ['no language', {}, ''],
    ['a list', { language: ['ja', 'en'] }, 'ja'],
    ['an empty list', { language: [] }, ''],
    ['a string', { language: 'fr' }, 'fr'],
    // Well formed subtag by subtag, and far too long to be a language.
    ['a tag of half a megabyte', { language: 'en' + '-abcdefgh'.repeat(60000) }, ''],
    ['the longest tag taken', { language: 'en' + '-abcdefgh'.repeat(6) + '-x-abcde' }, 'en' + '-abcdefgh'.repeat(6) + '-x-abcde'],
    ['one character longer', { language: 'en' + '-abcdefgh'.repeat(6) + '-x-abcdef' }, ''],
]

for (const [fn, cases] of [[bookTitle, TITLES], [bookAuthor, AUTHORS], [firstLanguage, LANGUAGES]]) {
    for (const [name, metadata, expected] of cases) {
        test(`${fn.name}: ${name}`, () => {
            assert.equal(fn(metadata), expected)
        })
    }
}

// Creators joined as the book's language lists names.
const THREE = ['Ann Lee', 'Bo Chen', 'Cy Dunn']
const KANJI = ['夏目漱石', '森鷗外', '樋口一葉']
const JOINED = [
    // names, language, joined
    [THREE, 'en', 'Ann Lee, Bo Chen and Cy Dunn'],
    [THREE.slice(0, 2), 'en', 'Ann Lee and Bo Chen'],
    [THREE, 'en-US', 'Ann Lee, Bo Chen, and Cy Dunn'],
    [THREE, 'EN', 'Ann Lee, Bo Chen and Cy Dunn'],
    [KANJI, 'ja', '夏目漱石、森鷗外、樋口一葉'],
    [KANJI.slice(0, 2), 'ja-JP', '夏目漱石、森鷗外'],
    [['ジョン・スミス', 'メアリー・ジョーンズ'], 'ja', 'ジョン・スミス、メアリー・ジョーンズ'],
    [THREE, 'ja', 'Ann Lee、Bo Chen、Cy Dunn'],
    [['鲁迅', '老舍', '巴金'], 'zh-CN', '鲁迅、老舍、巴金'],
    [['魯迅', '老舍'], 'zh-Hant', '魯迅、老舍'],
    [THREE, 'fr', 'Ann Lee, Bo Chen et Cy Dunn'],
    [THREE, 'de', 'Ann Lee, Bo Chen und Cy Dunn'],
    [THREE.slice(0, 2), 'es', 'Ann Lee y Bo Chen'],
    [THREE, 'ko', 'Ann Lee, Bo Chen 및 Cy Dunn'],
    // No language to list in: the names' own script decides.
    [THREE, '', 'Ann Lee, Bo Chen, Cy Dunn'],
    [KANJI.slice(0, 2), '', '夏目漱石、森鷗外'],
    [THREE, 'und', 'Ann Lee, Bo Chen, Cy Dunn'],
    [THREE, 'not a tag', 'Ann Lee, Bo Chen, Cy Dunn'],
    [KANJI.slice(0, 2), 'x_bad', '夏目漱石、森鷗外'],
    // One name, none, and empty names left out.
    [['Ann Lee'], 'en', 'Ann Lee'],
    [[], 'ja', ''],
    [['', 'Ann Lee', ''], 'en', 'Ann Lee'],
]

for (const [names, language, joined] of JOINED) {
    test(`joinNames: ${JSON.stringify(language)} → ${joined || '(nothing)'}`, () => {
        assert.equal(joinNames(names, language), joined)
    })
}
