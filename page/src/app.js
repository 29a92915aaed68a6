// SPDX-License-Identifier: MIT
// The reader around the book: receives books, shows loading and errors,
// the header, table of contents, footer, settings, search and footnotes, and
// turns pages from keys, wheel and clicks in the book's page progression.

import { FootnoteHandler } from 'foliate-js/footnotes.js'
import { decodeBase64 } from './base64.js'
import { BookSession } from './book-session.js'
import { toBookError } from './book-errors.js'
import { DEFAULT_SETTINGS, THEMES, settingsCSS, setPublisherStyles, prepareDocument, OUR_STYLE } from './book-styles.js'
import { installReadingSystem } from './reading-system.js'
import { searchBook } from './book-search.js'
import { ERRORS, TEXT } from './messages.js'

const $ = id => document.getElementById(id)

// Wheel deltas of one notch differ per device; one page per gesture.
const WHEEL_PAUSE_MS = 300
const ZOOM_MIN = 0.25
const ZOOM_MAX = 4
const CHROME_HIDE_MS = 2500
// Click zones at the left and right edges, as a share of the page width.
const EDGE_ZONE = 0.2
// Each panel and the header button that opens it; focus returns there.
const PANEL_BUTTONS = { 'toc-panel': 'btn-toc', 'search-panel': 'btn-search', 'settings-panel': 'btn-settings' }
// The page's own keys for its panels, clear of the engine's and the host's
// (reload, zoom, print, inspector, history).
const PANEL_KEYS = { t: 'toc-panel', ',': 'settings-panel' }
// What prefers more contrast, or lets the system choose the colours, starts
// with the high-contrast theme.
const wantsContrast = () => matchMedia('(prefers-contrast: more), (forced-colors: active)').matches

const isRtlLanguage = lang => {
    try {
        const loc = new Intl.Locale(lang)
        return (loc.getTextInfo?.() ?? loc.textInfo)?.direction === 'rtl'
    } catch {
        return false
    }
}

export class ReaderApp extends EventTarget {
    #session = null
    #token = 0
    #settings = { ...DEFAULT_SETTINGS }
    #location = null
    #docInfo = { vertical: false, rtl: false }
    #lastWheel = 0
    #hideTimer = 0
    #searchToken = 0
    #searchResults = []
    #footnotes = new FootnoteHandler()
    #loading = false
    #lastError = null
    #pendingPath = ''

    constructor() {
        super()
        this.viewer = $('viewer')
        this.#bindChrome()
        this.#buildSettingsForm()
        this.#bindFootnotes()
        if (wantsContrast()) this.#settings = { ...this.#settings, theme: 'contrast' }
        this.#syncSettingsForm()
        document.documentElement.dataset.theme = this.#settings.theme
    }

    // ---- books ---------------------------------------------------------

    /** Accepts the data of a book message; the newest message wins. */
    async openMessage({ file, path }) {
        const token = ++this.#token
        const cancelled = () => token !== this.#token
        // Marks for the open-time benchmark (tests/page/bench_open.py).
        performance.clearMarks()
        performance.mark('quirelle:message')
        this.#pendingPath = typeof path === 'string' ? path : ''
        this.#showLoading(TEXT.loadingDecode, 0)
        this.#hideError()
        let session = null
        try {
            const bytes = await decodeBase64(file, {
                onProgress: f => !cancelled() && this.#setProgress(f * 0.6),
                isCancelled: cancelled,
            })
            // The Base64 text is a third larger than the book; nothing needs
            // it once decoded, so it is not kept alive through the open.
            file = null
            if (!bytes || cancelled()) return
            performance.mark('quirelle:decoded')
            this.#showLoading(TEXT.loadingOpen, 0.65)
            session = await BookSession.parse(bytes, this.#pendingPath)
            if (cancelled()) { session.close(); return }
            performance.mark('quirelle:parsed')
            this.#setProgress(0.8)
            this.viewer.classList.toggle('fixed-layout', session.fixedLayout)
            await session.show(this.viewer, {
                configure: s => this.#configure(s),
                onLoad: (s, detail) => this.#onDocLoad(s, detail),
            })
            if (cancelled()) { session.close(); return }
        } catch (e) {
            session?.close()
            if (cancelled()) return
            this.viewer.classList.toggle('fixed-layout', !!this.#session?.fixedLayout)
            this.#hideLoading()
            this.#showError(toBookError(e))
            return
        }
        this.#replaceSession(session)
        this.#hideLoading()
        performance.mark('quirelle:shown')
    }

    #replaceSession(session) {
        const old = this.#session
        this.#session = session
        old?.close()
        this.#closeSearch(true)
        this.#hideFootnote()
        session.reveal()
        session.view.addEventListener('relocate', e => this.#onRelocate(session, e.detail))
        session.view.addEventListener('link', e => this.#onLink(session, e))
        // Links out of the book never open: the reader has no network.
        session.view.addEventListener('external-link', e => e.preventDefault())
        $('welcome').hidden = true
        this.#renderHeader(session)
        this.#renderToc(session)
        $('slider').disabled = false
        this.#applyDirection()
        this.#onRelocate(session, session.view.lastLocation ?? {})
        // A new book shows its title and position before the bars fade.
        this.#showChrome()
        this.dispatchEvent(new CustomEvent('book', { detail: this.state() }))
    }

    /** Releases the current book (and abandons one being opened). */
    release() {
        ++this.#token
        this.#session?.close()
        this.#session = null
        this.#location = null
        this.#hideLoading()
        this.#hideError()
        this.#hideFootnote()
        this.#closeSearch(true)
        $('welcome').hidden = false
        $('book-title').textContent = ''
        $('book-author').textContent = ''
        $('toc').replaceChildren()
        $('footer-chapter').textContent = ''
        $('footer-position').textContent = ''
        $('slider').disabled = true
        this.viewer.querySelectorAll('foliate-view').forEach(v => v.remove())
    }

    // Books may ask to be scrolled (EPUB 3.3 rendition:flow); the reader's
    // own choice wins once made.
    #flowFor(session) {
        const s = this.#settings
        if (s.flow !== 'auto') return s.flow
        return /^scrolled/.test(session?.book?.rendition?.flow ?? '') ? 'scrolled' : 'paginated'
    }

    get #scrolled() {
        return this.#flowFor(this.#session) === 'scrolled' && !this.#session?.fixedLayout
    }

    // Settings that the renderer takes before the first page is drawn.
    #configure(session) {
        const r = session.view.renderer
        const s = this.#settings
        // A mixed book's renderer hands each attribute to the renderer of
        // the items on screen, so it takes both kinds.
        if (session.fixedLayout || session.mixedLayout) r.setAttribute('zoom', String(s.zoom))
        if (!session.fixedLayout) {
            r.setAttribute('flow', this.#flowFor(session))
            r.setAttribute('gap', `${s.margin}%`)
            r.setAttribute('margin', '44px')
            r.setAttribute('max-inline-size', '760px')
            r.setAttribute('max-column-count', String(s.maxColumns))
            r.setStyles?.(settingsCSS(s))
        }
    }

    #onDocLoad(session, { doc, index }) {
        const s = this.#settings
        let info = { vertical: false, rtl: false }
        const fixed = session.fixedLayout || session.isFixedSection(index)
        if (fixed) {
            const style = doc.createElement('style')
            style.setAttribute(OUR_STYLE, '')
            style.textContent = settingsCSS(s, { fixedLayout: true })[1]
            ;(doc.head ?? doc.documentElement).append(style)
        } else {
            if (!s.publisherStyles) setPublisherStyles(doc, false)
            info = prepareDocument(doc)
            const dir = doc.defaultView.getComputedStyle(doc.body ?? doc.documentElement).direction
            info.rtl = dir === 'rtl'
        }
        installReadingSystem(doc, fixed ? 'paginated' : this.#flowFor(session))
        this.#docInfo = info
        this.#bindBookDocument(doc)
        this.#applyDirection()
        this.dispatchEvent(new CustomEvent('section-load', { detail: { index } }))
    }

    // Page progression: the book's own, else that of the text on screen
    // (vertical-rl and right-to-left scripts read from right to left).
    get rtl() {
        const dir = this.#session?.book?.dir
        if (dir === 'rtl') return true
        if (this.#settings.writingMode === 'vertical') return true
        if (dir === 'ltr') return false
        return this.#docInfo.vertical || this.#docInfo.rtl
    }

    #applyDirection() {
        const rtl = this.rtl
        $('slider').dir = rtl ? 'rtl' : 'ltr'
        document.documentElement.classList.toggle('book-rtl', rtl)
    }

    // ---- navigation ------------------------------------------------------

    next() { return this.#session?.view?.next() }
    prev() { return this.#session?.view?.prev() }
    goLeft() { return this.rtl ? this.next() : this.prev() }
    goRight() { return this.rtl ? this.prev() : this.next() }
    goTo(target) { return this.#session?.view?.goTo(target) }
    goToFraction(f) { return this.#session?.view?.goToFraction(f) }
    first() {
        const view = this.#session?.view
        if (!view) return
        const i = view.book.sections.findIndex(s => s.linear !== 'no')
        return view.goTo(Math.max(0, i))
    }
    async last() {
        const view = this.#session?.view
        if (!view) return
        const { sections } = view.book
        let i = sections.length - 1
        while (i > 0 && sections[i].linear === 'no') i--
        if (this.#session.fixedLayout) return view.goTo(i)
        await view.goTo(i)
        // The end of the last section, not its first page.
        return view.renderer.goTo?.({ index: i, anchor: () => 1 })
    }

    #onKey = e => {
        if (e.defaultPrevented) return
        const t = e.target
        if (e.key === 'Escape' && !$('error').hidden) {
            this.#hideError()
            return
        }
        const panelKey = e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && PANEL_KEYS[e.key.toLowerCase()]
        if (panelKey) {
            e.preventDefault()
            this.#togglePanel(panelKey)
            return
        }
        if (t?.closest?.('input, textarea, select, [contenteditable]')) {
            // Esc in a panel's field closes the panel; elsewhere it leaves the field.
            if (e.key === 'Escape') {
                if (!t.closest('.panel') || !this.#closePanels()) t.blur?.()
            }
            return
        }
        const nav = {
            ArrowLeft: () => this.goLeft(),
            ArrowRight: () => this.goRight(),
            ArrowUp: () => this.prev(),
            ArrowDown: () => this.next(),
            PageUp: () => this.prev(),
            PageDown: () => this.next(),
            Home: () => this.first(),
            End: () => this.last(),
        }
        if (e.key === ' ' && !e.ctrlKey && !e.altKey) {
            e.preventDefault()
            if (this.#session) e.shiftKey ? this.prev() : this.next()
            return
        }
        if (nav[e.key] && !e.ctrlKey && !e.altKey && !e.metaKey) {
            // Scrolled books scroll with the arrows by themselves.
            if (this.#scrolled && ['ArrowUp', 'ArrowDown'].includes(e.key)) return
            e.preventDefault()
            if (this.#session) nav[e.key]()
            return
        }
        if (e.key === 'F11') {
            e.preventDefault()
            this.toggleFullscreen()
            return
        }
        if (e.key === 'Escape') {
            if (!$('footnote').hidden) this.#hideFootnote()
            else if (this.#closePanels()) { /* closed */ }
            else if (document.fullscreenElement) document.exitFullscreen?.()
            this.#showChrome()
            return
        }
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') {
            e.preventDefault()
            this.#openPanel('search-panel')
            return
        }
        if (!e.ctrlKey && !e.altKey && !['Shift', 'Control', 'Alt', 'Meta'].includes(e.key))
            this.#showChrome()
    }

    // Two fingers on a touch screen zoom fixed pages. The engine would
    // otherwise magnify the whole window, header and all; taking the
    // touches first keeps its own gesture out.
    #pinch = null

    #touchDistance(e) {
        const [a, b] = e.touches
        return Math.hypot(a.screenX - b.screenX, a.screenY - b.screenY)
    }

    #onTouchStart = e => {
        if (e.touches.length !== 2 || !this.#session || !this.#fixedOnScreen) return
        const distance = this.#touchDistance(e)
        if (!distance) return
        e.preventDefault()
        this.#pinch = { distance, scale: this.#shownScale() }
    }

    #onTouchMove = e => {
        const pinch = this.#pinch
        if (!pinch || e.touches.length !== 2) return
        e.preventDefault()
        this.#setZoom(pinch.scale * this.#touchDistance(e) / pinch.distance)
    }

    #onTouchEnd = e => {
        if (e.touches.length < 2) this.#pinch = null
    }

    #bindPinch(target) {
        target.addEventListener('touchstart', this.#onTouchStart, { passive: false })
        target.addEventListener('touchmove', this.#onTouchMove, { passive: false })
        target.addEventListener('touchend', this.#onTouchEnd)
        target.addEventListener('touchcancel', this.#onTouchEnd)
    }

    #onWheel = e => {
        if (!this.#session) return
        if (e.ctrlKey) {
            e.preventDefault()
            this.#zoomBy(e.deltaY < 0 ? 1 : -1)
            return
        }
        if (this.#scrolled) return
        if (e.target?.closest?.('.panel, #footnote')) return
        e.preventDefault()
        const now = e.timeStamp
        const big = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY
        if (Math.abs(big) < 1) return
        if (now - this.#lastWheel < WHEEL_PAUSE_MS && now >= this.#lastWheel) {
            this.#lastWheel = now
            return
        }
        this.#lastWheel = now
        if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) e.deltaX > 0 ? this.goRight() : this.goLeft()
        else e.deltaY > 0 ? this.next() : this.prev()
    }

    // Whether the pages on screen are fixed ones, which zoom, rather than
    // text, which grows.
    get #fixedOnScreen() {
        const session = this.#session
        if (session?.fixedLayout) return true
        const index = this.#currentIndex()
        if (session?.mixedLayout) return index == null || session.isFixedSection(index)
        return false
    }

    // The scale the fixed pages are drawn at now: a zoom step from
    // "fit page" starts from the fitted size, not from 100 %.
    #shownScale() {
        for (const doc of this.contentDocuments()) {
            const frame = doc.defaultView?.frameElement
            if (frame?.offsetWidth) return frame.getBoundingClientRect().width / frame.offsetWidth
        }
        const z = this.#settings.zoom
        return typeof z === 'number' ? z : 1
    }

    #setZoom(scale) {
        const z = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(scale * 100) / 100))
        if (z !== this.#settings.zoom) this.setSettings({ zoom: z })
    }

    #zoomBy(step) {
        const s = this.#settings
        if (this.#fixedOnScreen) {
            this.#setZoom(this.#shownScale() + step * 0.25)
        } else {
            this.setSettings({ fontSize: Math.min(250, Math.max(60, s.fontSize + step * 10)) })
        }
    }

    // Clicks inside a book frame: page turns at the edges, chrome otherwise.
    #onBookClick(e, doc) {
        if (e.defaultPrevented || e.button !== 0) return
        if (e.target?.closest?.('a[href], button, input, select, textarea, label, summary')) return
        const sel = doc.getSelection?.()
        if (sel && !sel.isCollapsed) return
        const frame = doc.defaultView.frameElement
        if (!frame) return
        const rect = frame.getBoundingClientRect()
        const scale = frame.offsetWidth ? rect.width / frame.offsetWidth : 1
        this.#edgeClick(rect.left + e.clientX * scale)
    }

    #edgeClick(x) {
        const v = this.viewer.getBoundingClientRect()
        if (x < v.left + v.width * EDGE_ZONE) this.goLeft()
        else if (x > v.right - v.width * EDGE_ZONE) this.goRight()
        else this.#toggleChrome()
    }

    #bindBookDocument(doc) {
        // The keys reach the book wherever the focus is in the page, so its
        // frame is no Tab stop (an invisible one would be a trap).
        doc.defaultView?.frameElement?.setAttribute('tabindex', '-1')
        doc.addEventListener('keydown', this.#onKey)
        doc.addEventListener('wheel', this.#onWheel, { passive: false })
        doc.addEventListener('click', e => this.#onBookClick(e, doc))
        doc.addEventListener('mousemove', this.#onMouseMove)
        this.#bindPinch(doc)
    }

    // ---- header, footer, chrome -------------------------------------------

    #renderHeader(session) {
        const lang = session.language
        const title = session.title || this.#fileName(session.path) || TEXT.untitled
        const rows = [['book-title', title, session.titleText], ['book-author', session.author, session.authorText]]
        for (const [id, text, meta] of rows) {
            const el = $(id)
            el.textContent = text
            el.lang = meta?.lang || lang
            el.dir = meta?.dir ?? 'auto'
        }
        document.title = `${title} - Quirelle`
    }

    #fileName(path) {
        return (path ?? '').split('/').filter(Boolean).pop() ?? ''
    }

    #onRelocate(session, detail) {
        if (session !== this.#session) return
        this.#location = detail
        const { fraction = 0, tocItem, location, pageItem } = detail
        $('footer-chapter').textContent = tocItem?.label?.trim() ?? ''
        const pct = TEXT.percent(Math.round(fraction * 100))
        let pos = pct
        if (session.fixedLayout) {
            const index = this.#currentIndex()
            if (index != null) pos = `${TEXT.page(index + 1, session.book.sections.length)}`
        } else if (pageItem?.label) pos = `p. ${pageItem.label}　${pct}`
        else if (location?.total) pos = `${TEXT.page(location.current + 1, location.total)}　${pct}`
        $('footer-position').textContent = pos
        const slider = $('slider')
        if (document.activeElement !== slider) slider.value = String(fraction)
        this.#highlightToc(tocItem)
        this.#centreSection(session)
        this.dispatchEvent(new CustomEvent('relocate', { detail: this.state() }))
    }

    #centred = new WeakSet()

    // An item with rendition:align-x-center (EPUB 3.3) is centred across
    // the view: what it shows is measured once on screen and the body moved
    // by half the difference of the free space on either side. Moving it
    // relatively keeps pagination as it was.
    #centreSection(session) {
        if (session.fixedLayout) return
        const index = this.#currentIndex()
        if (index == null || !session.book.sections[index]?.alignXCenter) return
        const doc = this.contentDocuments()[0]
        const body = doc?.body
        const frame = doc?.defaultView?.frameElement
        if (!body || !frame || this.#centred.has(doc)) return
        this.#centred.add(doc)
        const v = this.viewer.getBoundingClientRect()
        const fr = frame.getBoundingClientRect()
        const scale = frame.offsetWidth ? fr.width / frame.offsetWidth : 1
        const range = doc.createRange()
        range.selectNodeContents(body)
        const xs = Array.from(range.getClientRects())
            .filter(r => r.width > 0 && r.height > 0)
            .map(r => [fr.left + r.left * scale, fr.left + r.right * scale])
            .filter(([l, r]) => r > v.left && l < v.right)
        if (!xs.length) return
        const left = Math.min(...xs.map(x => x[0])) - v.left
        const right = v.right - Math.max(...xs.map(x => x[1]))
        const shift = (right - left) / 2 / scale
        if (Math.abs(shift) < 2) return
        body.style.position = 'relative'
        body.style.left = `${shift}px`
    }

    #currentIndex() {
        const contents = this.#session?.view?.renderer?.getContents?.() ?? []
        return contents[0]?.index ?? null
    }

    #showChrome() {
        document.body.classList.remove('chrome-hidden')
        this.#scheduleHide()
    }

    #toggleChrome() {
        if (document.body.classList.contains('chrome-hidden')) this.#showChrome()
        else this.#hideChrome()
    }

    #hideChrome() {
        if (!this.#session || this.#anyPanelOpen()) return
        // Bars under the pointer or holding the focus stay where they are.
        if (document.querySelector('.chrome:hover, .chrome:focus-within')) return this.#scheduleHide()
        document.body.classList.add('chrome-hidden')
    }

    #scheduleHide() {
        clearTimeout(this.#hideTimer)
        this.#hideTimer = setTimeout(() => this.#hideChrome(), CHROME_HIDE_MS)
    }

    #lastPointer = ''

    #onMouseMove = e => {
        // WebKit sends a mousemove when content moves under a still pointer.
        const at = `${e.screenX},${e.screenY}`
        if (at === this.#lastPointer) return
        this.#lastPointer = at
        this.#showChrome()
    }

    toggleFullscreen() {
        if (document.fullscreenElement) document.exitFullscreen?.()
        else document.documentElement.requestFullscreen?.()?.catch?.(() => {})
    }

    #bindChrome() {
        window.addEventListener('keydown', this.#onKey)
        this.viewer.addEventListener('wheel', this.#onWheel, { passive: false })
        this.#bindPinch(this.viewer)
        document.addEventListener('mousemove', this.#onMouseMove)
        this.viewer.addEventListener('click', e => {
            if (e.target === this.viewer || e.target.localName === 'foliate-view') this.#edgeClick(e.clientX)
        })
        for (const bar of document.querySelectorAll('.chrome'))
            bar.addEventListener('focusin', () => this.#showChrome())
        $('btn-toc').addEventListener('click', () => this.#togglePanel('toc-panel'))
        $('btn-search').addEventListener('click', () => this.#togglePanel('search-panel'))
        $('btn-settings').addEventListener('click', () => this.#togglePanel('settings-panel'))
        $('btn-fullscreen').addEventListener('click', () => this.toggleFullscreen())
        for (const btn of document.querySelectorAll('.panel-close'))
            btn.addEventListener('click', () => this.#closePanels())
        $('error-close').addEventListener('click', () => this.#hideError())
        $('footnote-close').addEventListener('click', () => this.#hideFootnote())
        const slider = $('slider')
        slider.addEventListener('change', () => {
            this.goToFraction(parseFloat(slider.value))
            // Give the keys back to page turning.
            slider.blur()
        })
        $('search-form').addEventListener('submit', e => {
            e.preventDefault()
            this.search($('search-input').value)
        })
    }

    // ---- panels ------------------------------------------------------------

    #anyPanelOpen() {
        return Array.from(document.querySelectorAll('.panel')).some(p => !p.hidden)
    }

    #openPanel(id) {
        for (const p of document.querySelectorAll('.panel')) p.hidden = p.id !== id
        this.#showChrome()
        // The panel takes the focus: its field, its current entry or its first control.
        const panel = $(id)
        let target = null
        if (id === 'search-panel') target = $('search-input')
        if (id === 'toc-panel') {
            target = $('toc').querySelector('a[aria-current]')
            target?.scrollIntoView({ block: 'center' })
        }
        target ??= panel.querySelector('.panel-body a[href], .panel-body :is(input, select, button)')
            ?? panel.querySelector('.panel-close')
        target?.focus()
    }

    #togglePanel(id) {
        if ($(id).hidden) this.#openPanel(id)
        else this.#closePanels()
    }

    #closePanels() {
        let closed = null
        for (const p of document.querySelectorAll('.panel')) {
            if (!p.hidden) closed = p
            p.hidden = true
        }
        // The focus goes back to the button that opened the panel.
        if (closed) $(PANEL_BUTTONS[closed.id])?.focus()
        return !!closed
    }

    #renderToc(session) {
        const toc = session.book.toc ?? []
        const nav = $('toc')
        nav.lang = session.language
        nav.dir = isRtlLanguage(session.language) ? 'rtl' : 'ltr'
        if (!toc.length) {
            const p = document.createElement('p')
            p.className = 'empty'
            p.textContent = TEXT.noToc
            nav.replaceChildren(p)
            return
        }
        const build = items => {
            const ol = document.createElement('ol')
            for (const item of items) {
                const li = document.createElement('li')
                const a = document.createElement(item.href ? 'a' : 'span')
                a.textContent = item.label?.trim() || '—'
                if (item.href) {
                    a.href = '#'
                    a.dataset.href = item.href
                    a.dataset.id = item.id
                    a.addEventListener('click', e => {
                        e.preventDefault()
                        this.goTo(item.href)
                        this.#closePanels()
                    })
                }
                li.append(a)
                if (item.subitems?.length) li.append(build(item.subitems))
                ol.append(li)
            }
            return ol
        }
        nav.replaceChildren(build(toc))
    }

    #highlightToc(tocItem) {
        const nav = $('toc')
        nav.querySelectorAll('[aria-current]').forEach(a => a.removeAttribute('aria-current'))
        if (tocItem?.id == null) return
        const a = nav.querySelector(`a[data-id="${tocItem.id}"]`)
        if (a) {
            a.setAttribute('aria-current', 'location')
            if (!$('toc-panel').hidden) a.scrollIntoView({ block: 'nearest' })
        }
    }

    // ---- settings ------------------------------------------------------------

    get settings() {
        return { ...this.#settings }
    }

    /** Changes reader settings for this run; nothing is stored. */
    async setSettings(changes) {
        const before = this.#settings
        const s = { ...before, ...changes }
        this.#settings = s
        document.documentElement.dataset.theme = s.theme
        this.#syncSettingsForm()
        const session = this.#session
        if (!session?.view) return
        const r = session.view.renderer
        if (session.fixedLayout || session.mixedLayout) {
            if (s.zoom !== before.zoom) r.setAttribute('zoom', String(s.zoom))
            for (const { doc } of r.getContents?.() ?? []) {
                const style = doc?.querySelector(`style[${OUR_STYLE}]`)
                if (style) style.textContent = settingsCSS(s, { fixedLayout: true })[1]
            }
            if (session.fixedLayout) return
        }
        // Writing mode decides how pages flow; the section is laid out anew.
        if (s.writingMode !== before.writingMode) return this.#relayout(session)
        r.setStyles(settingsCSS(s))
        if (s.publisherStyles !== before.publisherStyles)
            for (const { doc } of r.getContents()) if (doc) setPublisherStyles(doc, s.publisherStyles)
        if (s.flow !== before.flow) r.setAttribute('flow', this.#flowFor(session))
        if (s.margin !== before.margin) r.setAttribute('gap', `${s.margin}%`)
        if (s.maxColumns !== before.maxColumns) r.setAttribute('max-column-count', String(s.maxColumns))
        this.#applyDirection()
    }

    async #relayout(session) {
        const target = this.#location?.cfi ?? this.#currentIndex() ?? 0
        const view = session.view
        const index = this.#currentIndex() ?? 0
        // Going to another section and back makes the paginator load the
        // document again and measure its direction under the new styles.
        view.renderer.setStyles(settingsCSS(this.#settings))
        const other = index > 0 ? index - 1 : Math.min(1, view.book.sections.length - 1)
        if (other !== index) {
            await view.renderer.goTo({ index: other })
            await view.goTo(target)
        } else {
            await view.renderer.goTo({ index: index, anchor: 0 })
        }
        this.#applyDirection()
    }

    #buildSettingsForm() {
        const form = $('settings')
        const T = TEXT.settings
        const row = (label, control) => {
            const div = document.createElement('div')
            div.className = 'setting'
            const l = document.createElement('label')
            l.textContent = label
            div.append(l, control)
            form.append(div)
            return control
        }
        const select = (name, options) => {
            const sel = document.createElement('select')
            sel.name = name
            for (const [value, text] of options) {
                const o = document.createElement('option')
                o.value = value
                o.textContent = text
                sel.append(o)
            }
            sel.addEventListener('change', () => {
                let v = sel.value
                if (/^-?\d+(\.\d+)?$/.test(v)) v = parseFloat(v)
                this.setSettings({ [name]: v })
            })
            return sel
        }
        const check = name => {
            const c = document.createElement('input')
            c.type = 'checkbox'
            c.name = name
            c.addEventListener('change', () => this.setSettings({ [name]: c.checked }))
            return c
        }
        row(T.fontSize, select('fontSize', [70, 80, 90, 100, 110, 120, 140, 160, 180, 200].map(v => [v, `${v}%`])))
        row(T.lineHeight, select('lineHeight', [[0, T.lineHeightBook], ...[1.4, 1.6, 1.8, 2.0, 2.2].map(v => [v, String(v)])]))
        row(T.margin, select('margin', [[2, '狭い'], [6, '普通'], [10, '広い'], [14, 'とても広い']]))
        row(T.theme, select('theme', Object.keys(THEMES).map(k => [k, T.themes[k]])))
        row(T.flow, select('flow', Object.entries(T.flows)))
        row(T.writingMode, select('writingMode', Object.entries(T.writingModes)))
        row(T.zoom, select('zoom', [...Object.entries(T.zooms), ...[1, 1.5, 2].map(v => [v, `${v * 100}%`])]))
        row(T.publisherStyles, check('publisherStyles'))
        row(T.ruby, check('ruby'))
        const cols = row(T.maxColumns, check('maxColumns'))
        cols.addEventListener('change', e => {
            e.stopImmediatePropagation()
            this.setSettings({ maxColumns: cols.checked ? 2 : 1 })
        }, { capture: true })
        this.#syncSettingsForm()
    }

    #syncSettingsForm() {
        const form = $('settings')
        const s = this.#settings
        for (const el of form.elements) {
            if (!el.name) continue
            if (el.type === 'checkbox') el.checked = el.name === 'maxColumns' ? s.maxColumns > 1 : !!s[el.name]
            else {
                const v = String(s[el.name])
                if (![...el.options].some(o => o.value === v)) {
                    const o = document.createElement('option')
                    o.value = v
                    o.textContent = typeof s[el.name] === 'number' && el.name === 'zoom' ? `${Math.round(s.zoom * 100)}%` : v
                    el.append(o)
                }
                el.value = v
            }
        }
    }

    // ---- search ----------------------------------------------------------------

    /** Lists every match of `query` in reading order; resolves to the list. */
    async search(query) {
        const token = ++this.#searchToken
        const session = this.#session
        const list = $('search-results')
        list.replaceChildren()
        this.#searchResults = []
        query = (query ?? '').trim()
        if (!session || !query) {
            $('search-status').textContent = query ? '' : TEXT.searchEmpty
            return []
        }
        $('search-status').textContent = TEXT.searching
        const results = []
        const view = session.view
        for await (const r of searchBook(session.book, query, {
            getCFI: (i, range) => view.getCFI(i, range),
            locale: session.language || 'ja',
            isCancelled: () => token !== this.#searchToken || session !== this.#session,
        })) {
            if (token !== this.#searchToken) return results
            if (r.progress != null) {
                $('search-status').textContent = `${TEXT.searching} ${Math.round(r.progress * 100)}%`
                continue
            }
            results.push(r)
            const li = document.createElement('li')
            const a = document.createElement('a')
            a.href = '#'
            const { pre, match, post } = r.excerpt
            const mark = document.createElement('mark')
            mark.textContent = match
            a.append(pre, mark, post)
            a.lang = session.language
            a.addEventListener('click', e => {
                e.preventDefault()
                view.goTo(r.cfi)
            })
            li.append(a)
            list.append(li)
        }
        if (token === this.#searchToken) {
            this.#searchResults = results
            $('search-status').textContent = TEXT.searchDone(results.length)
        }
        return results
    }

    #closeSearch(clear) {
        ++this.#searchToken
        if (clear) {
            $('search-results').replaceChildren()
            $('search-status').textContent = ''
            this.#searchResults = []
        }
    }

    // ---- footnotes ----------------------------------------------------------------

    #onLink(session, e) {
        const { href } = e.detail
        // The link is held back while its target is looked at: only an
        // element of the body can be a note; a <title> or anything else in
        // the head that calls itself one is not shown in a popup.
        e.preventDefault()
        const follow = () => session.view?.goTo(href)
        this.#targetInBody(session, href).then(inBody => {
            if (session !== this.#session) return
            if (!inBody) return follow()
            let held = false
            const promise = this.#footnotes.handle(session.book,
                { detail: e.detail, preventDefault: () => { held = true } })
            if (!held) return follow()
            promise?.catch(err => {
                console.warn(err)
                // A note we could not extract: follow the link instead.
                follow()
            })
        })
    }

    async #targetInBody(session, href) {
        try {
            const { index, anchor } = await session.book.resolveHref(href)
            if (!anchor) return true
            const shown = session.view.renderer.getContents?.().find(c => c.index === index)?.doc
            const doc = shown ?? await session.book.sections[index].createDocument()
            const el = anchor(doc)
            const node = el?.startContainer ?? el
            if (!node || node === doc.documentElement) return true
            const body = doc.body ?? doc.querySelector('body')
            return !body || body.contains(node)
        } catch {
            return true
        }
    }

    #bindFootnotes() {
        this.#footnotes.addEventListener('before-render', e => {
            const { view } = e.detail
            view.addEventListener('link', ev => {
                ev.preventDefault()
                this.#hideFootnote()
                this.goTo(ev.detail.href)
            })
            view.addEventListener('external-link', ev => ev.preventDefault())
            $('footnote-body').replaceChildren(view)
            view.renderer.setAttribute('flow', 'scrolled')
            view.renderer.setAttribute('margin', '8px')
            view.renderer.setAttribute('gap', '4%')
            view.renderer.setStyles?.(settingsCSS(this.#settings))
        })
        this.#footnotes.addEventListener('render', e => {
            const { view } = e.detail
            $('footnote').hidden = false
            this.#footnoteView = view
        })
    }

    #footnoteView = null

    #hideFootnote() {
        $('footnote').hidden = true
        try { this.#footnoteView?.close() } catch { /* already gone */ }
        this.#footnoteView?.remove()
        this.#footnoteView = null
        $('footnote-body').replaceChildren()
    }

    // ---- loading and errors ----------------------------------------------------------

    #showLoading(text, fraction) {
        this.#loading = true
        $('loading').hidden = false
        $('loading-text').textContent = text
        this.#setProgress(fraction)
    }

    #setProgress(fraction) {
        $('loading-progress').value = fraction
    }

    #hideLoading() {
        this.#loading = false
        $('loading').hidden = true
    }

    #showError(err) {
        const kind = Object.hasOwn(ERRORS, err.code ?? '') ? err.code : 'unknown'
        this.#lastError = { kind, message: err.message }
        const texts = ERRORS[kind]
        $('error-title').textContent = texts.title
        const name = this.#fileName(this.#pendingPath)
        const detail = [name ? `「${name}」` : '', texts.detail, this.#session ? TEXT.previousKept : '']
        $('error-detail').textContent = detail.filter(Boolean).join('\n')
        $('error').hidden = false
        // The box is modal: what lies behind it is out of reach until it closes.
        for (const el of document.body.children) if (el.id !== 'error') el.inert = true
        $('error-close').focus()
        console.warn('book failed to open:', kind, err.message)
        this.dispatchEvent(new CustomEvent('error', { detail: this.#lastError }))
    }

    #hideError() {
        if ($('error').hidden) return
        const hadFocus = $('error').contains(document.activeElement)
        $('error').hidden = true
        for (const el of document.body.children) el.inert = false
        if (hadFocus) document.activeElement.blur()
    }

    // ---- inspection -------------------------------------------------------------------

    /** A snapshot of what the reader shows, for tests and diagnostics. */
    state() {
        const session = this.#session
        const book = session?.book
        const loc = this.#location
        const simplifyToc = items => (items ?? []).map(i => ({
            label: i.label?.trim() ?? '', href: i.href ?? null,
            subitems: i.subitems?.length ? simplifyToc(i.subitems) : [],
        }))
        return {
            open: !!session,
            loading: this.#loading,
            error: $('error').hidden ? null : this.#lastError,
            path: session?.path ?? null,
            title: session?.title ?? null,
            author: session?.author ?? null,
            language: session?.language ?? null,
            dir: book ? (this.rtl ? 'rtl' : 'ltr') : null,
            pageProgressionDirection: book?.dir ?? null,
            layout: book ? (session.fixedLayout ? 'pre-paginated' : 'reflowable') : null,
            flow: this.#flowFor(session),
            vertical: this.#docInfo.vertical,
            spineLength: book?.sections?.length ?? 0,
            toc: simplifyToc(book?.toc),
            sectionIndex: this.#currentIndex(),
            fraction: loc?.fraction ?? null,
            location: loc?.location ?? null,
            cfi: loc?.cfi ?? null,
            tocLabel: loc?.tocItem?.label?.trim() ?? null,
            footer: { chapter: $('footer-chapter').textContent, position: $('footer-position').textContent },
            settings: this.settings,
            chromeHidden: document.body.classList.contains('chrome-hidden'),
            footnoteOpen: !$('footnote').hidden,
            searchResults: this.#searchResults.map(r => ({ index: r.index, cfi: r.cfi, excerpt: r.excerpt })),
        }
    }

    /** The documents on screen (one, or two in a fixed-layout spread). */
    contentDocuments() {
        // A spread's empty side is an about:blank frame, not a page.
        return (this.#session?.view?.renderer?.getContents?.() ?? []).map(c => c.doc)
            .filter(d => d && d.URL !== 'about:blank')
    }

    footnoteDocument() {
        return this.#footnoteView?.renderer?.getContents?.()?.[0]?.doc ?? null
    }

    /** Visible text of the current page: text whose boxes lie in the viewer. */
    visibleText() {
        const v = this.viewer.getBoundingClientRect()
        const out = []
        for (const doc of this.contentDocuments()) {
            const frame = doc.defaultView.frameElement
            if (!frame) continue
            const fr = frame.getBoundingClientRect()
            const scale = frame.offsetWidth ? fr.width / frame.offsetWidth : 1
            const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_TEXT)
            const range = doc.createRange()
            for (let n = walker.nextNode(); n; n = walker.nextNode()) {
                if (!n.nodeValue.trim()) continue
                if (n.parentElement?.closest('rt, rp, script, style')) continue
                range.selectNodeContents(n)
                for (const r of range.getClientRects()) {
                    const x = fr.left + r.left * scale, y = fr.top + r.top * scale
                    const w = r.width * scale, h = r.height * scale
                    if (w > 0 && h > 0 && x + w / 2 >= v.left && x + w / 2 <= v.right
                        && y + h / 2 >= v.top && y + h / 2 <= v.bottom) {
                        out.push(n.nodeValue)
                        break
                    }
                }
            }
        }
        return out.join('').replace(/\s+/g, ' ').trim()
    }
}
