// SPDX-License-Identifier: MIT
// The reader around the book: opens the books handed over, keeps one book
// session on screen, applies the reader's settings to it and turns its
// pages. The parts of the page (bars, panels, note popup, loading and error
// boxes, input) each look after their own elements and report back here.
//
// Events: 'book' and 'relocate' with state(), 'section-load' {index},
// 'error' {kind, message}, 'cancel' when an open was given up.

import { decodeBase64 } from './book/base64.js'
import { BookSession } from './book-session.js'
import { toBookError } from './book/book-errors.js'
import { DEFAULT_SETTINGS, markReaderRoot } from './layout/book-styles.js'
import { SectionLayout } from './layout/section-layout.js'
import { TEXT } from './locale/messages.js'
import { Bars } from './ui/bars.js'
import { ReaderInput } from './ui/input.js'
import { PanelGroup } from './ui/panel.js'
import { ContentsPanel } from './ui/contents-panel.js'
import { SearchPanel } from './search/search-panel.js'
import { SettingsPanel } from './ui/settings-panel.js'
import { NotePopup } from './ui/note-popup.js'
import { DictionaryPopup } from './ui/dictionary-popup.js'
import { unlistedEntry } from './places/unlisted-sections.js'
import { ReaderStatus } from './ui/reader-status.js'
import { Tooltips } from './ui/tooltips.js'
import { BookFocus, keepTabStopsOnScreen, landingIn, elementAt, onScreen } from './ui/book-focus.js'
import { pictureSized } from './layout/lone-picture.js'
import { readerState, contentDocuments, visibleText } from './ui/inspection.js'
import { externalURL } from './ui/external-links.js'
import { PlaceHistory } from './places/place-history.js'
import { frameScale, pageRects } from './places/frame-geometry.js'
import { findPrintPage, screenPlace } from './places/screens.js'
import { isRtlLanguage } from './writing/content-language.js'
import { ReadAloudControls } from './speech/controls.js'

const ZOOM_MIN = 0.25
const ZOOM_MAX = 4
// What prefers more contrast, or lets the system choose the colours, starts
// with the high-contrast theme.
const wantsContrast = () => matchMedia('(prefers-contrast: more), (forced-colors: active)').matches

// The parts of index.html, each handed to the one module that owns it.
const pageParts = () => {
    const $ = id => document.getElementById(id)
    return {
        window, page: document.body, header: $('header'), footer: $('footer'),
        viewer: $('viewer'), welcome: $('welcome'),
        toc: $('toc-panel'), search: $('search-panel'), settings: $('settings-panel'),
        searchNotice: $('search-notice'),
        footnote: $('footnote'), dictionary: $('dictionary'), loading: $('loading'), error: $('error'), announcer: $('announce'),
        caretIndicator: $('caret-indicator'),
        speech: $('speech-panel'), readAloud: $('btn-read-aloud'), speechButton: $('btn-speech'),
    }
}

// A right-to-left fixed-layout book whose first page names no side of the
// spread would have it in the left half beside an empty right one; a cover
// or lone first page reads best centred. A named side is kept.
const centreLoneFirstPage = session => {
    const book = session.book
    if (!session.fixedLayout || book?.dir !== 'rtl') return
    const first = book.sections?.find(s => s.linear !== 'no')
    if (first && !first.pageSpread) first.pageSpread = 'center'
}

const fileName = path => (path ?? '').split('/').filter(Boolean).pop() ?? ''

// Pages drawn to a fixed size are fitted between the bars (reader.css
// #viewer.fixed-layout) rather than under them: shown, the bars never
// cover a panel, and their coming and going never rescales the page. A
// mixed book's reflowable items share that area, for one place per book.
const fitsBetweenBars = session => !!(session?.fixedLayout || session?.mixedLayout)

export class ReaderApp extends EventTarget {
    #session = null
    #token = 0
    #abandon = null
    #settings = { ...DEFAULT_SETTINGS }
    #location = null
    #docInfo = { vertical: false, rtl: false }
    #pendingPath = ''
    #lonePictures = new WeakMap()
    #firstReading = new WeakMap()
    // Documents laid out ahead: doc -> { info, key of the state they were laid out under }
    #ahead = new WeakMap()
    #welcome
    #bars
    #panels
    #contents
    #search
    #settingsForm
    #notes
    #dictionary
    #status
    #input
    #tooltips
    #layout = new SectionLayout()
    #places
    #focus
    #speech
    // A place the session history went back or forward to, whose element
    // takes the focus once the view is there.
    #arriving = null
    // Where the last jump landed ({index, range}), while it is on screen.
    #landing = null
    // Page turns the reader asked for, under way: only these take the
    // caret along. A turn that follows the caret or the focus (a screen
    // reader's) leaves both where they were put.
    #turning = 0
    #caretIndicator

    constructor() {
        super()
        const parts = pageParts()
        this.viewer = parts.viewer
        this.#focus = new BookFocus()
        this.#welcome = parts.welcome
        this.#status = new ReaderStatus(parts)
        // Draws the page's tooltips from now on, clear of the search's
        // count and of the match on screen.
        this.#tooltips = new Tooltips(document, { keepClear: () => this.#search.keepClear() })
        this.#status.addEventListener('cancel', () => this.cancelOpen())
        this.#bars = new Bars(parts, { canHide: () => !!this.#session && !this.#panels.anyOpen })
        this.#contents = new ContentsPanel(parts.toc)
        this.#search = new SearchPanel(parts.search, parts.searchNotice, { announce: text => this.#status.announce(text) })
        this.#caretIndicator = parts.caretIndicator
        this.#caretIndicator.textContent = TEXT.caretIndicator
        this.#settingsForm = new SettingsPanel(parts.settings)
        // Reading aloud: its button and panel; the rest loads on first use.
        this.#speech = new ReadAloudControls({
            button: parts.readAloud, panelRoot: parts.speech, viewer: this.viewer,
            announce: text => this.#status.announce(text), documents: () => this.contentDocuments(),
        })
        this.#panels = new PanelGroup({
            toc: { panel: this.#contents, button: this.#bars.button('toc') },
            search: { panel: this.#search, button: this.#bars.button('search') },
            settings: { panel: this.#settingsForm, button: this.#bars.button('settings') },
            speech: { panel: this.#speech.panel, button: parts.speechButton },
        })
        parts.speechButton.addEventListener('click', () => this.#togglePanel('speech'))
        // Another panel taking the focus pauses reading aloud.
        for (const root of [parts.toc, parts.search, parts.settings])
            root.addEventListener('focusin', () => this.#speech.pause())
        this.#notes = new NotePopup(parts.footnote, { settings: () => this.#settings })
        this.#dictionary = new DictionaryPopup(parts.dictionary)
        // 辞書 in the host's context menu of a selection.
        window.addEventListener('quirelle-look-up', () => this.lookUp())
        this.#input = new ReaderInput(parts, this.#inputActions())
        this.#places = new PlaceHistory(window)
        this.#places.addEventListener('change', () =>
            this.#bars.setHistory(this.#places.canGoBack, this.#places.canGoForward))

        this.#bars.addEventListener('panel', e => this.#togglePanel(e.detail.name))
        this.#bars.addEventListener('fullscreen', () => this.toggleFullscreen())
        this.#bars.addEventListener('seek', e => this.goToFraction(e.detail.fraction))
        this.#bars.addEventListener('back', () => this.back())
        this.#bars.addEventListener('forward', () => this.forward())
        this.#bars.addEventListener('go-to-page', e => this.goToPrintPage(e.detail.label))
        this.#contents.addEventListener('go', e => {
            this.#panels.closeAll()
            this.#jump(e.detail.href)
        })
        this.#search.addEventListener('query', e => this.search(e.detail.query))
        // A jump like any other: the place left is kept for going back.
        // The focus stays in the field while the reader steps through the
        // matches; a result chosen from the list, or a step from the book
        // (F3), takes it to the match.
        this.#search.addEventListener('go', e => {
            const focus = e.detail.chosen || !this.#panels.contains(document.activeElement)
            e.detail.going = this.#jump(e.detail.target, { focus })
        })
        this.#settingsForm.addEventListener('change', e => this.setSettings(e.detail.changes))
        this.#notes.addEventListener('go', e => this.#jump(e.detail.href))

        if (wantsContrast()) this.#settings = { ...this.#settings, theme: 'contrast' }
        this.#settingsForm.show(this.#settings)
        markReaderRoot(document.documentElement, this.#settings)
    }

    #inputActions() {
        return {
            hasBook: () => !!this.#session,
            scrolled: () => this.#scrolled,
            scrollsSideways: () => this.#scrollsSideways,
            next: distance => this.next(distance),
            prev: distance => this.prev(distance),
            goLeft: () => this.goLeft(),
            goRight: () => this.goRight(),
            first: () => this.first(),
            last: () => this.last(),
            zoomBy: step => this.#zoomBy(step),
            pinchable: () => !!this.#session && this.#fixedOnScreen,
            shownScale: () => this.#shownScale(),
            setZoom: scale => this.#setZoom(scale),
            closeError: () => {
                if (!this.#status.errorShown) return false
                this.#status.hideError()
                return true
            },
            cancelOpen: () => this.cancelOpen(),
            togglePanel: name => this.#togglePanel(name),
            openPanel: name => this.#openPanel(name),
            closePanels: () => this.#panels.closeAll(),
            inPanel: node => this.#panels.contains(node),
            // Panels and the note scroll under the wheel; pages do not turn.
            scrollsItself: node => this.#panels.contains(node) || this.#notes.contains(node)
                || this.#dictionary.contains(node),
            dismiss: () => this.#dismiss(),
            toggleFullscreen: () => this.toggleFullscreen(),
            // With nothing searched for yet, the panel opens to ask what.
            findNext: dir => this.#search.step(dir).then(found => found || this.#openPanel('search')),
            showBars: () => this.#bars.show(),
            leaveControl: node => !!node?.ownerDocument && node.ownerDocument !== document
                && !this.#notes.isOpen && this.#focus.leaveControl(node),
            whereAmI: () => this.#whereAmI(),
            setCaretMode: on => this.#setCaretMode(on),
            copyBookSelection: () => {
                const doc = this.contentDocuments().find(d => d.getSelection()?.toString())
                return !!doc && doc.execCommand('copy')
            },
            toggleBars: () => this.#bars.toggle(),
            lookUp: node => this.lookUp(node),
            readAloud: command => this.#speech.api[command]?.(),
        }
    }

    // ---- books ---------------------------------------------------------

    /** Accepts the data of a book message; the newest message wins. */
    async openMessage({ file, path }) {
        this.#abandonOpen()
        const token = ++this.#token
        const cancelled = () => token !== this.#token
        // Settles when this open is given up (中止, a newer book, release):
        // a step still under way is then no longer waited for, and what it
        // makes is closed once it is done. The signal stops the book's own
        // work (inflating, cleaning) where it next yields.
        const giveUp = new AbortController()
        const abandoned = new Promise(resolve => {
            this.#abandon = () => {
                giveUp.abort()
                resolve()
            }
        })
        const unlessAbandoned = step => Promise.race([step, abandoned])
        const status = this.#status
        // Marks for the open-time benchmark (tests/page/bench_open.py).
        performance.clearMarks()
        performance.clearMeasures()
        performance.mark('quirelle:message')
        this.#pendingPath = typeof path === 'string' ? path : ''
        status.showLoading(TEXT.loadingDecode, 0)
        status.hideError()
        let session = null
        try {
            const bytes = await decodeBase64(file, {
                onProgress: f => !cancelled() && status.setProgress(f * 0.6),
                isCancelled: cancelled,
            })
            // The Base64 text is a third larger than the book; nothing needs
            // it once decoded, so it is not kept alive through the open.
            file = null
            if (!bytes || cancelled()) return
            performance.mark('quirelle:decoded')
            status.showLoading(TEXT.loadingOpen, 0.65)
            const parsing = BookSession.parse(bytes, this.#pendingPath, { signal: giveUp.signal })
            session = await unlessAbandoned(parsing)
            if (cancelled()) {
                parsing.then(s => s.close(), () => {})
                return
            }
            performance.mark('quirelle:parsed')
            status.setProgress(0.8)
            centreLoneFirstPage(session)
            this.#session?.hold()
            this.viewer.classList.toggle('fixed-layout', fitsBetweenBars(session))
            const showing = session.show(this.viewer, {
                configure: s => this.#configure(s),
                onLoad: (s, detail) => this.#onDocLoad(s, detail),
                onPrepare: (s, detail) => this.#onDocPrepare(s, detail),
            })
            await unlessAbandoned(showing)
            if (cancelled()) {
                showing.catch(() => {})
                session.close()
                return
            }
        } catch (e) {
            session?.close()
            if (cancelled()) return
            this.viewer.classList.toggle('fixed-layout', fitsBetweenBars(this.#session))
            this.#session?.unhold()
            status.hideLoading()
            this.#showError(toBookError(e))
            return
        }
        this.#abandon = null
        this.#replaceSession(session)
        status.hideLoading()
        performance.mark('quirelle:shown')
    }

    #abandonOpen() {
        this.#abandon?.()
        this.#abandon = null
    }

    /** Gives up the book being opened: the book shown before stays, else the
     * start screen. Returns whether an open was under way. */
    cancelOpen() {
        if (!this.#status.loading) return false
        ++this.#token
        this.#abandonOpen()
        this.viewer.classList.toggle('fixed-layout', fitsBetweenBars(this.#session))
        this.#session?.unhold()
        this.#status.hideLoading()
        this.dispatchEvent(new CustomEvent('cancel'))
        return true
    }

    #replaceSession(session) {
        const old = this.#session
        this.#session = session
        old?.close()
        this.#search.bind(session)
        this.#speech.bind(session)
        this.#notes.hide()
        this.#dictionary.hide()
        session.reveal()
        session.view.addEventListener('relocate', e => this.#onRelocate(session, e.detail))
        session.view.history?.addEventListener?.('popstate', e => { this.#arriving = e.detail?.state ?? null })
        // A link the note popup leaves is followed as any jump is, the focus
        // going with it (Enter on a link leaves the focus on its target).
        session.view.addEventListener('link', e => {
            this.#notes.handleLink(session, e, () => session === this.#session)
            if (e.defaultPrevented || !e.detail?.href) return
            e.preventDefault()
            this.#jump(e.detail.href)
        })
        // A link out of the book goes to the host, which asks the reader
        // before the desktop opens it: only web and mail links, and only
        // for the reader's own click, never for one a script could make.
        // The link's own href: foliate-js's resolved one has lost its query.
        session.view.addEventListener('external-link', e => {
            e.preventDefault()
            const a = e.detail?.a
            const url = externalURL(a?.getAttribute('href'))
            if (url && this.#input.clickedByReader(a)) window.open(url, '_blank', 'noopener')
        })
        this.#welcome.hidden = true
        const title = session.title || fileName(session.path) || TEXT.untitled
        this.#bars.showBook({
            title: [title, session.titleText],
            author: [session.author, session.authorText],
            names: session.authorNames,
            language: session.language,
        })
        document.title = `${title} - Quirelle`
        this.#contents.show(session.book.toc, session.language)
        this.#settingsForm.offerTypefaces(session.language)
        this.#places.attach(session.view)
        this.#bars.offerPages(!!session.book.pageList?.length)
        this.#applyDirection()
        this.#onRelocate(session, session.view.lastLocation ?? {})
        // A new book shows its title and position before the bars fade.
        this.#bars.show()
        this.#focusBook()
        this.#status.announce(TEXT.bookOpened({ title, author: session.author }))
        this.dispatchEvent(new CustomEvent('book', { detail: this.state() }))
    }

    /** Releases the current book (and abandons one being opened). */
    release() {
        ++this.#token
        this.#abandonOpen()
        this.#session?.close()
        this.#session = null
        this.#location = null
        this.#status.hideLoading()
        this.#status.hideError()
        this.#notes.hide()
        this.#dictionary.hide()
        this.#search.bind(null)
        this.#speech.bind(null)
        this.#welcome.hidden = false
        this.#places.detach()
        this.#bars.clear()
        this.#contents.clear()
        this.viewer.querySelectorAll('foliate-view').forEach(v => v.remove())
    }

    #showError(err) {
        const shown = this.#status.showError(err, {
            fileName: fileName(this.#pendingPath),
            previousKept: !!this.#session,
        })
        console.warn('book failed to open:', shown.kind, shown.message)
        this.dispatchEvent(new CustomEvent('error', { detail: shown }))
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

    // A scrolled vertical text scrolls from side to side; the wheel, which
    // the engine would only turn into an up-and-down scroll, is taken over.
    get #scrollsSideways() {
        const r = this.#session?.view?.renderer
        return this.#scrolled && !!r?.scrolled && r.scrollProp === 'scrollLeft'
    }

    // The state a section is laid out under (section-layout.js).
    #layoutState(session) {
        return { settings: this.#settings, language: session?.language ?? '', flow: this.#flowFor(session) }
    }

    // Settings that the renderer takes before the first page is drawn.
    #configure(session) {
        this.#layout.configure(session.view.renderer, this.#layoutState(session),
            { fixed: session.fixedLayout, mixed: session.mixedLayout })
    }

    // A section laid out ahead of the turn that shows it, under the state
    // now; kept only while the state is the same.
    #onDocPrepare(session, { doc, index, discard }) {
        if (session !== this.#session || session.fixedLayout || session.isFixedSection(index)) return discard()
        const state = this.#layoutState(session)
        const info = this.#layout.prepare(doc, state, { book: session.book, index, renderer: session.view.renderer })
        this.#ahead.set(doc, { info, key: JSON.stringify(state) })
    }

    #onDocLoad(session, { doc, index, prepared }) {
        const fixed = session.fixedLayout || session.isFixedSection(index)
        const state = this.#layoutState(session)
        const ahead = prepared && this.#ahead.get(doc)
        let info
        if (ahead && ahead.key === JSON.stringify(state)) {
            info = ahead.info
            this.#layout.adopt(doc, info, state, session.view.renderer)
        } else info = this.#layout.apply(doc, state, { book: session.book, index, fixed, renderer: session.view.renderer })
        if (info.picture) {
            this.#lonePictures.set(doc, info.picture)
            pictureSized(info.picture).then(() => this.#centreSection(session))
        }
        // The first reading under each choice of publisher styles: with
        // them off a vertical book may read horizontally.
        const readings = this.#firstReading.get(session) ?? new Map()
        this.#firstReading.set(session, readings)
        const key = this.#settings.publisherStyles
        if (!readings.has(key)) readings.set(key, info)
        this.#docInfo = info
        this.#input.bindDocument(doc)
        // A press in the book puts the pop-up away; a double-click selects
        // a word and looks it up.
        doc.addEventListener('pointerdown', () => this.#dictionary.hide(), true)
        doc.addEventListener('dblclick', e => {
            if (e.button === 0 && !e.target?.closest?.('a[href], button, input, select, textarea')) this.lookUp(e.target)
        })
        this.#focus.bindDocument(doc, {
            follow: range => session === this.#session && session.view?.renderer?.scrollToAnchor?.(range),
            shows: (node, offset) => {
                const range = session.view?.lastLocation?.range
                try {
                    return !!range && range.startContainer.getRootNode() === node.getRootNode()
                        && range.comparePoint(node, offset) === 0
                } catch {
                    return false
                }
            },
        })
        this.#tooltips.bindDocument(doc)
        this.#applyDirection()
        this.dispatchEvent(new CustomEvent('section-load', { detail: { index } }))
    }

    // Page progression is the book's (EPUB 3.3 page-progression-direction),
    // right to left when the reader sets every book vertically. A book that
    // leaves it to the reading system reads as its language is written
    // (Arabic, Hebrew, Persian, Urdu: right to left), else the way its first
    // document does (vertical-rl and right-to-left scripts from right to
    // left), for the whole book: a chapter of another writing mode further
    // on must not turn the arrows round in the middle of the book.
    get rtl() {
        const session = this.#session
        const dir = session?.book?.dir
        if (dir === 'rtl') return true
        const mode = this.#settings.writingMode
        if (mode === 'vertical') return true
        if (dir === 'ltr') return false
        if (isRtlLanguage(session?.language)) return true
        const first = this.#firstReading.get(session)?.get(this.#settings.publisherStyles)
        return !!first && ((mode !== 'horizontal' && first.verticalRl) || first.rtl)
    }

    #applyDirection() {
        const rtl = this.rtl
        this.#bars.setDirection(rtl)
        document.documentElement.classList.toggle('book-rtl', rtl)
    }

    // ---- navigation ------------------------------------------------------

    next(distance) { return this.#turn(() => this.#session?.view?.next(distance)) }
    prev(distance) { return this.#turn(() => this.#session?.view?.prev(distance)) }
    goLeft() { return this.rtl ? this.next() : this.prev() }
    goRight() { return this.rtl ? this.prev() : this.next() }
    goTo(target) { return this.#session?.view?.goTo(target) }
    goToFraction(f) { return this.#turn(() => this.#session?.view?.goToFraction(f)) }

    // A turn of the reader's own: its relocations take the caret along.
    #turn(step) {
        this.#turning++
        let done
        try {
            done = Promise.resolve(step())
        } catch (e) {
            this.#turning--
            throw e
        }
        done.finally(() => { this.#turning-- }).catch(() => {})
        return done
    }
    // Back and forward go through the page's own session history, where
    // the engine's back and forward arrive too.
    back() { this.#places.back() }
    forward() { this.#places.forward() }

    /** Goes to the print page `label` of the book's page list; false when
     * the book has no such page. */
    goToPrintPage(label) {
        const item = findPrintPage(this.#session?.book?.pageList, label)
        if (!item) {
            this.#bars.pageNotFound()
            // The field is only marked invalid: a screen reader hears why.
            this.#status.announce(TEXT.printPageNotFound(label))
            return false
        }
        this.#bars.pageFound()
        this.#jump(item.href)
        return true
    }
    first() {
        const view = this.#session?.view
        if (!view) return
        const i = view.book.sections.findIndex(s => s.linear !== 'no')
        return this.#turn(() => view.goTo(Math.max(0, i)))
    }
    last() {
        return this.#turn(() => this.#last())
    }
    async #last() {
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

    #currentIndex() {
        const contents = this.#session?.view?.renderer?.getContents?.() ?? []
        return contents[0]?.index ?? null
    }

    #onRelocate(session, detail) {
        if (session !== this.#session) return
        this.#layout.relocated()
        this.#showPlace(session, detail)
        this.#centreSection(session)
        const box = this.viewer.getBoundingClientRect()
        for (const doc of this.contentDocuments()) keepTabStopsOnScreen(doc, box, detail.range)
        if (this.#arriving != null) {
            const target = this.#arriving
            this.#arriving = null
            this.#focusTarget(session, target, true)
        } else if (this.#turning && !this.#input.caretMode) {
            this.#caretToPage(detail.range)
        }
        this.dispatchEvent(new CustomEvent('relocate', { detail: this.state() }))
    }

    #showPlace(session, detail) {
        const tocItem = this.#readingEntry(session, detail)
        this.#location = { ...detail, tocItem }
        this.#bars.showLocation(this.#location, this.#screenPlace(session))
        this.#contents.highlight(tocItem)
    }

    // The contents entry being read: the one a jump went to while the
    // place it landed on is on screen, else the last one whose heading
    // starts at or before the first character on screen. foliate-js names
    // the last one on screen, which is the next chapter as soon as its
    // heading shows at the foot of the page.
    #readingEntry(session, detail) {
        const range = detail.range
        const index = this.#currentIndex()
        // A document the contents do not list is named by itself.
        const unlisted = unlistedEntry(session.book, index, session.view?.renderer?.getContents?.()?.[0]?.doc)
        if (unlisted) return unlisted
        if (!range || index == null || !session.view.getProgressOf) return detail.tocItem
        try {
            const landing = this.#landing
            const at = range.cloneRange()
            if (landing?.index === index && landing.range.startContainer.isConnected
                && range.comparePoint(landing.range.startContainer, landing.range.startOffset) === 0) {
                at.setStart(landing.range.startContainer, landing.range.startOffset)
            } else {
                this.#landing = null
            }
            at.collapse(true)
            return session.view.getProgressOf(index, at).tocItem ?? detail.tocItem
        } catch {
            return detail.tocItem
        }
    }

    // A jump that leaves the focus (and the caret) on what it went to.
    async #jump(target, { focus = true } = {}) {
        const session = this.#session
        await this.goTo(target)
        if (session && session === this.#session) await this.#focusTarget(session, target, focus)
    }

    async #focusTarget(session, target, focus) {
        let resolved
        try { resolved = await session.view.resolveNavigation(target) } catch { return }
        if (session !== this.#session || !resolved) return
        const { index, anchor } = resolved
        const doc = (session.view.renderer.getContents?.() ?? []).find(c => c.index === index)?.doc
        if (!doc) return
        let at = null
        try { at = typeof anchor === 'function' ? anchor(doc) : anchor } catch { /* no such place */ }
        if (!elementAt(at)) at = landingIn(doc, this.viewer.getBoundingClientRect())
        const range = at.startContainer ? at.cloneRange() : doc.createRange()
        if (!at.startContainer) range.selectNodeContents(at)
        this.#landing = { index, range }
        if (this.#location?.range) this.#showPlace(session, this.#location)
        if (focus) this.#focus.focus(at)
        else this.#focus.placeCaret(at)
    }

    // A page turned with the focus in the book takes the caret along to
    // its first character, where a screen reader goes on reading; a
    // selection the reader made stays.
    #caretToPage(range) {
        const doc = range?.startContainer?.ownerDocument
        if (!doc?.hasFocus?.()) return
        // A control left on the page turned away gives the focus back to
        // the book: Tab then goes on from the page on screen.
        const active = doc.activeElement
        if (active && active !== doc.body && !onScreen(active, this.viewer.getBoundingClientRect()))
            this.#focus.leaveControl(active)
        const sel = doc.getSelection()
        if (sel.rangeCount && !sel.isCollapsed) return
        try {
            if (sel.focusNode && range.comparePoint(sel.focusNode, sel.focusOffset) === 0) return
        } catch { /* a caret in another document */ }
        this.#focus.placeCaret(range)
    }

    // Caret browsing on: the caret starts at the first character on screen
    // (unless it is on screen already) with the focus in the book, so the
    // arrows move it from where the reader is reading.
    #setCaretMode(on) {
        this.#caretIndicator.hidden = !on
        this.#status.announce(on ? TEXT.caretOn : TEXT.caretOff)
        const session = this.#session
        const range = this.#location?.range
        if (!on || !session || !range) return
        const doc = range.startContainer.ownerDocument
        const sel = doc.getSelection()
        let placed = false
        try { placed = !!sel.focusNode && range.comparePoint(sel.focusNode, sel.focusOffset) === 0 } catch { /* elsewhere */ }
        if (!placed) this.#focus.placeCaret(range)
        try { doc.defaultView.focus() } catch { /* a frame already gone */ }
    }

    // Says where the reader is (Ctrl+I): the book, the section, the page
    // and how far into the book, through the polite live region.
    #whereAmI() {
        const s = this.state()
        if (!s.open) return this.#status.announce(TEXT.whereNoBook)
        this.#status.announce(TEXT.whereAmI({
            title: s.title || TEXT.untitled, section: s.footer.chapter, position: s.footer.position,
        }))
    }

    // What the footer counts: the spine items on screen of a fixed-layout
    // book, else the screens of the section being read.
    #screenPlace(session) {
        const r = session.view.renderer
        // A mixed book's fixed pages count as a fixed book's do.
        if (session.fixedLayout || (session.mixedLayout && this.#fixedOnScreen)) {
            const { sections } = session.book
            const spreadOf = i => sections[i] ? r.getSpreadOf?.(sections[i])?.index : undefined
            const at = r.index
            const spread = spreadOf(at)
            const shown = at >= 0 && spread != null
                ? [at - 1, at, at + 1].filter(i => spreadOf(i) === spread) : []
            return {
                fixed: true, total: sections.length,
                first: shown.length ? Math.min(...shown) : null, last: shown.length ? Math.max(...shown) : null,
            }
        }
        return screenPlace(r)
    }

    // An item with rendition:align-x-center (EPUB 3.3), and one that shows
    // only a picture (lone-picture.js), is centred across the view: what it
    // shows is measured on screen and the body moved by half the difference
    // of the free space on either side. Moving it relatively keeps
    // pagination as it was. It is measured afresh at every relocation: a
    // resize lays the columns out anew.
    #centreSection(session) {
        if (session !== this.#session || session.fixedLayout) return
        const index = this.#currentIndex()
        const doc = this.contentDocuments()[0]
        const picture = this.#lonePictures.get(doc)
        if (index == null || !(picture || session.book.sections[index]?.alignXCenter)) return
        const body = doc?.body
        const frame = doc?.defaultView?.frameElement
        if (!body || !frame) return
        body.style.left = ''
        const v = this.viewer.getBoundingClientRect()
        const scale = frameScale(frame)
        const range = doc.createRange()
        range.selectNodeContents(body)
        const xs = pageRects(picture ?? range).map(r => [r.left, r.right])
            .filter(([l, r]) => r > v.left && l < v.right)
        if (!xs.length) return
        const left = Math.min(...xs.map(x => x[0])) - v.left
        const right = v.right - Math.max(...xs.map(x => x[1]))
        const shift = (right - left) / 2 / scale
        if (Math.abs(shift) < 2) return
        body.style.position = 'relative'
        body.style.left = `${shift}px`
    }

    // The keys act on a new book at once, without a click into it first
    // (a scrolled book's own scrolling needs the focus inside it), and a
    // screen reader starts reading where the book starts on screen: the
    // focus and the caret go to its first block there. A field the reader
    // is typing in keeps the focus.
    #focusBook() {
        const active = document.activeElement
        if (active?.closest?.('input, textarea, select, [contenteditable]')) return
        const box = this.viewer.getBoundingClientRect()
        const docs = this.contentDocuments()
        const doc = docs.find(d => d.body && onScreen(d.body, box)) ?? docs[0]
        const at = doc?.body ? landingIn(doc, box) : null
        if (at && at !== doc.body && this.#focus.focus(at, { ring: false })) return
        try { doc?.defaultView?.focus() } catch { /* a frame already gone */ }
    }

    toggleFullscreen() {
        if (document.fullscreenElement) document.exitFullscreen?.()
        else document.documentElement.requestFullscreen?.()?.catch?.(() => {})
    }

    // ---- panels and popups ---------------------------------------------------

    #openPanel(name) {
        this.#bars.show()
        this.#panels.open(name)
    }

    #togglePanel(name) {
        if (this.#panels.isOpen(name)) this.#panels.closeAll()
        else this.#openPanel(name)
    }

    // Esc outside a field: the note first, then a panel, then full screen.
    #dismiss() {
        if (this.#dictionary.isOpen) this.#dictionary.hide({ refocus: true })
        else if (this.#notes.isOpen) this.#notes.hide({ refocus: true })
        else if (this.#panels.closeAll()) { /* closed */ }
        else if (document.fullscreenElement) document.exitFullscreen?.()
        this.#bars.show()
    }

    // ---- zoom ----------------------------------------------------------------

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
            if (frame?.offsetWidth) return frameScale(frame)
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

    // ---- settings ------------------------------------------------------------

    get settings() {
        return { ...this.#settings }
    }

    /** Changes reader settings for this run; nothing is stored. Every
     * change takes the one path: the section on screen is laid out again
     * as a fresh open with the new settings would lay it out, and the
     * reader stays at the same first character. */
    async setSettings(changes) {
        const before = this.#settings
        const s = { ...before, ...changes }
        this.#settings = s
        markReaderRoot(document.documentElement, s)
        this.#settingsForm.show(s)
        const session = this.#session
        if (!session?.view) return
        const fixed = session.fixedLayout
        const mixedFixed = session.mixedLayout && this.#fixedOnScreen
        // A zoom is a fixed page's only; text pages are not laid out again
        // for it.
        const onlyZoom = Object.keys(changes).every(k => k === 'zoom' || s[k] === before[k])
        const index = this.#currentIndex()
        await this.#layout.change(session.view, this.#layoutState(session), {
            fixed, mixed: session.mixedLayout,
            index: onlyZoom || mixedFixed ? null : index,
            kept: session.view.renderer.keptCharacter,
            fallback: this.#location?.cfi,
        })
        this.#applyDirection()
    }

    // ---- search ----------------------------------------------------------------

    /** Lists every match of `query` in reading order; resolves to the list. */
    search(query) {
        const session = this.#session
        return this.#search.run(session, query, () => session === this.#session)
    }

    /** Reading aloud (speech/controls.js). */
    get readAloud() {
        return this.#speech.api
    }

    // ---- inspection -------------------------------------------------------------------

    /** A snapshot of what the reader shows, for tests and diagnostics. */
    state() {
        const session = this.#session
        return readerState({
            session,
            location: this.#location,
            loading: this.#status.loading,
            error: this.#status.error,
            rtl: this.rtl,
            flow: this.#flowFor(session),
            vertical: this.#docInfo.vertical,
            sectionIndex: this.#currentIndex(),
            footer: this.#bars.footer,
            settings: this.settings,
            chromeHidden: this.#bars.hidden,
            footnoteOpen: this.#notes.isOpen,
            searchResults: this.#search.results,
        })
    }

    /** The documents on screen (one, or two in a fixed-layout spread). */
    contentDocuments() {
        return contentDocuments(this.#session)
    }

    /**
     * Looks up the word at the selection or caret of the book document that
     * holds `node` (else the one with a selection); resolves to the answer.
     */
    lookUp(node) {
        const docs = this.contentDocuments()
        const own = node?.ownerDocument ?? (node?.nodeType === 9 ? node : null)
        const doc = docs.find(d => d === own)
            ?? docs.find(d => d.hasFocus?.() && d.getSelection()?.rangeCount)
            ?? docs.find(d => d.getSelection()?.toString())
            ?? docs.find(d => d.getSelection()?.rangeCount)
        if (!doc) return Promise.resolve(null)
        this.#notes.hide()
        return this.#dictionary.lookUp(doc)
    }

    /** What the dictionary pop-up shows, and the found word's box. */
    dictionaryState() {
        const d = this.#dictionary
        return { open: d.isOpen, shown: d.shown, word: d.wordBox }
    }

    footnoteDocument() {
        return this.#notes.document
    }

    /** Visible text of the current page: text whose boxes lie in the viewer. */
    visibleText() {
        return visibleText(this.viewer, this.contentDocuments())
    }
}
