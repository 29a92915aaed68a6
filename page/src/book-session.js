// SPDX-License-Identifier: MIT
// One open book: its bytes, zip loader, parsed EPUB and the foliate view
// that shows it. A session is built completely before it replaces the one on
// screen, so a book that fails to open leaves the previous one readable, and
// close() gives back everything it holds (view, frames, blob URLs, bytes).

import 'foliate-js/view.js'
import { EPUB } from 'foliate-js/epub.js'
import { makeZipLoader } from './book/zip-loader.js'
import { yieldToLoop } from './book/base64.js'
import {
    EmptyFileError, NoPackageError, NoContentError, CorruptBookError, MissingFileError, toBookError,
} from './book/book-errors.js'
import { bookTitle, bookAuthor, bookAuthors, firstLanguage } from './book/book-metadata.js'
import { firstMissingFile } from './book/package-files.js'
import { SHOWABLE, chooseSpineItem } from './book/spine-items.js'
import { cleanMarkup, boundCSS, MARKUP_TYPES, wrapSvgDocument } from './book/book-markup.js'
import { SectionBudget, measureBlob, placeholderImage } from './book/media-budgets.js'
import { svgSize } from './book/media-headers.js'
import { StillImages } from './book/animated-images.js'
import { rewriteEpubCSS } from './book/epub-css.js'
import { boundedLanguage } from './writing/content-language.js'
import { pageRects } from './places/frame-geometry.js'
import { assignLayouts } from './layout/mixed-layout.js'
import './layout/continuous.js'
import { ERRORS, MALFORMED, SKIPPED, TEXT } from './locale/messages.js'

// Past this a document takes long enough to clean that the reader may want
// to give up first.
const LONG_DOCUMENT = 64 * 1024

// Marks and measures of the open for the benchmarks (tests/page/bench_open.py,
// tests/e2e/bench_open_screen.py): the engine's user timing, which costs
// next to nothing when nobody reads it.
const mark = name => performance.mark(`quirelle:${name}`)
const measureSince = (name, start) => performance.measure(`quirelle:${name}`, { start, end: performance.now() })

// What an image or a font costs decoded, judged against the section's
// account before the engine has it (media-budgets.js): the file itself, a
// picture that says why in place of an image, nothing for a font.
const boundMedia = async (blob, name, budget) => {
    if (!(blob instanceof Blob)) return { data: blob }
    const measured = await measureBlob(blob)
    const reason = measured && budget.admit(measured, name)
    if (!reason) return { data: blob }
    if (measured.kind === 'font') {
        console.warn(`font ${name} left out:`, reason)
        return { data: new Blob([]) }
    }
    return { data: placeholderImage(reason), type: 'image/svg+xml' }
}

// An SVG image drawn at its own size where nothing sizes it (a background)
// is an image of that many pixels.
const boundSvgImage = (text, name, budget) => {
    const size = typeof text === 'string' ? svgSize(text) : null
    const reason = size && budget.admit({ kind: 'image', ...size }, name)
    return reason ? placeholderImage(reason) : text
}

// Book files pass through here on their way into blob: URLs. `signal` ends
// the work of an open given up; `stills` takes each image that animates.
const installTransforms = (book, { signal, stills } = {}) => {
    // SVG spine items shown as reflowable text need an HTML page around them.
    const reflowable = new Set(book.sections.filter(s => s.layout !== 'pre-paginated').map(s => s.id))
    // Each section's account of what its images and fonts cost decoded.
    const budgets = new Map()
    const budgetOf = key => {
        let budget = budgets.get(key)
        if (!budget) budgets.set(key, budget = new SectionBudget())
        return budget
    }
    // A long document is cleaned after a turn of the event loop, and not
    // at all once the open is given up.
    const unlessGivenUp = async data => {
        const d = await data
        if ((d?.length ?? d?.size ?? 0) > LONG_DOCUMENT) await yieldToLoop()
        signal?.throwIfAborted()
        return d
    }
    book.transformTarget?.addEventListener('data', ({ detail }) => {
        const { type, name } = detail
        const section = detail.section ?? name
        const budget = budgetOf(section)
        const data = Promise.resolve(detail.data)
        let result
        if (type === 'image/svg+xml' && reflowable.has(name)) {
            const cleaned = unlessGivenUp(data).then(d => cleanMarkup(d, type, 0, budget.document(name)))
            result = cleaned.then(d => {
                const wrapped = wrapSvgDocument(d)
                return wrapped ? { data: wrapped, type: 'application/xhtml+xml' } : { data: d }
            })
        } else if (MARKUP_TYPES.has(type)) {
            result = unlessGivenUp(data).then(d => {
                const start = performance.now()
                return Promise.resolve(cleanMarkup(d, type, 0, budget.document(name)))
                    .finally(() => measureSince('clean', start))
            })
                .then(d => ({ data: type === 'image/svg+xml' && section !== name ? boundSvgImage(d, name, budget) : d }))
        } else if (type === 'text/css') {
            result = data.then(d => ({ data: boundCSS(rewriteEpubCSS(d), budget.document(name)) }))
        } else result = data.then(d => boundMedia(d, name, budget))
        // A file that a section needs and that cannot be had (past a budget
        // of the archive's, damaged) leaves a gap rather than the section
        // unread: an image says why in its place.
        // An image that animates gets its still before its URL is made, so
        // that the URL is known as one by the time a document names it.
        if (stills && section !== name && /^image\//i.test(type ?? ''))
            result = result.then(async r => {
                if (!r.type) await stills.look(name, r.data, type)
                return r
            })
        if (section !== name) result = result.catch(e => {
            if (e?.name === 'AbortError') throw e
            console.warn(`${name} left out:`, e?.message ?? e)
            return /^image\//i.test(type ?? '')
                ? { data: placeholderImage(TEXT.withheld.failed(e?.message ?? String(e))), type: 'image/svg+xml' }
                : { data: new Blob([]) }
        })
        detail.data = result.then(r => r.data)
        // The type stays a plain string where it cannot change: the
        // paginator's own listener, after this one, rewrites style sheets
        // (page breaks as column breaks) only when it reads 'text/css'.
        if ((type !== 'text/css' && !MARKUP_TYPES.has(type)) || type === 'image/svg+xml')
            detail.type = result.then(r => r.type ?? type, () => type)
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

// The pictures of the first screen, decoded before it is revealed: the
// engine decodes a big image in its own time once it is first painted, and
// the page would stand blank where the picture goes for a frame or more.
// Only those on screen, so that a chapter of many pictures does not wait
// for the rest; one that cannot be decoded is shown as the engine would,
// and one the engine is slow to decode (or never loads) holds the page
// back no longer than DECODE_WAIT.
const DECODE_WAIT = 1000
const decodeFirstScreen = view => {
    const box = view.getBoundingClientRect()
    const onScreen = r => r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom
    const pictures = []
    for (const { doc } of view.renderer?.getContents?.() ?? [])
        for (const picture of doc?.querySelectorAll?.('img, image') ?? [])
            if (typeof picture.decode === 'function' && pageRects(picture).some(onScreen)) pictures.push(picture)
    if (!pictures.length) return
    let timer
    return Promise.race([
        Promise.all(pictures.map(picture => picture.decode().catch(() => {}))),
        new Promise(resolve => timer = setTimeout(resolve, DECODE_WAIT)),
    ]).finally(() => clearTimeout(timer))
}

const escapeXML = text => String(text).replace(/[<>&"']/g, c => `&#${c.charCodeAt(0)};`)

// The table of contents' label of the section `id`, if it has one.
const tocLabel = (toc, id) => {
    const pending = [...(toc ?? [])]
    while (pending.length) {
        const item = pending.shift()
        if (item.href?.split('#')[0] === id && item.label?.trim()) return item.label.trim()
        pending.push(...(item.subitems ?? []))
    }
    return ''
}

// Kinds of failure whose explanation (messages.js ERRORS) fits one part of
// a book as well as the whole.
const PART_ERRORS = new Set(['inflate-limit', 'xml-entities', 'corrupt', 'missing-file'])

// The page shown in place of a section that could not be read once the
// book was open: it names the section and says why, in the reader's own
// notice, and is paged like any other.
const unreadablePage = (book, section, error) => {
    const { title, detail, name } = TEXT.unreadableSection
    const e = toBookError(error)
    const why = PART_ERRORS.has(e.code) ? ERRORS[e.code].detail : ''
    const lines = [name(tocLabel(book.toc, section.id), section.id), why, TEXT.errorReason(e.message)]
    return '<?xml version="1.0" encoding="UTF-8"?>\n'
        + '<html xmlns="http://www.w3.org/1999/xhtml" lang="ja" xml:lang="ja">'
        + `<head><meta charset="utf-8"/><title>${escapeXML(title)}</title></head><body>`
        + '<div role="alert" data-quirelle-notice="unreadable" style="display:block; margin:0 0 1em;'
        + ' padding:.6em .8em; border:2px solid #b00020; color:#b00020; background:#fff0f0; font:14px/1.5 sans-serif;'
        + ' white-space:pre-wrap; writing-mode:horizontal-tb; direction:ltr; text-align:start; break-inside:avoid">'
        + `<strong>${escapeXML(title)}</strong><div>${escapeXML(detail)}</div>`
        + lines.filter(Boolean).map(l => `<div>${escapeXML(l)}</div>`).join('')
        + '</div></body></html>'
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
        lang: boundedLanguage(el?.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang') ?? '') || null,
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
    // Kept at its size while another book opens (hold()).
    held = false
    // Shown: from now on a section that cannot be read is told in its place
    // rather than stopping the open.
    opened = false
    #unreadable = new Map()
    // Still copies of the book's animated images (layout/motion.js).
    stills = new StillImages()
    // The section each document loaded holds: a fixed-layout spread's
    // frames do not say.
    sectionOf = new WeakMap()

    /** Parses the book; throws a BookError the reader can explain. `signal`
     * gives up the open: work under way stops where it yields. */
    static async parse(bytes, path, { signal } = {}) {
        const s = new BookSession()
        s.bytes = bytes
        s.path = path
        try {
            if (!bytes.length) throw new EmptyFileError('empty file')
            s.loader = await makeZipLoader(bytes, { signal })
            mark('zip')
            if (!s.loader.has('META-INF/container.xml'))
                throw new NoPackageError('META-INF/container.xml is missing')
            const epub = new EPUB(s.loader)
            epub.chooseSpineItem = (item, resources) => chooseSpineItem(item, resources, p => s.loader.has(p))
            s.book = await epub.init()
            mark('package')
            // Every use of the package's languages (foliate-js canonicalises
            // them with Intl, whose cost grows with the square of a tag's
            // subtags) sees only tags short enough to be languages.
            const languages = s.book.metadata?.language
            if (Array.isArray(languages)) s.book.metadata.language = languages.filter(l => boundedLanguage(l))
            else if (languages != null) s.book.metadata.language = boundedLanguage(languages)
            // foliate-js passes over a navigation document it could not
            // read; one refused as hostile still stops the open.
            if (s.loader.refused) throw s.loader.refused
            const missing = firstMissingFile(s.book, p => s.loader.has(p))
            if (missing) throw new MissingFileError(missing)
            if (assignLayouts(s.book)) s.book.rendererElement = 'quirelle-mixed'
            else if (s.book.rendition?.layout !== 'pre-paginated'
                && s.book.rendition?.flow === 'scrolled-continuous')
                s.book.rendererElement = 'quirelle-scroll'
            installTransforms(s.book, { signal, stills: s.stills })
            s.book.transformTarget?.addEventListener('url', ({ detail }) => s.stills.named(detail.name, detail.url))
            s.book.transformTarget?.addEventListener('malformed', addMalformedNotice)
            skipForeignSections(s.book)
            s.#tellUnreadable()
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

    // Once the book is open, a section that fails to load (past a budget,
    // a bomb, damaged) gives a page that says so instead: paging goes on
    // past it and its entry in the contents leads to it. Before, the
    // failure stops the open as it always did.
    #tellUnreadable() {
        for (const section of this.book.sections ?? []) {
            const load = section.load
            if (typeof load !== 'function') continue
            section.load = async () => {
                const start = performance.now()
                try {
                    const url = await load.call(section)
                    measureSince('section load', start)
                    return url
                } catch (e) {
                    if (!this.opened || this.closed) throw e
                    console.warn(`section ${section.id} cannot be shown:`, e?.message ?? e)
                    let url = this.#unreadable.get(section)
                    if (!url) {
                        const page = unreadablePage(this.book, section, e)
                        url = URL.createObjectURL(new Blob([page], { type: 'application/xhtml+xml' }))
                        this.#unreadable.set(section, url)
                    }
                    return url
                }
            }
        }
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
    async show(container, { configure, onLoad, onPrepare }) {
        const view = document.createElement('foliate-view')
        view.className = 'book-view pending'
        this.view = view
        container.append(view)
        view.addEventListener('load', e => {
            mark('document loaded')
            this.sectionOf.set(e.detail.doc, e.detail.index)
            addSkippedNotice(this.book, e.detail)
            onLoad?.(this, e.detail)
        })
        // A section beside the one on screen, loaded ahead of the turn.
        view.addEventListener('prepare', e => {
            addSkippedNotice(this.book, e.detail)
            if (onPrepare) onPrepare(this, e.detail)
            else e.detail.discard()
        })
        // A first page that could not be read reaches us from foliate-js
        // as a TypeError of its own, or as no page at all; the loader knows
        // why. An entry refused as hostile (an image of the first chapter,
        // say) stops the open even when the page could be shown without it.
        const { loader } = this
        try {
            await view.open(this.book)
            mark('view')
            // The paginator gives a document its overlayer once it is laid out.
            view.renderer?.addEventListener?.('create-overlayer', () => mark('laid out'), { once: true })
            configure?.(this)
            // The first page, as foliate-js's init() would show it, but
            // without the turn's pause it keeps after a new section (a
            // tenth of a second before the book could be revealed).
            view.history.pushState(0)
            const first = this.book.sections.findIndex(x => x.linear !== 'no')
            await view.renderer.goTo({ index: Math.max(0, first), anchor: 0 })
            mark('first page')
            await decodeFirstScreen(view)
            mark('pictures decoded')
        } catch (e) {
            throw loader.refused ?? loader.failure ?? e
        }
        if (this.closed) return
        if (loader.refused) throw loader.refused
        const contents = view.renderer.getContents?.() ?? []
        if (!contents.some(c => c.doc?.documentElement))
            throw loader.failure ?? new CorruptBookError('the first page could not be loaded')
        this.opened = true
    }

    /** Keeps the view where and as large as it is now, whatever its
     * container does, until unhold(): a book on screen while the next one
     * opens is not laid out again for a viewer sized for the next one (a
     * fixed-layout book is shown between the bars, text under them). */
    hold() {
        const view = this.view
        if (!view || this.held) return
        const { left, top, width, height } = view.getBoundingClientRect()
        if (!width || !height) return
        this.held = true
        Object.assign(view.style, {
            position: 'fixed', left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px`,
        })
    }

    unhold() {
        if (!this.held || !this.view) return
        this.held = false
        for (const name of ['position', 'left', 'top', 'width', 'height']) this.view.style.removeProperty(name)
    }

    reveal() {
        mark('revealed')
        this.view?.classList.remove('pending')
    }

    close() {
        if (this.closed) return
        this.closed = true
        const start = performance.now()
        // Each step on its own: one that fails must not keep the book's
        // bytes alive through the others.
        try { this.view?.close() } catch { /* a half-opened view */ }
        try { this.view?.remove() } catch { /* already gone */ }
        try { this.book?.destroy?.() } catch { /* nothing more to free */ }
        try { this.loader?.close() } catch { /* nothing more to free */ }
        for (const url of this.#unreadable.values()) URL.revokeObjectURL(url)
        this.#unreadable.clear()
        this.stills.close()
        this.view = null
        this.book = null
        this.loader = null
        this.bytes = null
        measureSince('close', start)
    }
}
