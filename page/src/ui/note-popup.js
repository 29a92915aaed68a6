// SPDX-License-Identifier: MIT
// The note popup: a link to a note shows the note over the page instead of
// leaving it; any other link is followed (note-links.js decides which is
// which). The popup is as tall as its note, up to a cap, past which the
// note scrolls inside it. It offers to open the note where it stands in the
// book.
//
// Events: 'go' {href} when a link inside the note is followed, or the note
// is opened in place.

import { OUR_STYLE } from '../layout/book-styles.js'
import { styleLooseDocument } from '../layout/section-layout.js'
import { findNote, noteElement, noteRange, looksLikeMarker, markedAsNoteref, writingOf } from '../notes/note-links.js'
import { revealNote } from '../notes/note-flow.js'
import { TEXT } from '../locale/messages.js'


// The note reads across the popup whatever the page's writing mode, in its
// own language and direction; the popup, not the book, decides its size.
const POPUP_CSS = `
html, body, body * { -webkit-writing-mode: horizontal-tb !important; writing-mode: horizontal-tb !important; }
html { height: auto !important; min-height: 0 !important; margin: 0 !important; padding: 0 !important;
    columns: auto !important; background: transparent !important; }
body { height: auto !important; min-height: 0 !important; max-width: none !important; max-height: none !important;
    margin: 0 !important; padding: 0 2px !important; background: transparent !important; }
body > :first-child { margin-block-start: 0 !important; }
body > :last-child { margin-block-end: 0 !important; }
img, svg, video { max-inline-size: 100%; max-block-size: 30vh; block-size: auto; }
`

const nextFrame = () => new Promise(r => requestAnimationFrame(() => r()))

const fragmentOf = href => {
    const i = href.indexOf('#')
    if (i < 0) return ''
    try { return decodeURIComponent(href.slice(i + 1)) } catch { return href.slice(i + 1) }
}

export class NotePopup extends EventTarget {
    #root
    #body
    #settings
    #token = 0
    #frame = null
    #unload = null
    #observer = null
    #shown = null
    #parsed = null
    #text
    // The reference the note was opened from: Esc gives the focus back to it.
    #ref = null

    /** `settings` gives the reader's settings, which the note is shown with. */
    constructor(root, { settings }) {
        super()
        this.#root = root
        this.#body = root.querySelector('#footnote-body')
        this.#text = root.querySelector('#footnote-text')
        this.#settings = settings
        root.querySelector('#footnote-close').addEventListener('click', () => this.hide({ refocus: true }))
        const go = root.querySelector('#footnote-go')
        go.textContent = TEXT.footnoteGo
        go.addEventListener('click', () => this.#openInPlace())
        // A dialog keeps the focus: Tab goes round the note's links and
        // the popup's buttons, and leaves only with Esc or a choice.
        root.addEventListener('keydown', e => this.#cycle(e, e.target))
    }

    // Tab and Shift+Tab inside the popup: the next or previous of its
    // stops, round from the last to the first; `at` is the element the key
    // came from (in the page, or a link in the note).
    #cycle(e, at) {
        // Shift+Tab can arrive as the left tab key, which the engine names
        // no key: its code says which it is.
        const tab = e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9
        if (!tab || e.altKey || e.ctrlKey || e.metaKey) return
        const stops = [...this.#noteLinks(), this.#root.querySelector('#footnote-go'),
            this.#root.querySelector('#footnote-close')].filter(el => !el.hidden && !el.disabled)
        if (!stops.length) return
        e.preventDefault()
        const here = stops.indexOf(at)
        const next = here < 0 ? (e.shiftKey ? stops.length - 1 : 0)
            : (here + (e.shiftKey ? -1 : 1) + stops.length) % stops.length
        stops[next].focus()
    }

    // The links of the note shown, in order.
    #noteLinks() {
        const doc = this.#frame?.contentDocument
        return doc?.body ? Array.from(doc.body.querySelectorAll('a[href]')) : []
    }

    get isOpen() {
        return !this.#root.hidden
    }

    contains(node) {
        return this.#root.contains(node)
    }

    /** The note's document while it is shown. */
    get document() {
        return this.isOpen ? this.#frame?.contentDocument ?? null : null
    }

    /**
     * Takes a 'link' event of `session`'s view: shows the note it points to,
     * else follows it. `isCurrent` says whether the session is still shown.
     */
    handleLink(session, e, isCurrent) {
        const { a, href } = e.detail
        // Followed as the reader's other jumps are, the focus going along.
        const follow = () => this.dispatchEvent(new CustomEvent('go', { detail: { href } }))
        // Only a link that could be a note waits while its target is looked at.
        if (!a || !href?.includes('#') || !(markedAsNoteref(a) || looksLikeMarker(a))) return
        e.preventDefault()
        this.#noteFor(session, a, href).then(found => {
            if (!isCurrent()) return
            if (!found) return follow()
            return this.#show(session, found, isCurrent, a)
        }).catch(err => {
            console.warn(err)
            // A note we could not show: the link goes to it instead.
            if (isCurrent()) {
                this.hide()
                follow()
            }
        })
    }

    // The section and fragment of the note `a` leads to, or null when the
    // link is not to a note. Only an element of the body can be a note: a
    // <title> or anything else in the head that calls itself one is not.
    async #noteFor(session, a, href) {
        const { book, view } = session
        const { index, anchor } = book.resolveHref(href) ?? {}
        if (index == null || index < 0) return null
        const contents = view.renderer.getContents?.() ?? []
        const refIndex = contents.find(c => c.doc === a.ownerDocument)?.index
        if (refIndex == null) return null
        const doc = contents.find(c => c.index === index)?.doc ?? await this.#parse(book, index)
        const target = anchor(doc)
        if (!target?.nodeType || !doc.body?.contains(target)) return null
        const section = book.sections[index]
        const note = findNote(a, target, {
            refPath: book.sections[refIndex].id, targetPath: section.id,
            resolve: h => section.resolveHref(h),
        })
        return note ? { index, href, id: fragmentOf(href) } : null
    }

    // Parsed once for the links that lead to the same other document.
    async #parse(book, index) {
        const p = this.#parsed
        if (p?.book === book && p.index === index) return p.doc
        const doc = await book.sections[index].createDocument()
        this.#parsed = { book, index, doc }
        return doc
    }

    async #show(session, found, isCurrent, ref) {
        this.hide()
        const token = this.#token
        const { book } = session
        const section = book.sections[found.index]
        const src = await section.load()
        if (token !== this.#token || !isCurrent()) {
            section.unload()
            return
        }
        this.#unload = () => section.unload()
        const frame = document.createElement('iframe')
        this.#frame = frame
        // As the paginator's frames: the book's scripts stay off by the
        // page's policy; events need allow-scripts in WebKit.
        frame.setAttribute('sandbox', 'allow-same-origin allow-scripts')
        frame.setAttribute('title', TEXT.footnote)
        frame.setAttribute('tabindex', '-1')
        // Laid out, unseen, while the note is cut out and measured.
        this.#root.classList.add('measuring')
        this.#root.hidden = false
        this.#body.replaceChildren(frame)
        await new Promise(resolve => {
            frame.addEventListener('load', resolve, { once: true })
            frame.src = src
        })
        if (token !== this.#token) return
        const doc = frame.contentDocument
        const note = noteElement(book.resolveHref(found.href)?.anchor(doc))
        if (!doc?.body || !note) throw new Error('the note could not be found again')
        this.#present(doc, note, section, session)
        this.#shown = { session, ...found }
        this.#root.classList.remove('measuring')
        // A dialog that has the focus is announced with its name and its
        // description, the note's text: a screen reader reads the note
        // where a sighted reader sees it.
        this.#ref = ref
        this.#text.textContent = doc.body.textContent.replace(/\s+/g, ' ').trim()
        this.#root.focus()
    }

    #present(doc, note, section, { book, language }) {
        const writing = writingOf(note)
        const { dir } = writing
        // A document that names no language is in the book's (EPUB 3.3).
        const lang = writing.lang || language
        doc.body.replaceChildren(noteRange(note).extractContents())
        const root = doc.documentElement
        if (lang) {
            root.setAttribute('lang', lang)
            root.setAttributeNS('http://www.w3.org/XML/1998/namespace', 'xml:lang', lang)
        }
        root.setAttribute('dir', dir)
        doc.body.setAttribute('dir', dir)
        styleLooseDocument(doc, this.#settings())
        const popup = doc.createElement('style')
        popup.setAttribute(OUR_STYLE, 'popup')
        popup.textContent = POPUP_CSS
        ;(doc.head ?? root).append(popup)

        doc.addEventListener('click', e => {
            const a = e.target.closest?.('a[href]')
            if (!a) return
            e.preventDefault()
            const raw = a.getAttribute('href')
            const href = section.resolveHref?.(raw) ?? raw
            if (book.isExternal?.(href)) return
            this.hide()
            this.dispatchEvent(new CustomEvent('go', { detail: { href } }))
        })
        doc.addEventListener('keydown', e => {
            if (e.key === 'Escape') this.hide({ refocus: true })
            else this.#cycle(e, e.target.closest?.('a[href]') ?? e.target)
        })
        const fit = () => {
            if (this.#frame?.contentDocument !== doc) return
            const height = doc.documentElement.getBoundingClientRect().height
            this.#frame.style.height = `${Math.ceil(height)}px`
        }
        fit()
        this.#observer = new ResizeObserver(fit)
        this.#observer.observe(doc.body)
    }

    // The note where it stands: a note hidden from the flow is shown there
    // first, and laid out, so that the page it is on can be found.
    async #openInPlace() {
        const shown = this.#shown
        this.hide()
        if (!shown) return
        const { session, index, id, href } = shown
        if (!session.book) return
        const docs = session.view?.renderer?.getContents?.() ?? []
        if (revealNote(session.book, index, id, docs)) {
            await nextFrame()
            await nextFrame()
        }
        this.dispatchEvent(new CustomEvent('go', { detail: { href } }))
    }

    /** Hides the note; `refocus`: the focus goes back to the reference the
     * note was opened from, if it had gone into the note. */
    hide({ refocus = false } = {}) {
        ++this.#token
        const ref = this.#ref
        this.#ref = null
        const hadFocus = this.#root.contains(document.activeElement)
        this.#root.hidden = true
        this.#text.textContent = ''
        this.#root.classList.remove('measuring')
        this.#observer?.disconnect()
        this.#observer = null
        this.#frame?.remove()
        this.#frame = null
        this.#body.replaceChildren()
        this.#unload?.()
        this.#unload = null
        this.#shown = null
        this.#parsed = null
        if (refocus && ref?.isConnected && (hadFocus || document.activeElement === document.body)) {
            try {
                ref.ownerDocument.defaultView.focus()
                ref.focus({ preventScroll: true })
            } catch { /* a frame already gone */ }
        }
    }
}
