// SPDX-License-Identifier: MIT
// The focus inside the book. Tab and Shift+Tab walk the links and controls
// of the page on screen, and only those: one on another page would turn the
// view away from the text being read, so each of those waits, out of the
// Tab order, until its page is shown. A jump (contents, a search hit, a
// print page, back and forward, a note's place) leaves the focus and the
// caret on what it went to, so that a screen reader goes on reading there
// rather than in the toolbar; what the focus is put on is not scrolled to,
// since the view already shows it at its own page boundary.

import { pageRects } from '../places/frame-geometry.js'

// What takes the focus by itself (WAI-ARIA and HTML's focusable areas).
const NATIVE = 'a[href], area[href], button, input:not([type="hidden"]), select, textarea, summary, '
    + 'iframe, audio[controls], video[controls], [contenteditable]:not([contenteditable="false"])'
const FOCUSABLE = `${NATIVE}, [tabindex]`
// The book's own tabindex of a control held out of the Tab order while its
// page is not on screen ('' when it had none).
const HELD = 'data-quirelle-tabindex'
// Elements given tabindex=-1 only so that a jump can put the focus on them.
const MADE = 'data-quirelle-focus'
// Where a jump without a fragment lands: the section's heading, else its
// first block with text.
const LANDING = 'h1, h2, h3, h4, h5, h6, p, li, figure, img, blockquote, table, pre, div'

const overlaps = (r, box) => r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom

/** Whether some box of `el` lies in `box` (the page's coordinates). */
export const onScreen = (el, box) => pageRects(el).some(r => overlaps(r, box))

/** Only the controls of `doc` that lie in `box` are Tab stops; the others
 * keep their own tabindex aside until they are on screen again. `range`,
 * the text the view shows of `doc` when it knows it, spares measuring the
 * controls far from the page (a chapter may hold thousands of links);
 * those near it are measured, as the range runs into the pages beside. */
export const keepTabStopsOnScreen = (doc, box, range = null) => {
    const known = range?.startContainer?.ownerDocument === doc
    for (const el of doc.querySelectorAll(FOCUSABLE)) {
        if (el.hasAttribute(MADE)) continue
        const held = el.getAttribute(HELD)
        if ((!known || range.intersectsNode(el)) && onScreen(el, box)) {
            if (held == null) continue
            if (held === '') el.removeAttribute('tabindex')
            else el.setAttribute('tabindex', held)
            el.removeAttribute(HELD)
        } else if (held == null && el.getAttribute('tabindex') !== '-1') {
            el.setAttribute(HELD, el.getAttribute('tabindex') ?? '')
            el.setAttribute('tabindex', '-1')
        }
    }
}

/** The element a place in a document stands at: an element itself, or
 * the element holding the start of a range. */
export const elementAt = target => {
    if (target?.nodeType === 1) return target
    const node = target?.startContainer
    if (!node) return null
    if (node.nodeType === 1) return node.childNodes[target.startOffset]?.nodeType === 1
        ? node.childNodes[target.startOffset] : node
    return node.parentElement
}

/** Where a jump to the start of `doc` puts the focus: its first heading or
 * block with text (or a picture) that lies in `box`. */
export const landingIn = (doc, box) => {
    for (const el of doc.body?.querySelectorAll(LANDING) ?? []) {
        if (!el.textContent.trim() && el.localName !== 'img') continue
        if (onScreen(el, box)) return el
    }
    return doc.body
}

/** One character at the caret of `sel` (its focus end), or the node it
 * stands in: a collapsed range has no box to find on screen. */
export const caretRange = sel => {
    const node = sel?.focusNode
    if (!node) return null
    const range = node.ownerDocument.createRange()
    if (node.nodeType === 3 && node.length) {
        const at = Math.min(sel.focusOffset, node.length - 1)
        range.setStart(node, at)
        range.setEnd(node, at + 1)
    } else {
        const child = node.childNodes?.[sel.focusOffset] ?? node
        range.selectNode(child.nodeType === 1 || child.nodeType === 3 ? child : node)
    }
    return range
}

export class BookFocus {
    #quiet = new WeakSet()
    #placing = false

    /** Takes a book document as it loads. The paginator scrolls to whatever
     * takes the focus; a focus this module puts is not followed, as the
     * view is already where it should be. The view follows the caret
     * wherever it is moved from (a screen reader, caret browsing, a
     * script of the reader's): `shows(node, offset)` says whether the view
     * shows a point (by the view's own idea of its page: the engine may
     * have scrolled the caret into a page's margin), `follow(range)` shows
     * the page of a range. */
    bindDocument(doc, { follow, shows }) {
        doc.defaultView?.addEventListener('focusin', e => {
            if (this.#quiet.has(e.target)) {
                this.#quiet.delete(e.target)
                e.stopPropagation()
                return
            }
            // The engine drops the caret when the focus goes to a link or
            // control that does not hold it (a screen reader's focus, Tab):
            // it goes to the start of what has the focus, not to wherever
            // the page turned to next.
            const el = e.target
            if (el?.nodeType !== 1 || el === doc.body || el === doc.documentElement) return
            const sel = doc.getSelection()
            if (sel && !sel.rangeCount) this.placeCaret(el)
        }, true)
        let follows = 0
        doc.addEventListener('selectionchange', () => {
            if (this.#placing) return
            const sel = doc.getSelection()
            if (!sel?.focusNode || !doc.defaultView?.frameElement) return
            if (shows(sel.focusNode, sel.focusOffset)) return
            const caret = caretRange(sel)
            if (!caret) return
            // The paginator sets the selection to what it scrolled to (a
            // character's start, collapsed): the caret, or a selection, as
            // it was put is given back once the page is shown.
            const put = [sel.anchorNode, sel.anchorOffset, sel.focusNode, sel.focusOffset]
            const turn = ++follows
            Promise.resolve(follow(caret)).then(() => {
                if (turn === follows) this.#restoreSelection(doc, put)
            }, () => {})
        })
    }

    #restoreSelection(doc, [anchor, anchorOffset, focus, focusOffset]) {
        const sel = doc.getSelection()
        if (!sel || !anchor?.isConnected || !focus?.isConnected) return
        if (sel.anchorNode === anchor && sel.anchorOffset === anchorOffset
            && sel.focusNode === focus && sel.focusOffset === focusOffset) return
        this.#placing = true
        setTimeout(() => { this.#placing = false })
        try { sel.setBaseAndExtent(anchor, anchorOffset, focus, focusOffset) } catch { /* a node that takes no caret */ }
    }

    /** Puts the focus and the caret on `target` (an element or a range) of
     * a book document, making the element focusable if it is not. `ring`:
     * whether the focus is drawn (a place jumped to is; the first block of
     * a book just opened is not, or every open would frame its first
     * paragraph). */
    focus(target, { ring = true } = {}) {
        const el = elementAt(target)
        const doc = el?.ownerDocument
        const win = doc?.defaultView
        if (!el || !win) return false
        if (!el.matches(NATIVE) && !el.hasAttribute('tabindex')) {
            el.setAttribute('tabindex', '-1')
            el.setAttribute(MADE, '')
        }
        // The caret first: focusing after it keeps both where they belong.
        this.placeCaret(target)
        this.#quiet.add(el)
        try {
            win.focus()
            el.focus({ preventScroll: true, focusVisible: ring })
        } catch { /* a frame already gone */ }
        this.#quiet.delete(el)
        return doc.activeElement === el
    }

    /** Puts the caret (and a screen reader's place) at `target`, an element
     * or a range of a book document, leaving the focus where it is. */
    placeCaret(target) {
        const el = elementAt(target)
        this.#placing = true
        // selectionchange is queued: the flag is lowered after it has run.
        setTimeout(() => { this.#placing = false })
        try {
            const sel = el.ownerDocument.getSelection()
            if (target.startContainer) sel.collapse(target.startContainer, target.startOffset)
            else sel.collapse(el, 0)
        } catch { /* a node that takes no caret */ }
    }

    /** Esc on a link or control of the book: the focus leaves it for the
     * book itself, whose keys turn the pages. True when it did. */
    leaveControl(node) {
        const doc = node?.ownerDocument
        if (!doc || node === doc.body || node === doc.documentElement || node.nodeType !== 1) return false
        // A place the reader was taken to (a search match, a note's return)
        // is no control to leave: Esc there closes what is open instead.
        if (node.hasAttribute(MADE)) return false
        node.blur()
        try { doc.defaultView.focus() } catch { /* gone */ }
        return true
    }
}
