// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { hyphenatable, hyphenationCSS } from '../src/writing/hyphenation.js'

const LANGUAGES = [
    // tag, takes hyphens
    ['en', true],
    ['en-US', true],
    ['de-CH-1901', true],
    ['pt-BR', true],
    ['jav', true],          // Javanese is not Japanese
    ['kok', true],          // nor is Konkani Korean
    ['ja', false],
    ['JA-jp', false],
    ['zh-Hant-TW', false],
    ['ko-KR', false],
    ['', false],            // declared unknown
    [undefined, false],
]

for (const [tag, expected] of LANGUAGES) {
    test(`hyphenatable(${tag})`, () => assert.equal(hyphenatable(tag), expected))
}

// The package's language is the book's to write; only a language tag may
// reach the style sheet.
const BOOK_LANGUAGES = [
    // dc:language, the -webkit-locale the "book" mark carries (null: no rule)
    ['en', 'en'],
    ['fr-CA', 'fr-CA'],
    ['ja', null],
    ['zh-Hant', null],
    ['en"; } body { display: none', null],
    ['en\\', null],
    ['e', null],
    ['', null],
    [undefined, null],
    [['en'], null],
    // The shape of a tag, at a length no language has.
    ['en' + '-abcdefgh'.repeat(60000), null],
]

for (const [language, locale] of BOOK_LANGUAGES) {
    test(`hyphenationCSS for a book in ${String(JSON.stringify(language)).slice(0, 40)}`, () => {
        const css = hyphenationCSS(language)
        assert.match(css, /\[data-quirelle-hyphens="auto"\]\) \{ -webkit-hyphens: auto; hyphens: auto; \}/)
        assert.match(css, /\[data-quirelle-hyphens="manual"\]\) \{ -webkit-hyphens: manual; hyphens: manual; \}/)
        if (locale) assert.ok(css.includes(`[data-quirelle-hyphens="book"]) { -webkit-hyphens: auto; hyphens: auto; -webkit-locale: "${locale}"; }`), css)
        else assert.ok(!css.includes('book') && !css.includes('locale'), css)
    })
}
