// SPDX-License-Identifier: MIT
// Full-text search over a book, in reading order. Ruby annotations (rt, rp)
// are skipped: readers search for the base text, and furigana between the
// characters of a word would break every match. The same walk finds the
// matches again in a document on screen, where they are highlighted; a
// match is known there by its place among its section's matches.

import { findMatches, makeExcerpt } from './search-match.js'
import { languageAt, languageDirection } from '../writing/content-language.js'
import { batchCFI } from 'foliate-js/epubcfi.js'

const SKIP = new Set(['script', 'style', 'rt', 'rp', 'head', 'title', 'template', 'noscript'])
// Elements that end a run of text: a match never spans two of them.
const BLOCKS = new Set(['address', 'article', 'aside', 'blockquote', 'br', 'caption', 'dd', 'details',
    'div', 'dl', 'dt', 'figcaption', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header',
    'hr', 'li', 'main', 'nav', 'ol', 'p', 'pre', 'section', 'summary', 'table', 'td', 'th', 'tr', 'ul'])

// The reader's own notices at the top of a document are not the book's text.
const skipped = el => SKIP.has(el.localName) || el.localName === 'parsererror'
    || el.hasAttribute?.('data-quirelle-notice')

const BLOCK_END = {}

/**
 * The text nodes of `doc` in order, with their strings and where a block
 * boundary comes before them. Iterative: a book's nesting may be deep.
 */
export const documentText = doc => {
    const root = doc.body ?? doc.documentElement
    const nodes = []
    const strs = []
    const breaks = []
    let pending = false
    // Entries: a node to visit, or the end of a block to mark.
    const stack = []
    if (root) pushChildren(stack, root)
    while (stack.length) {
        const node = stack.pop()
        if (node === BLOCK_END) {
            pending = true
        } else if (node.nodeType === 3 || node.nodeType === 4) {
            nodes.push(node)
            strs.push(node.nodeValue ?? '')
            breaks.push(pending)
            pending = false
        } else if (node.nodeType === 1 && !skipped(node)) {
            if (BLOCKS.has(node.localName)) {
                pending = true
                stack.push(BLOCK_END)
            }
            pushChildren(stack, node)
        }
    }
    return { nodes, strs, breaks }
}

// Children in reverse, for a stack that pops them in order.
const pushChildren = (stack, node) => {
    for (let c = node.lastChild; c; c = c.previousSibling) stack.push(c)
}

const rangeOf = (doc, nodes, m) => {
    const range = doc.createRange()
    range.setStart(nodes[m.startIndex], m.startOffset)
    range.setEnd(nodes[m.endIndex], m.endOffset)
    return range
}

/** The matches of `query` in `doc`, as ranges, in document order. */
export const findInDocument = (doc, query) => {
    const { nodes, strs, breaks } = documentText(doc)
    return findMatches(strs, query, { breaks }).map(m => rangeOf(doc, nodes, m))
}

/**
 * The language and direction of the text at `node`, as its document marks
 * them (lang or xml:lang, dir), else `fallbackLang`. A right-to-left
 * language without a marked direction is right to left.
 */
export const textLanguage = (node, fallbackLang) => {
    let dir = null
    for (let el = node?.nodeType === 1 ? node : node?.parentElement; el && !dir; el = el.parentElement) {
        const d = el.getAttribute?.('dir')?.toLowerCase()
        if (d === 'rtl' || d === 'ltr') dir = d
    }
    const lang = languageAt(node) || fallbackLang || ''
    return { lang, dir: dir ?? languageDirection(lang) ?? 'auto' }
}

const headingOf = doc => {
    const el = doc.querySelector?.('h1, h2, h3, h4, h5, h6')
        ?? doc.getElementsByTagName?.('title')[0]
    return el?.textContent.replace(/\s+/g, ' ').trim() || ''
}

const flatten = items => (items ?? []).flatMap(i => [i, ...flatten(i.subitems)])

// How many entries of the table of contents point into each section.
const entriesPerSection = book => {
    const out = new Map()
    for (const item of flatten(book.toc)) {
        try {
            const index = book.resolveHref?.(item.href)?.index
            if (index != null && index >= 0) out.set(index, (out.get(index) ?? 0) + 1)
        } catch { /* an entry that leads nowhere */ }
    }
    return out
}

// A section read for searching. A document that is not well-formed XHTML
// is read as HTML, as it is for the screen.
const loadSection = async (book, section) => {
    let doc = await section.createDocument()
    if (doc?.querySelector?.('parsererror') && book.loadText && section.id) {
        const text = await book.loadText(section.id)
        if (text) doc = new DOMParser().parseFromString(text, 'text/html')
    }
    return doc
}

// The page answers input between slices of a search no longer than this.
const SLICE_MS = 12
export const MAX_QUERY = 256

// A turn of the event loop, for input and painting to come first.
const breathe = () => new Promise(resolve => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => resolve()
    channel.port2.postMessage(null)
})

/**
 * Searches every section of `book`; yields {index, ordinal, cfi, excerpt,
 * chapter, lang, dir} for each match in reading order (ordinal: its place
 * among its section's matches) and {progress} after each section.
 * `view` turns a match into a location (getCFI) and names its place in the
 * table of contents (getProgressOf). The work is cut into slices with a
 * turn of the event loop between them, so that the page answers input all
 * through a search of a big book; a query longer than MAX_QUERY characters
 * finds nothing.
 */
export const searchBook = async function* (book, query, { view, locale, isCancelled }) {
    if (!query || query.length > MAX_QUERY) return
    const { sections } = book
    const entries = entriesPerSection(book)
    let sliceStart = performance.now()
    const pause = async () => {
        if (performance.now() - sliceStart < SLICE_MS) return
        await breathe()
        sliceStart = performance.now()
    }
    for (const [index, section] of sections.entries()) {
        if (isCancelled?.()) return
        if (!section.createDocument) continue
        let doc
        try {
            doc = await loadSection(book, section)
        } catch {
            doc = null
        }
        if (isCancelled?.()) return
        if (doc?.body || doc?.documentElement) {
            const { nodes, strs, breaks } = documentText(doc)
            const docLang = textLanguage(doc.body ?? doc.documentElement, locale).lang
            const matches = findMatches(strs, query, { breaks })
            // The chapter: the table of contents' entry where the section
            // is in it (worked out for each match only where several
            // entries point into the section); else the section's own
            // heading or title; else the entry of the part it belongs to.
            const listed = entries.get(index) ?? 0
            let heading, sectionLabel
            const chapterOf = range => {
                const tocLabel = () => view.getProgressOf?.(index, range)?.tocItem?.label?.trim() ?? ''
                let chapter = ''
                if (listed > 1) chapter = tocLabel()
                else if (listed === 1) chapter = sectionLabel ??= tocLabel()
                if (!chapter) chapter = (heading ??= headingOf(doc)) || tocLabel()
                return chapter
            }
            let ordinal = 0
            while (ordinal < matches.length) {
                const found = []
                // CFIs of one document in a batch: each node's place among
                // its siblings is looked up once.
                batchCFI(() => {
                    const start = performance.now()
                    do {
                        const m = matches[ordinal]
                        const range = rangeOf(doc, nodes, m)
                        found.push({
                            index, ordinal, cfi: view.getCFI(index, range),
                            excerpt: makeExcerpt(strs, m, breaks), chapter: chapterOf(range),
                            ...textLanguage(nodes[m.startIndex], docLang),
                        })
                        ordinal++
                    } while (ordinal < matches.length && performance.now() - start < SLICE_MS)
                })
                yield* found
                await pause()
                if (isCancelled?.()) return
            }
        }
        yield { progress: (index + 1) / sections.length }
        await pause()
    }
}
