// SPDX-License-Identifier: MIT
// One open book: its bytes, zip loader, parsed EPUB and the foliate view
// that shows it. A session is built completely before it replaces the one on
// screen, so a book that fails to open leaves the previous one readable, and
// close() gives back everything it holds (view, frames, blob URLs, bytes).

import 'foliate-js/view.js'
import { EPUB } from 'foliate-js/epub.js'
import { makeZipLoader } from './book/zip-loader.js'
import {
    EmptyFileError, NoPackageError, NoContentError, CorruptBookError, MissingFileError, toBookError,
} from './book/book-errors.js'
import { bookTitle, bookAuthor, bookAuthors, firstLanguage } from './book/book-metadata.js'
import { firstMissingFile } from './book/package-files.js'
import { SHOWABLE, chooseSpineItem } from './book/spine-items.js'
import { cleanMarkup, MARKUP_TYPES, wrapSvgDocument } from './book/book-markup.js'
import { rewriteEpubCSS } from './book/epub-css.js'
import { assignLayouts } from './layout/mixed-layout.js'
import './layout/continuous.js'
import { MALFORMED, SKIPPED } from './locale/messages.js'

// Book files pass through here on their way into blob: URLs.
const installTransforms = book => {
    // SVG spine items shown as reflowable text need an HTML page around them.
    const reflowable = new Set(book.sections.filter(s => s.layout !== 'pre-paginated').map(s => s.id))
    book.transformTarget?.addEventListener('data', ({ detail }) => {
        const { type } = detail
        if (type === 'image/svg+xml' && reflowable.has(detail.name)) {
            const data = Promise.resolve(detail.data).then(d => cleanMarkup(d, type))
            const wrapped = data.then(d => wrapSvgDocument(d))
            detail.data = Promise.all([data, wrapped]).then(([d, w]) => w ?? d)
            detail.type = wrapped.then(w => w ? 'application/xhtml+xml' : type)
        } else if (MARKUP_TYPES.has(type))
            detail.data = Promise.resolve(detail.data).then(d => cleanMarkup(d, type))
        else if (type === 'text/css')
            detail.data = Promise.resolve(detail.data).then(d => rewriteEpubCSS(d))
    })
}

// A notice of the reader's at the top of a book document, in its own
// colours and writing mode whatever the book's styles. A malformed
// document's notice is a <parsererror>, as the engine's own would be.
const prependNotice = (doc, kind, { title, detail }, technical) => {
    const body = doc.body ?? doc.documentElement
    if (!body) return
    const box = doc.createElement(kind === 'malformed' ? 'parsererror' : 'div')
    box.setAttribute('role', 'alert')
    box.setAttribute('lang', 'ja')
    // Not the book's text: search passes it by.
    box.setAttribute('data-quirelle-notice', kind)
    box.setAttribute('style', 'display:block; margin:0 0 1em; padding:.6em .8em; border:2px solid #b00020;'
        + ' color:#b00020; background:#fff0f0; font:14px/1.5 sans-serif; white-space:pre-wrap;'
        + ' writing-mode:horizontal-tb; direction:ltr; text-align:start; break-inside:avoid')
    const heading = doc.createElement('strong')
    heading.textContent = title
    const text = doc.createElement('div')
    text.textContent = detail
    const reason = doc.createElement('div')
    reason.textContent = technical
    box.append(heading, text, reason)
    body.prepend(box)
}

// A reader must not pass off a malformed document as the book's text: the
// notice names the error as the engine's XML parser reported it.
const addMalformedNotice = ({ detail: { doc, error } }) => prependNotice(doc, 'malformed', MALFORMED,
    error.replace(/^This page contains the following errors:/, '')
        .replace(/Below is a rendering of the page up to the first error\.?$/, '').trim())

// Nor pass over a part of the book in silence: where spine items that nothing
// can show were left out, the next document shown says which.
const addSkippedNotice = (book, { doc, index }) => {
    const skipped = book.sections?.[index]?.skippedBefore
    if (skipped?.length) prependNotice(doc, 'skipped', SKIPPED,
        skipped.map(({ href, mediaType }) => `${href} (${mediaType})`).join('\n'))
}

const skipForeignSections = book => {
    // By path in a map: a spine may have tens of thousands of items.
    const byHref = new Map()
    for (const m of book.resources?.manifest ?? []) if (!byHref.has(m.href)) byHref.set(m.href, m)
    const skipped = new Map()
    for (const section of book.sections) {
        const item = byHref.get(section.id)
        if (!item || SHOWABLE.test(item.mediaType ?? '')) continue
        // In the reading order, the reader is told (markSkipped).
        if (section.linear !== 'no') skipped.set(section, { href: item.href, mediaType: item.mediaType })
        // NOTE: manifest fallbacks are not followed; such sections are left out.
        section.linear = 'no'
        section.load = () => Promise.reject(new NoContentError(`cannot show ${item.mediaType}`))
    }
    markSkipped(book, skipped)
}

// Each run of left-out items is told at the next item read, else (at the
// end of the book) at the last one.
const markSkipped = (book, skipped) => {
    const sections = book.sections ?? []
    let run = []
    let last = null
    for (const section of sections) {
        if (skipped.has(section)) run.push(skipped.get(section))
        else if (section.linear !== 'no') {
            if (run.length) section.skippedBefore = run
            run = []
            last = section
        }
    }
    if (run.length && last) last.skippedBefore = [...(last.skippedBefore ?? []), ...run]
}

// The package or container document may be among the entries left out
// for their names; "missing" alone would not say so.
const explainMissingPackage = (error, loader) => {
    if (error.code !== 'no-package' || !loader?.unsafe.length) return error
    return new NoPackageError(`${error.message}（名前が安全でないため読み込まなかった項目: `
        + `${loader.unsafe.slice(0, 3).map(n => JSON.stringify(n)).join(', ')}）`, { cause: error })
}

const DC = 'http://purl.org/dc/elements/1.1/'

// Base direction of a title or name in the package (EPUB 3.3 `dir`): the
// element's own, else the package's, else from its first strong character.
// The element whose text is shown is preferred when several are present.
const metadataDir = (opf, name, text) => {
    const els = Array.from(opf?.getElementsByTagNameNS(DC, name) ?? [])
    const el = els.find(e => e.textContent.trim() === text.trim()) ?? els[0]
    const dir = v => (v === 'rtl' || v === 'ltr' || v === 'auto') ? v : null
    return {
        dir: dir(el?.getAttribute('dir')) ?? dir(opf?.documentElement.getAttribute('dir')) ?? 'auto',
        lang: el?.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang') ?? null,
    }
}

export class BookSession {
    bytes
    loader
    book
    view
    path
    title = ''
    author = ''
    // Each author: {name, lang, dir}, in the package's order.
    authorNames = []
    language = ''
    closed = false

    /** Parses the book; throws a BookError the reader can explain. */
    static async parse(bytes, path) {
        const s = new BookSession()
        s.bytes = bytes
        s.path = path
        try {
            if (!bytes.length) throw new EmptyFileError('empty file')
            s.loader = await makeZipLoader(bytes)
            if (!s.loader.has('META-INF/container.xml'))
                throw new NoPackageError('META-INF/container.xml is missing')
            const epub = new EPUB(s.loader)
            epub.chooseSpineItem = (item, resources) => chooseSpineItem(item, resources, p => s.loader.has(p))
            s.book = await epub.init()
            // foliate-js passes over a navigation document it could not
            // read; one refused as hostile still stops the open.
            if (s.loader.refused) throw s.loader.refused
            const missing = firstMissingFile(s.book, p => s.loader.has(p))
            if (missing) throw new MissingFileError(missing)
            if (assignLayouts(s.book)) s.book.rendererElement = 'quirelle-mixed'
            else if (s.book.rendition?.layout !== 'pre-paginated'
                && s.book.rendition?.flow === 'scrolled-continuous')
                s.book.rendererElement = 'quirelle-scroll'
            installTransforms(s.book)
            s.book.transformTarget?.addEventListener('malformed', addMalformedNotice)
            skipForeignSections(s.book)
            if (!s.book.sections?.some(x => x.linear !== 'no'))
                throw new NoContentError('no section can be shown')
        } catch (e) {
            const error = explainMissingPackage(toBookError(e), s.loader)
            s.close()
            throw error
        }
        const { metadata } = s.book
        s.title = bookTitle(metadata)
        s.author = bookAuthor(metadata)
        s.language = firstLanguage(metadata)
        const opf = s.book.resources?.opf
        s.titleText = metadataDir(opf, 'title', s.title)
        s.authorText = metadataDir(opf, 'creator', bookAuthors(metadata)[0] ?? '')
        s.authorNames = bookAuthors(metadata).map(name => ({ name, ...metadataDir(opf, 'creator', name) }))
        return s
    }

    get fixedLayout() {
        return this.book?.rendition?.layout === 'pre-paginated' && !this.mixedLayout
    }

    /** Some spine items are fixed pages and some reflowable text. */
    get mixedLayout() {
        return this.book?.rendererElement === 'quirelle-mixed'
    }

    isFixedSection(index) {
        return this.book?.sections?.[index]?.layout === 'pre-paginated'
    }

    /** Creates the view inside `container` and shows the first page. */
    async show(container, { configure, onLoad }) {
        const view = document.createElement('foliate-view')
        view.className = 'book-view pending'
        this.view = view
        container.append(view)
        view.addEventListener('load', e => {
            addSkippedNotice(this.book, e.detail)
            onLoad?.(this, e.detail)
        })
        // A first page that could not be read reaches us from foliate-js
        // as a TypeError of its own, or as no page at all; the loader knows
        // why. An entry refused as hostile (an image of the first chapter,
        // say) stops the open even when the page could be shown without it.
        const { loader } = this
        try {
            await view.open(this.book)
            configure?.(this)
            await view.init({ showTextStart: false })
        } catch (e) {
            throw loader.refused ?? loader.failure ?? e
        }
        if (this.closed) return
        if (loader.refused) throw loader.refused
        const contents = view.renderer.getContents?.() ?? []
        if (!contents.some(c => c.doc?.documentElement))
            throw loader.failure ?? new CorruptBookError('the first page could not be loaded')
    }

    reveal() {
        this.view?.classList.remove('pending')
    }

    close() {
        if (this.closed) return
        this.closed = true
        // Each step on its own: one that fails must not keep the book's
        // bytes alive through the others.
        try { this.view?.close() } catch { /* a half-opened view */ }
        try { this.view?.remove() } catch { /* already gone */ }
        try { this.book?.destroy?.() } catch { /* nothing more to free */ }
        try { this.loader?.close() } catch { /* nothing more to free */ }
        this.view = null
        this.book = null
        this.loader = null
        this.bytes = null
    }
}
