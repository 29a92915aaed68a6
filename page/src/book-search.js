// SPDX-License-Identifier: MIT
// Full-text search over a book, in reading order. Ruby annotations (rt, rp)
// are skipped: readers search for the base text, and furigana between the
// characters of a word would break every match.

import { searchMatcher } from 'foliate-js/search.js'

const SKIP = new Set(['script', 'style', 'rt', 'rp', 'head', 'title'])

const walkText = function* (x, func) {
    const root = x.body ?? x.documentElement ?? x
    const doc = root.ownerDocument ?? root
    const walker = doc.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT
        | NodeFilter.SHOW_CDATA_SECTION, {
        acceptNode: node => node.nodeType === 1
            ? SKIP.has(node.localName) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP
            : NodeFilter.FILTER_ACCEPT,
    })
    const nodes = []
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n)
    const strs = nodes.map(n => n.nodeValue ?? '')
    const makeRange = (si, so, ei, eo) => {
        const range = doc.createRange()
        range.setStart(nodes[si], so)
        range.setEnd(nodes[ei], eo)
        return range
    }
    yield* func(strs, makeRange)
}

/**
 * Searches every section of `book`; yields {index, cfi, excerpt} for each
 * match in reading order and {progress} after each section.
 * `getCFI(index, range)` turns a match into a location the view can go to.
 */
export const searchBook = async function* (book, query, { getCFI, locale, isCancelled }) {
    const matcher = searchMatcher(walkText, {
        defaultLocale: locale, matchCase: false, matchDiacritics: true, matchWholeWords: false,
    })
    const { sections } = book
    for (const [index, section] of sections.entries()) {
        if (isCancelled?.()) return
        if (!section.createDocument) continue
        let doc
        try {
            doc = await section.createDocument()
        } catch {
            continue
        }
        if (doc?.body || doc?.documentElement) {
            for (const { range, excerpt } of matcher(doc, query))
                yield { index, cfi: getCFI(index, range), excerpt }
        }
        yield { progress: (index + 1) / sections.length }
    }
}
