// SPDX-License-Identifier: MIT
// The title, author and language the reader shows, from the metadata that
// foliate-js reads out of the package document: a value there is a string,
// or a map from language to text when the book gives alternate scripts.

import { boundedLanguage } from '../writing/content-language.js'

export const bookTitle = metadata => {
    const t = metadata?.title
    if (!t) return ''
    if (typeof t === 'string') return t
    // `language` is a list; the title in the first of them, else as written.
    return t[firstLanguage(metadata)] ?? Object.values(t)[0] ?? ''
}

const contributorName = c => {
    if (!c) return ''
    if (typeof c === 'string') return c
    const n = c.name
    if (typeof n === 'string') return n
    return n ? Object.values(n)[0] ?? '' : ''
}

/** The names of the book's creators, in the package's order. */
export const bookAuthors = metadata => {
    const a = metadata?.author
    if (!a) return []
    return (Array.isArray(a) ? a : [a]).map(contributorName).filter(Boolean)
}

// Japanese and Chinese list names with the enumeration comma; CLDR's
// Chinese list would put 和 ("and") before the last one, which a list of
// authors does not take.
const CJK_LIST = /^(ja|zh|yue|cmn)(-|$)/i
const CJK_NAME = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u

/**
 * Names joined as the book's language lists them: 夏目漱石、森鷗外 for
 * Japanese and Chinese, "A, B and C" for English, CLDR's list patterns
 * (Intl.ListFormat) for the rest. English without a region gets the list
 * without the serial comma; a book that names its region gets that
 * region's. With no language or one the engine does not know, the names'
 * own script decides between 、 and a comma.
 */
export const joinNames = (names, language = '') => {
    const list = names.filter(Boolean)
    if (list.length < 2) return list[0] ?? ''
    const tag = String(language ?? '').trim()
    if (CJK_LIST.test(tag)) return list.join('、')
    // "und", "mul" and "zxx" (BCP 47) name no language to list in.
    if (tag && !/^(und|mul|zxx)(-|$)/i.test(tag)) {
        try {
            const locale = /^en$/i.test(tag) ? 'en-GB' : tag
            return new Intl.ListFormat(locale, { type: 'conjunction', style: 'long' }).format(list)
        } catch { /* not a language tag the engine knows */ }
    }
    return list.join(list.some(n => CJK_NAME.test(n)) ? '、' : ', ')
}

/** The creators' names as one line, joined for the book's language. */
export const bookAuthor = metadata => joinNames(bookAuthors(metadata), firstLanguage(metadata))

/** The book's language: the package's first dc:language, '' when there is
 * none or it is too long to be a language tag. */
export const firstLanguage = metadata => {
    const l = metadata?.language
    return boundedLanguage((Array.isArray(l) ? l[0] : l) ?? '')
}
