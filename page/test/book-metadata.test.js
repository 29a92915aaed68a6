// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { bookTitle, bookAuthor, firstLanguage } from '../src/book-metadata.js'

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
    ['several, joined with the Japanese comma', { author: [{ name: '夏目漱石' }, { name: '森鷗外' }] },
        '夏目漱石、森鷗外'],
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
]

for (const [fn, cases] of [[bookTitle, TITLES], [bookAuthor, AUTHORS], [firstLanguage, LANGUAGES]]) {
    for (const [name, metadata, expected] of cases) {
        test(`${fn.name}: ${name}`, () => {
            assert.equal(fn(metadata), expected)
        })
    }
}
