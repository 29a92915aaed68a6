// SPDX-License-Identifier: MIT
// Keys, wheel, touches and clicks, in the page and in every book frame.
// Pages turn in the book's page progression: the left arrow, a wheel to
// the left and a click at the left edge all go to the page on the left,
// whichever way the book reads.
//
// What the input does is left to `actions`, given by the reader:
//   hasBook(), scrolled()            a book is open; it scrolls by itself
//   scrollsSideways()                a scrolled book that scrolls from side to side
//   next(distance), prev(distance), goLeft(), goRight(), first(), last()
//   zoomBy(step)                     a step bigger (1) or smaller (-1)
//   pinchable(), shownScale(), setZoom(scale)   fixed pages under two fingers
//   closeError()                     closes the error box; true when it was open
//   cancelOpen()                     gives up the book being opened; true when one was
//   togglePanel(name), openPanel(name), closePanels() (true when one was open)
//   inPanel(node), scrollsItself(node)
//   dismiss()                        Esc outside any field
//   toggleFullscreen(), showBars(), toggleBars()
//   findNext(dir)                    the search's next (1) or previous (-1) match
//   leaveControl(node)               Esc on a control in the book; true when it left it
//   whereAmI()                       says where the reader is
//   setCaretMode(on)                 caret browsing turned on or off (F7, Esc)
//   copyBookSelection()              copies the text selected in the book; true when there was some
//   lookUp(node)                     looks up the word at the book's selection or caret (Ctrl+D)
//   readAloud(command)               'toggle', 'play', 'pause', 'stop', 'next' or 'previous' sentence, 'escape' a table or list

import { scrollWideBlock } from '../layout/wide-blocks.js'

// Wheel deltas of one notch differ per device; one page per gesture.
const WHEEL_PAUSE_MS = 300
// A wheel notch counted in lines scrolls this far.
const LINE_PX = 40
// Click zones at the left and right edges, as a share of the page width.
const EDGE_ZONE = 0.2
// The page's own keys for its panels (with Ctrl), clear of the engine's and
// the host's (reload, zoom, print, inspector, history).
const PANEL_KEYS = { t: 'toc', ',': 'settings' }
const PAGE_KEYS = {
    ArrowLeft: 'goLeft', ArrowRight: 'goRight', ArrowUp: 'prev', ArrowDown: 'next',
    PageUp: 'prev', PageDown: 'next', Home: 'first', End: 'last',
}
const MODIFIERS = ['Shift', 'Control', 'Alt', 'Meta']
// Reading aloud: the media keys, and Ctrl+Shift with S (play and pause),
// "," and "." (the sentence before and after), taken by where they are on
// the keyboard so that the layout does not change them.
const MEDIA_KEYS = {
    MediaPlayPause: 'toggle', MediaPlay: 'play', MediaPause: 'pause', MediaStop: 'stop',
    MediaTrackNext: 'next', MediaTrackPrevious: 'previous',
}
const SPEECH_KEYS = { KeyS: 'toggle', Comma: 'previous', Period: 'next', KeyE: 'escape' }
const speechCommand = e => {
    if (MEDIA_KEYS[e.key]) return MEDIA_KEYS[e.key]
    if (!e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey) return null
    return SPEECH_KEYS[e.code] ?? (e.key.toLowerCase() === 's' ? 'toggle' : null)
}
const CONTROLS = 'button, a[href], summary, [role="button"], [role="link"], [role="menuitem"]'
// A book's own controls keep Space (a <summary> opens, a button presses);
// on a link, which Space does not follow, it turns the page as elsewhere.
const BOOK_CONTROLS = 'button, summary, audio, video, [role="button"], [role="menuitem"], [role="checkbox"], '
    + '[role="tab"], [role="switch"], [role="radio"], [role="option"]'

export class ReaderInput {
    #viewer
    #actions
    #lastWheel = 0
    #pinch = null
    #lastPointer = ''
    #click = null
    // Caret browsing (F7): the engine moves a caret through the book's text
    // with the arrows, which then turn no page. The host turns the engine's
    // caret browsing on and off with the same keys.
    #caretMode = false

    /** Listens on `window` and on `viewer`, the element the book is shown in. */
    constructor({ window: win, viewer }, actions) {
        this.#viewer = viewer
        this.#actions = actions
        win.addEventListener('keydown', this.#onKey)
        viewer.addEventListener('wheel', this.#onWheel, { passive: false })
        this.#bindPinch(viewer)
        win.document.addEventListener('mousemove', this.#onMouseMove)
        viewer.addEventListener('click', e => {
            if (e.target === viewer || e.target.localName === 'foliate-view') this.#edgeClick(e.clientX)
        })
    }

    /** Takes the input of a book document as it loads. */
    bindDocument(doc) {
        // The frame stays a Tab stop: after the bars or a panel had the
        // focus, Tab is the keyboard's only way back to the book's links.
        doc.addEventListener('keydown', this.#onKey)
        doc.addEventListener('wheel', this.#onWheel, { passive: false })
        // Seen first, before any handler of the book's links.
        doc.addEventListener('click', e => { this.#click = e }, true)
        doc.addEventListener('click', e => this.#onBookClick(e, doc))
        doc.addEventListener('mousemove', this.#onMouseMove)
        this.#bindPinch(doc)
    }

    /** Whether a click of the reader's own (not one a script made) is being
     * handled now, on `node` or inside it. */
    clickedByReader(node) {
        const e = this.#click
        return !!e && e.isTrusted && e.eventPhase !== Event.NONE && !!node?.contains?.(e.target)
    }

    /** Whether caret browsing is on. */
    get caretMode() {
        return this.#caretMode
    }

    #setCaretMode(on) {
        if (on === this.#caretMode) return
        this.#caretMode = on
        this.#actions.setCaretMode(on)
    }

    #onKey = e => {
        if (e.defaultPrevented) return
        const a = this.#actions
        const t = e.target
        if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey && t?.ownerDocument === this.#viewer.ownerDocument) {
            const to = wrapTarget(t.ownerDocument, t, e.shiftKey)
            if (to) {
                e.preventDefault()
                to.focus()
            }
        }
        if (e.key === 'F7' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
            // Handled: the engine then hands it on no further.
            e.preventDefault()
            this.#setCaretMode(!this.#caretMode)
            return
        }
        if (e.key === 'Escape' && this.#caretMode) {
            // Back to page turning, and nothing else.
            this.#setCaretMode(false)
            return
        }
        // The caret's keys are the engine's while the book has the focus.
        const inBook = !!t?.ownerDocument && t.ownerDocument !== this.#viewer.ownerDocument
        if (this.#caretMode && inBook && (PAGE_KEYS[e.key] || e.key === ' ')) return
        if (e.key === 'Escape' && (a.closeError() || a.cancelOpen())) return
        const speech = speechCommand(e)
        if (speech) {
            e.preventDefault()
            a.readAloud(speech)
            return
        }
        const panel = e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && PANEL_KEYS[e.key.toLowerCase()]
        if (panel) {
            e.preventDefault()
            a.togglePanel(panel)
            return
        }
        // The next match of the search (Shift: the one before), from the
        // book as from the search field.
        if (e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && e.key.toLowerCase() === 'i') {
            e.preventDefault()
            a.whereAmI()
            return
        }
        // The word at the caret or selection, from the book or the bars.
        if (e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && e.key.toLowerCase() === 'd') {
            e.preventDefault()
            if (a.hasBook()) a.lookUp(inBook ? t : null)
            return
        }
        if (e.key === 'F3' && !e.ctrlKey && !e.altKey && !e.metaKey) {
            e.preventDefault()
            if (a.hasBook()) a.findNext(e.shiftKey ? -1 : 1)
            return
        }
        // Ctrl+C copies what is selected in the book wherever the focus is
        // in the reader's own controls (a bar's button after a panel).
        if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'c'
            && t?.ownerDocument === this.#viewer.ownerDocument && !t.closest?.('input, textarea, [contenteditable]')
            && !t.ownerDocument?.getSelection?.()?.toString()) {
            if (a.copyBookSelection()) e.preventDefault()
            return
        }
        // Full screen from anywhere, a panel's field included.
        if (e.key === 'F11' && !e.ctrlKey && !e.altKey && !e.metaKey) {
            e.preventDefault()
            a.toggleFullscreen()
            return
        }
        // Search from anywhere too: from the search field it finds the field.
        if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
            e.preventDefault()
            a.openPanel('search')
            return
        }
        if (t?.closest?.('input, textarea, select, [contenteditable]')) {
            // Esc in a panel's field closes the panel; elsewhere it leaves the field.
            if (e.key === 'Escape') {
                if (!a.inPanel(t) || !a.closePanels()) t.blur?.()
            }
            return
        }
        // A panel with the focus keeps the keys that would move the book:
        // they are its own controls' (a list's arrows, a button's Space),
        // or scroll the panel, and the page behind it stays where it is.
        if ((e.key === ' ' || PAGE_KEYS[e.key]) && a.inPanel(t)) return
        if (e.key === ' ' && !e.ctrlKey && !e.altKey) {
            // On a control of the reader's own (a button or a link outside
            // the panels) Space is the control's, as everywhere else; in the
            // book it turns the page wherever the focus is.
            if (t?.ownerDocument === this.#viewer.ownerDocument && t.closest?.(CONTROLS)) return
            if (t?.ownerDocument !== this.#viewer.ownerDocument && t?.closest?.(BOOK_CONTROLS)) return
            e.preventDefault()
            if (a.hasBook()) e.shiftKey ? a.prev() : a.next()
            return
        }
        const turn = PAGE_KEYS[e.key]
        if (turn && !e.ctrlKey && !e.altKey && !e.metaKey) {
            // Scrolled books scroll with the arrows by themselves.
            if (a.scrolled() && ['ArrowUp', 'ArrowDown'].includes(e.key)) return
            e.preventDefault()
            if (a.hasBook()) a[turn]()
            return
        }
        if (e.key === 'Escape') {
            // On a link or control of the book, Esc gives the keys back to
            // page turning; otherwise it closes what is open.
            if (!a.leaveControl(t)) a.dismiss()
            return
        }
        if (!e.ctrlKey && !e.altKey && !MODIFIERS.includes(e.key)) a.showBars()
    }

    #onWheel = e => {
        const a = this.#actions
        if (!a.hasBook()) return
        if (e.ctrlKey) {
            e.preventDefault()
            a.zoomBy(e.deltaY < 0 ? 1 : -1)
            return
        }
        if (a.scrollsItself(e.target)) return
        if (scrollWideBlock(e)) {
            e.preventDefault()
            return
        }
        if (a.scrolled()) {
            if (a.scrollsSideways()) this.#scrollSideways(e)
            return
        }
        e.preventDefault()
        const now = e.timeStamp
        const horizontal = Math.abs(e.deltaX) > Math.abs(e.deltaY)
        if (Math.abs(horizontal ? e.deltaX : e.deltaY) < 1) return
        if (now - this.#lastWheel < WHEEL_PAUSE_MS && now >= this.#lastWheel) {
            this.#lastWheel = now
            return
        }
        this.#lastWheel = now
        if (horizontal) e.deltaX > 0 ? a.goRight() : a.goLeft()
        else e.deltaY > 0 ? a.next() : a.prev()
    }

    // Down the wheel is forward, whichever side the book starts from;
    // a sideways wheel or touchpad already scrolls by itself.
    #scrollSideways(e) {
        if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return
        e.preventDefault()
        // deltaMode: 1 counts lines, 2 pages, else pixels.
        const lines = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? this.#viewer.clientWidth || 800 : 1
        const distance = Math.abs(e.deltaY) * lines
        e.deltaY > 0 ? this.#actions.next(distance) : this.#actions.prev(distance)
    }

    // Two fingers on a touch screen zoom fixed pages. The engine would
    // otherwise magnify the whole window, header and all; taking the
    // touches first keeps its own gesture out.
    #bindPinch(target) {
        target.addEventListener('touchstart', this.#onTouchStart, { passive: false })
        target.addEventListener('touchmove', this.#onTouchMove, { passive: false })
        target.addEventListener('touchend', this.#onTouchEnd)
        target.addEventListener('touchcancel', this.#onTouchEnd)
    }

    #onTouchStart = e => {
        if (e.touches.length !== 2 || !this.#actions.pinchable()) return
        const distance = touchDistance(e)
        if (!distance) return
        e.preventDefault()
        this.#pinch = { distance, scale: this.#actions.shownScale() }
    }

    #onTouchMove = e => {
        const pinch = this.#pinch
        if (!pinch || e.touches.length !== 2) return
        e.preventDefault()
        this.#actions.setZoom(pinch.scale * touchDistance(e) / pinch.distance)
    }

    #onTouchEnd = e => {
        if (e.touches.length < 2) this.#pinch = null
    }

    // Clicks inside a book frame: page turns at the edges, the bars otherwise.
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
        const v = this.#viewer.getBoundingClientRect()
        if (x < v.left + v.width * EDGE_ZONE) this.#actions.goLeft()
        else if (x > v.right - v.width * EDGE_ZONE) this.#actions.goRight()
        else this.#actions.toggleBars()
    }

    #onMouseMove = e => {
        // WebKit sends a mousemove when content moves under a still pointer.
        const at = `${e.screenX},${e.screenY}`
        if (at === this.#lastPointer) return
        this.#lastPointer = at
        this.#actions.showBars()
    }
}

// What Tab may stop at in the reader's own page (the book frames are
// inside the viewer's shadow roots, between the bars).
const TABBABLE = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, iframe, [tabindex], '
    + '[contenteditable]:not([contenteditable="false"])'

/** The Tab stops of the reader's page in document order: focusable, in the
 * Tab order, enabled, not inert and drawn. */
export const tabStops = doc => [...doc.querySelectorAll(TABBABLE)].filter(el =>
    el.tabIndex >= 0 && !el.disabled && !el.closest('[inert]') && el.getClientRects().length > 0
    && (el.checkVisibility?.({ checkVisibilityCSS: true }) ?? true))

/** Where Tab (Shift+Tab: `back`) from `el` goes round to, or null when it
 * does not leave the page's stops: past the last one the focus would leave
 * the page for the window around it, where nothing visible holds it. */
export const wrapTarget = (doc, el, back) => {
    const stops = tabStops(doc)
    if (!stops.length) return null
    const [first, last] = [stops[0], stops[stops.length - 1]]
    if (back) return el === first ? last : null
    return el === last ? first : null
}

const touchDistance = e => {
    const [a, b] = e.touches
    return Math.hypot(a.screenX - b.screenX, a.screenY - b.screenY)
}
