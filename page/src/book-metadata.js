// SPDX-License-Identifier: MIT
// The title, author and language the reader shows, from the metadata that
// foliate-js reads out of the package document: a value there is a string,
// or a map from language to text when the book gives alternate scripts.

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

export const bookAuthor = metadata => {
    const a = metadata?.author
    if (!a) return ''
    return (Array.isArray(a) ? a : [a]).map(contributorName).filter(Boolean).join('、')
}

export const firstLanguage = metadata => {
    const l = metadata?.language
    return (Array.isArray(l) ? l[0] : l) ?? ''
}
