// SPDX-License-Identifier: MIT
// Full-text search over a book, in reading order. Ruby annotations (rt, rp)
// are skipped: readers search for the base text, and furigana between the
// characters of a word would break every match. The same walk finds the
// matches again in a document on screen, where they are highlighted; a
// match is known there by its place among its section's matches.
//
// Reading a section's text needs its document, so it is done here on the
// page's thread, in slices, once per section for as long as the book is
// open: what is kept is the text, the length of each text node and where
// blocks end (an offset map back to the document), the languages of its
// runs and its chapters. Folding and matching that text is the search
// worker's (search-worker.js); the page only turns the matches it shows
// into excerpts, ranges and locations, when it shows them. What is kept
// costs about the book's text once here and once folded in the worker
// (for a 10 MB English book, 9.8 million characters in 36,000 text nodes:
// 10 to 20 MB on each side, as the engine stores a character in one byte
// or two, and 9 bytes a node here), and goes when the book closes.

import { findMatches, locatorOf, makeExcerpt } from './search-match.js'
import { SectionMatcher } from './section-matcher.js'
import { declaredLanguage, languageAt, languageDirection } from '../writing/content-language.js'
import { inflateText, InflatedPastLimit } from '../book/inflate.js'

export const MAX_QUERY = 256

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
    return { lang, dir: dir ?? directionOf(lang) }
}

// The language an element's text is marked with ('' for none) and its
// direction (null for none), each element of a document worked out once.
const elementLanguages = () => {
    const known = new Map()
    const none = { lang: '', dir: null }
    return el => {
        const chain = []
        let from = none
        for (let e = el; e; e = e.parentElement) {
            const k = known.get(e)
            if (k) {
                from = k
                break
            }
            chain.push(e)
        }
        for (let i = chain.length - 1; i >= 0; i--) {
            const e = chain[i]
            // Most elements have no attributes at all: one question of the
            // DOM instead of three.
            if (e.hasAttributes?.() !== false) {
                const declared = declaredLanguage(e)
                const d = e.getAttribute('dir')?.toLowerCase()
                from = { lang: declared ?? from.lang, dir: d === 'rtl' || d === 'ltr' ? d : from.dir }
            }
            known.set(e, from)
        }
        return from
    }
}

// A language's direction, asked of Intl once per tag: a section's text is
// read a paragraph at a time, and most paragraphs share one language.
const directions = new Map()
const directionOf = lang => {
    let dir = directions.get(lang)
    if (dir) return dir
    dir = languageDirection(lang) ?? 'auto'
    if (directions.size > 256) directions.clear()
    directions.set(lang, dir)
    return dir
}

const headingOf = doc => {
    const el = doc.querySelector?.('h1, h2, h3, h4, h5, h6')
        ?? doc.getElementsByTagName?.('title')[0]
    return el?.textContent.replace(/\s+/g, ' ').trim() || ''
}

const flatten = items => (items ?? []).flatMap(i => [i, ...flatten(i.subitems)])

// The entries of the table of contents that point into each section.
const entriesPerSection = book => {
    const out = new Map()
    for (const item of flatten(book.toc)) {
        try {
            const index = book.resolveHref?.(item.href)?.index
            if (index != null && index >= 0) out.set(index, [...out.get(index) ?? [], item])
        } catch { /* an entry that leads nowhere */ }
    }
    return out
}

// A section read for searching: the document foliate-js's createDocument
// gives (the entry's text parsed as its manifest item's type), its text read
// by `readText` where one is given. A document that is not well-formed
// XHTML is read as HTML, as it is for the screen.
const loadSection = async (book, section, readText, timing) => {
    let doc = null
    const type = readText && section.id ? book.resources?.getItemByHref?.(section.id)?.mediaType : null
    if (typeof type === 'string') {
        const text = await readText(section.id)
        const t0 = performance.now()
        if (text != null) doc = new DOMParser().parseFromString(text, type)
        if (timing) timing.parse += performance.now() - t0
    }
    doc ??= await section.createDocument()
    if (doc?.querySelector?.('parsererror') && book.loadText && section.id) {
        const text = await book.loadText(section.id)
        if (text) doc = new DOMParser().parseFromString(text, 'text/html')
    }
    return doc
}

// The page answers input between slices no longer than this.
const SLICE_MS = 12
// Sections read at once, at most. More were measured slower on two cores:
// the worker, which inflates them, answers the one waited for later.
const READ_AHEAD = 4
// Sections handed to the worker and not yet answered, at most.
const SCANS_AHEAD = 8

// A turn of the event loop, for input and painting to come first.
const breathe = () => new Promise(resolve => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => resolve()
    channel.port2.postMessage(null)
})

// The first text node at or after `el` (its own text included).
const firstNodeFrom = (nodes, el) => {
    let lo = 0
    let hi = nodes.length
    while (lo < hi) {
        const mid = (lo + hi) >> 1
        const pos = el.compareDocumentPosition(nodes[mid])
        if (pos & (Node.DOCUMENT_POSITION_FOLLOWING | Node.DOCUMENT_POSITION_CONTAINED_BY)) hi = mid
        else lo = mid + 1
    }
    return lo
}

// The last entry of `list` (in order of `at`) before `at`, else the first.
const lastBefore = (list, at) => {
    let lo = 0
    let hi = list.length - 1
    while (lo < hi) {
        const mid = (lo + hi + 1) >> 1
        if (list[mid].at < at) lo = mid
        else hi = mid - 1
    }
    return list[lo]
}

/**
 * A match of a search: its section, its place among the section's
 * matches, and the span of the section's text it covers. The words around
 * it, its chapter and its language are read from the kept text when asked.
 */
class SearchResult {
    #search
    constructor(search, index, ordinal, start, end) {
        this.#search = search
        this.index = index
        this.ordinal = ordinal
        this.start = start
        this.end = end
    }
    get excerpt() {
        return this.#search.excerptOf(this)
    }
    get chapter() {
        return this.#search.chapterOf(this)
    }
    get lang() {
        return this.#search.languageOf(this).lang
    }
    get dir() {
        return this.#search.languageOf(this).dir
    }
}

// Entries the worker inflates at once, at most; those read meanwhile are
// inflated here. The worker also folds every section's text: given all of
// the inflating too, it fell behind the page on a book of 40 MB, which then
// waited on it; sharing the work keeps both threads busy.
const WORKER_INFLATING = 2

// How many documents are kept parsed for turning shown results into
// ranges: a page of results is mostly one or two sections.
const KEPT_DOCUMENTS = 2

/**
 * The search of one open book: its sections' text, read once, and the
 * worker that matches in it. `view` turns a match into a location
 * (getCFI) and names its place in the table of contents (getProgressOf).
 */
export class BookSearch {
    #book
    #view
    #locale
    #entries = null
    #texts = new Map()
    #docs = new Map()
    #worker = null
    #workerAnswered = false
    // Where the worker cannot start, sections are matched here instead.
    #inline = null
    #sent = new Set()
    #id = 0
    #pending = new Map()
    // Searches waiting for an answer of the worker's (an old one may still
    // be waiting when a new one starts).
    #waiting = new Set()
    #closed = false

    /** `loader`: the book's zip loader (zip-loader.js), whose loadTextWith
     * lets the worker inflate the sections' text. */
    constructor(book, view, { locale = '', workerURL = 'search-worker.js', loader = null } = {}) {
        this.#book = book
        this.#view = view
        this.#locale = locale
        if (loader?.loadTextWith)
            this.#readText = name => loader.loadTextWith(name, (parts, limit) => this.#inflate(parts, limit))
        try {
            this.#worker = new Worker(workerURL)
            this.#worker.onmessage = ({ data }) => {
                if (data?.type === 'inflated') {
                    this.#inflated(data)
                    return
                }
                this.#workerAnswered = true
                this.#timing.workerMs += data.busy ?? 0
                this.#answer(data)
            }
            this.#worker.onerror = e => {
                e.preventDefault?.()
                this.#fallBack()
            }
        } catch {
            this.#fallBack()
        }
    }

    /** True once the worker has answered (not the page's own matcher). */
    get usesWorker() {
        return this.#workerAnswered && !this.#inline
    }

    /** Where the time went (ms): loading the sections' documents (summed
     * over those loading at once), parsing them, reading their text, the
     * worker's folding and matching, and what the last search waited for
     * (text, the worker's answers). */
    get timing() {
        return { ...this.#timing }
    }
    #timing = { load: 0, parse: 0, read: 0, workerMs: 0, waitText: 0, waitWorker: 0 }

    /** What the kept text costs: sections, UTF-16 units and text nodes. */
    get kept() {
        let units = 0
        let nodes = 0
        for (const t of this.#texts.values()) {
            units += t?.text.length ?? 0
            nodes += t?.lengths.length ?? 0
        }
        return { sections: this.#texts.size, units, nodes }
    }

    /** Ends the worker and lets the kept text go. */
    close() {
        this.#closed = true
        this.cancel()
        this.#worker?.terminate()
        this.#worker = null
        for (const p of this.#inflating.values()) p.reject(new DOMException('closed', 'AbortError'))
        this.#inflating.clear()
        this.#texts.clear()
        this.#docs.clear()
    }

    /** Drops the search under way at once. */
    cancel() {
        this.#id++
        this.#pending.clear()
        this.#worker?.postMessage({ type: 'cancel' })
        this.#wakeAll()
    }

    #wakeAll() {
        const waiting = [...this.#waiting]
        this.#waiting.clear()
        for (const wake of waiting) wake()
    }

    // Entries the worker was asked to inflate, by id: {parts, limit, resolve, reject}.
    #inflating = new Map()
    #inflateId = 0
    #readText = null

    // The text of compressed `parts`, inflated in the worker (here where
    // there is none, or while it has WORKER_INFLATING entries on hand):
    // what inflate.js's inflateText gives.
    #inflate(parts, limit) {
        if (this.#closed) return Promise.reject(new DOMException('closed', 'AbortError'))
        if (!this.#worker || this.#inflating.size >= WORKER_INFLATING) return inflateText(parts, limit, { pause: breathe })
        // Copies, handed over whole: a part may be a view into the book's
        // own bytes, which must neither be copied whole nor detached.
        const copies = parts.map(p => p.slice())
        const id = ++this.#inflateId
        return new Promise((resolve, reject) => {
            this.#inflating.set(id, { parts, limit, resolve, reject })
            this.#worker.postMessage({ type: 'inflate', id, parts: copies, limit }, copies.map(c => c.buffer))
        })
    }

    #inflated({ id, text, size, over, error, unavailable }) {
        const p = this.#inflating.get(id)
        if (!p) return
        this.#inflating.delete(id)
        if (unavailable) inflateText(p.parts, p.limit, { pause: breathe }).then(p.resolve, p.reject)
        else if (over != null) p.reject(new InflatedPastLimit(over))
        else if (error != null) p.reject(new Error(error))
        else p.resolve({ text, size })
    }

    #fallBack() {
        if (this.#inline) return
        this.#worker?.terminate()
        this.#worker = null
        // Entries the worker was inflating are inflated here instead.
        for (const [id, p] of this.#inflating) {
            this.#inflating.delete(id)
            inflateText(p.parts, p.limit, { pause: breathe }).then(p.resolve, p.reject)
        }
        this.#inline = new SectionMatcher()
        this.#sent.clear()
        // Scans the worker was asked for are made here instead.
        for (const [index, p] of this.#pending) if (p.waiting) this.#scan(p.id, index, p.query)
    }

    #answer({ id, index, spans }) {
        if (id !== this.#id) return
        const p = this.#pending.get(index)
        if (!p) return
        p.spans = spans
        p.waiting = false
        this.#wakeAll()
    }

    // The worker (or the page's own matcher) given section `index`'s text,
    // once: it folds it as it comes.
    #send(index) {
        const t = this.#texts.get(index)
        if (!t || this.#sent.has(index)) return
        this.#sent.add(index)
        if (this.#worker)
            this.#worker.postMessage({ type: 'text', index, text: t.text, lengths: t.lengths, breaks: t.breaks })
        else if (this.#inline)
            this.#inline.add(index, t)
    }

    #scan(id, index, query) {
        this.#send(index)
        if (this.#worker) {
            this.#worker.postMessage({ type: 'scan', id, index })
            return
        }
        // A turn of the event loop first, as the worker's answer would take.
        queueMicrotask(() => {
            if (id === this.#id) this.#answer({ id, index, spans: this.#inline.scan(index, query) })
        })
    }

    // The section's text, read from its document once per open book.
    #textOf(index, pause) {
        if (this.#texts.has(index)) return this.#texts.get(index)
        // A section being read for another search, or ahead of one.
        let reading = this.#reading.get(index)
        if (!reading) {
            reading = this.#read(index, pause)
            this.#reading.set(index, reading)
            reading.finally(() => this.#reading.delete(index)).catch(() => {})
        }
        return reading
    }

    /**
     * Reads every section's text ahead of a search (the panel is open: a
     * query is on its way), in slices, and hands it to the worker to fold.
     * Stops when the book closes.
     */
    async prepare() {
        if (this.#prepared) return
        this.#prepared = true
        let sliceStart = performance.now()
        const pause = async () => {
            if (performance.now() - sliceStart < SLICE_MS) return
            await breathe()
            sliceStart = performance.now()
        }
        for (let index = 0; index < this.#book.sections.length && !this.#closed; index++) {
            this.#readAhead(index, pause)
            await this.#textOf(index, pause)
            this.#send(index)
            await pause()
        }
        // For the search benchmark (tests/page/bench_search.py).
        if (!this.#closed) performance.mark('quirelle:search-ready')
    }
    #prepared = false
    #reading = new Map()

    // The sections after `index` on their way while it is read: unpacking
    // one waits on the engine's inflater between chunks, time the others
    // can use. Their failures are met where they are awaited.
    #readAhead(index, pause) {
        const total = this.#book.sections.length
        for (let k = 1; k <= READ_AHEAD && index + k < total; k++) {
            const reading = this.#textOf(index + k, pause)
            if (reading instanceof Promise) reading.catch(() => {})
        }
    }

    async #read(index, pause) {
        const book = this.#book
        const section = book.sections[index]
        let doc = null
        const t0 = performance.now()
        if (section?.createDocument) {
            try {
                doc = await loadSection(book, section, this.#readText, this.#timing)
            } catch {
                doc = null
            }
        }
        this.#timing.load += performance.now() - t0
        if (section?.createDocument) await pause()
        const t1 = performance.now()
        const root = doc?.body ?? doc?.documentElement
        if (!root || this.#closed) {
            if (!this.#closed) this.#texts.set(index, null)
            return null
        }
        const { nodes, strs, breaks } = documentText(doc)
        const lengths = new Int32Array(strs.length)
        const starts = new Int32Array(strs.length)
        const blockBreaks = new Uint8Array(strs.length)
        let sum = 0
        for (let i = 0; i < strs.length; i++) {
            starts[i] = sum
            sum += lengths[i] = strs[i].length
            blockBreaks[i] = breaks[i] ? 1 : 0
        }
        // Languages by runs of nodes, as textLanguage gives them.
        const docLang = textLanguage(root, this.#locale).lang
        const languageOf = elementLanguages()
        const langs = []
        let parent = null
        let last = null
        for (let i = 0; i < nodes.length; i++) {
            if (nodes[i].parentNode === parent) continue
            parent = nodes[i].parentNode
            const marked = languageOf(nodes[i].parentElement)
            const lang = marked.lang || docLang || ''
            const dir = marked.dir ?? directionOf(lang)
            if (last && lang === last.lang && dir === last.dir) continue
            last = { at: i, lang, dir }
            langs.push(last)
        }
        const t = { text: strs.join(''), lengths, starts, breaks: blockBreaks, langs, docLang }
        t.chapters = this.#chaptersOf(index, doc, nodes, t)
        this.#keepDocument(index, { doc, nodes })
        this.#texts.set(index, t)
        this.#timing.read += performance.now() - t1
        return t
    }

    // The chapter of each stretch of the section: the table of contents'
    // entry where the section is in it (where several entries point into
    // it, the last one whose target comes before a match); else the
    // section's own heading or title; else the entry of the part it
    // belongs to. As [{at: offset in the text, label}], in order.
    #chaptersOf(index, doc, nodes, t) {
        this.#entries ??= entriesPerSection(this.#book)
        const book = this.#book
        const labelAt = (node, offset) => {
            try {
                const range = doc.createRange()
                range.setStart(node, offset)
                return this.#view.getProgressOf?.(index, range)?.tocItem?.label?.trim() ?? ''
            } catch {
                return ''
            }
        }
        const root = doc.body ?? doc.documentElement
        const listed = this.#entries.get(index) ?? []
        const out = [{ at: 0, label: labelAt(nodes[0] ?? root, 0) }]
        for (const item of listed.length > 1 ? listed : []) {
            try {
                const [, fragment] = book.splitTOCHref?.(item.href) ?? []
                const el = fragment ? book.getTOCFragment?.(doc, fragment) : null
                if (!el) continue
                const i = firstNodeFrom(nodes, el)
                const at = i < nodes.length ? t.starts[i] : t.text.length
                if (at > 0) out.push({ at, label: labelAt(el, 0) })
            } catch { /* an entry that leads nowhere */ }
        }
        out.sort((a, b) => a.at - b.at)
        let heading
        for (const c of out) {
            if (!listed.length) c.label = (heading ??= headingOf(doc)) || c.label
            else if (!c.label) c.label = heading ??= headingOf(doc)
        }
        return out
    }

    #keepDocument(index, entry) {
        this.#docs.delete(index)
        this.#docs.set(index, entry)
        while (this.#docs.size > KEPT_DOCUMENTS) this.#docs.delete(this.#docs.keys().next().value)
    }

    // ---- what a result shows ---------------------------------------------------

    #match(r) {
        const t = this.#texts.get(r.index)
        if (!t) return null
        t.locate ??= locatorOf(t.lengths)
        const [startIndex, startOffset] = t.locate(r.start, false)
        const [endIndex, endOffset] = t.locate(r.end, true)
        return { t, m: { startIndex, startOffset, endIndex, endOffset } }
    }

    excerptOf(r) {
        const found = this.#match(r)
        if (!found) return { pre: '', match: '', post: '' }
        const { t, m } = found
        return makeExcerpt(nodeStrings(t), m, t.breaks)
    }

    chapterOf(r) {
        const t = this.#texts.get(r.index)
        return t ? lastBefore(t.chapters, r.end)?.label ?? '' : ''
    }

    languageOf(r) {
        const found = this.#match(r)
        if (!found) return { lang: this.#locale, dir: 'auto' }
        return lastBefore(found.t.langs, found.m.startIndex + 1) ?? { lang: found.t.docLang, dir: 'auto' }
    }

    // The section's document as searched, with its text nodes.
    async #document(index) {
        let kept = this.#docs.get(index)
        if (kept) return kept
        let doc
        try {
            doc = await loadSection(this.#book, this.#book.sections[index], this.#readText)
        } catch {
            return null
        }
        if (!doc || this.#closed) return null
        kept = { doc, nodes: documentText(doc).nodes }
        this.#keepDocument(index, kept)
        return kept
    }

    /** The location of result `r` (a CFI), worked out when first asked. */
    async cfiOf(r) {
        if (r.cfi) return r.cfi
        const kept = await this.#document(r.index)
        const found = this.#match(r)
        if (!kept || !found || kept.nodes.length !== found.t.lengths.length) return this.#view.getCFI(r.index)
        try {
            r.cfi = this.#view.getCFI(r.index, rangeOf(kept.doc, kept.nodes, found.m))
        } catch {
            return this.#view.getCFI(r.index)
        }
        return r.cfi
    }

    // ---- searching -------------------------------------------------------------

    /**
     * Searches every section in reading order; yields {results} for each
     * section with matches (SearchResult objects, in order) and {progress}
     * as sections are done. The page answers input all through: the text
     * is read in slices and matched in the worker, section by section, the
     * worker matching one while the next is read. A query longer than
     * MAX_QUERY characters finds nothing.
     */
    async* search(query, { isCancelled } = {}) {
        if (!query || query.length > MAX_QUERY || this.#closed) return
        this.cancel()
        const id = this.#id
        this.#timing.waitText = this.#timing.waitWorker = 0
        const stale = () => id !== this.#id || isCancelled?.()
        const total = this.#book.sections.length
        this.#worker?.postMessage({ type: 'search', id, query })
        let sliceStart = performance.now()
        const pause = async () => {
            if (performance.now() - sliceStart < SLICE_MS) return
            await breathe()
            sliceStart = performance.now()
        }
        let done = 0
        // Answers come in the order the scans were asked for.
        const order = []
        const ready = () => {
            const out = []
            while (order.length && this.#pending.get(order[0])?.waiting === false) {
                const index = order.shift()
                const { spans } = this.#pending.get(index)
                this.#pending.delete(index)
                done++
                for (let k = 0; k < spans.length; k += 2)
                    out.push(new SearchResult(this, index, k / 2, spans[k], spans[k + 1]))
            }
            return out
        }
        // What has been answered, waiting until no more than `ahead` scans
        // are still out: the worker is never asked far ahead, so that a
        // cancelled search leaves it little to drop.
        const answers = async function* (search, ahead) {
            for (;;) {
                const results = ready()
                if (results.length) yield { results }
                if (stale()) return
                yield { progress: done / total }
                if (order.length <= ahead || stale()) return
                if (search.#pending.get(order[0])?.waiting) {
                    const t = performance.now()
                    await new Promise(resolve => search.#waiting.add(resolve))
                    search.#timing.waitWorker += performance.now() - t
                }
            }
        }
        try {
            for (let index = 0; index < total; index++) {
                if (stale()) return
                this.#readAhead(index, pause)
                const waited = performance.now()
                const t = await this.#textOf(index, pause)
                this.#timing.waitText += performance.now() - waited
                if (stale()) return
                if (t) {
                    this.#pending.set(index, { id, query, waiting: true })
                    order.push(index)
                    this.#scan(id, index, query)
                } else if (order.length) {
                    // No text: done once the sections before it are.
                    order.push(index)
                    this.#pending.set(index, { waiting: false, spans: [] })
                } else {
                    done++
                }
                yield* answers(this, SCANS_AHEAD)
                if (stale()) return
                await pause()
            }
            yield* answers(this, 0)
        } finally {
            // Left early (cancelled, or the caller stopped listening): the
            // worker drops what it was still asked to match.
            if (id === this.#id && order.length) this.cancel()
        }
    }
}

// A section's text nodes as a list of strings, each cut from the kept
// text only when read (the excerpt reads a few around a match).
const nodeStrings = t => {
    const at = i => t.text.slice(t.starts[i], t.starts[i] + t.lengths[i])
    return new Proxy([], {
        get: (target, key) => {
            if (key === 'length') return t.lengths.length
            if (key === 'slice')
                return (a, b = t.lengths.length) => Array.from({ length: Math.max(0, b - a) }, (_, k) => at(a + k))
            if (typeof key === 'string' && /^\d+$/.test(key)) return at(Number(key))
            return target[key]
        },
    })
}
