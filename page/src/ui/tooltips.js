// SPDX-License-Identifier: MIT
// Tooltips drawn by the page. The engine turns a `title` into a tooltip of
// the desktop's, which wraps Japanese after every character and is cut at
// the window's edge; these keep to one line inside the window. A control's
// tooltip is its data-tooltip, or its `title`, which is taken over: moved
// to data-tooltip, and to aria-description so that what assistive
// technology reads stays as the title made it (names come from aria-label).
// The drawn tooltip only repeats that and is hidden from it.
//
// A tooltip comes after a pause under the pointer and at once for the
// keyboard focus, and goes with the pointer, the focus, a click, the wheel
// or any key but Tab (which brings the next control's): a hint is for
// finding a control, and is in the way once the reader acts, typing in a
// field above all. It never outlives its control on screen: a panel that
// closes, or anything else that hides the control, takes it away. The
// focus a closing panel gives back to its button brings no tooltip, since
// the reader did not go there.
//
// Placed clear of what the reader is looking at: the owner of the page
// says what that is (a count of matches, the match on screen), and the
// tooltip goes below its control, else above, else beside it, wherever it
// covers none of it.

const HOVER_MS = 600
// Clear of the window's edges and of the control.
const EDGE = 4
const GAP = 6
const MODIFIERS = ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']

const overlap = (a, b) =>
    Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left))
    * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top))

/**
 * Where a tooltip of `size` goes for a control at `anchor` (DOMRect-like)
 * in a window of `view` {width, height}, keeping off the boxes of `clear`:
 * centred below the control, above it when there is no room below or the
 * place below covers one of them, else beside it, after then before; moved
 * along to stay in the window. With every place covering something, the
 * one that covers least.
 */
export const placeTooltip = (anchor, size, view, clear = []) => {
    const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi))
    const left = Math.max(EDGE, clamp(anchor.left + (anchor.width - size.width) / 2, EDGE, view.width - EDGE - size.width))
    const middle = clamp(anchor.top + (anchor.height - size.height) / 2, EDGE, view.height - EDGE - size.height)
    const fitsDown = top => top >= EDGE && top + size.height <= view.height - EDGE
    const fitsAcross = l => l >= EDGE && l + size.width <= view.width - EDGE
    const places = [
        { left, top: anchor.bottom + GAP },
        { left, top: anchor.top - GAP - size.height },
        { left: anchor.right + GAP, top: middle },
        { left: anchor.left - GAP - size.width, top: middle },
    ].filter((p, i) => fitsDown(p.top) && (i < 2 || fitsAcross(p.left)))
    const covered = p => {
        const box = { ...p, right: p.left + size.width, bottom: p.top + size.height }
        return clear.reduce((sum, r) => sum + overlap(box, r), 0)
    }
    if (!places.length) {
        // No room anywhere: below or above, pushed inside the window.
        const below = anchor.bottom + GAP
        const top = below + size.height <= view.height - EDGE ? below : anchor.top - GAP - size.height
        return { left, top: clamp(top, EDGE, view.height - EDGE - size.height) }
    }
    const free = places.find(p => !covered(p))
    if (free) return free
    return places.reduce((best, p) => covered(p) < covered(best) ? p : best)
}

// Controls whose focus was given back rather than sought (see focusQuietly).
const quiet = new WeakSet()

/** Puts the focus on `el` without its tooltip: for focus the reader did not
 * move there, such as a closing panel giving it back to its button. */
export const focusQuietly = el => {
    quiet.add(el)
    try {
        el.focus()
    } finally {
        quiet.delete(el)
    }
}

export class Tooltips {
    #doc
    #tip
    #target = null
    #timer = 0
    #keepClear

    /** `keepClear()` gives the boxes (in the window) a tooltip must not cover. */
    constructor(doc, { keepClear = () => [] } = {}) {
        this.#doc = doc
        this.#keepClear = keepClear
        for (const el of doc.querySelectorAll('[title]')) this.#takeTitle(el)
        const tip = doc.createElement('div')
        tip.id = 'tooltip'
        tip.setAttribute('role', 'tooltip')
        tip.setAttribute('aria-hidden', 'true')
        tip.hidden = true
        doc.body.append(tip)
        this.#tip = tip

        const owner = node => node?.closest?.('[data-tooltip], [title]') ?? null
        doc.addEventListener('pointerover', e => {
            const el = owner(e.target)
            if (!el) return
            this.#takeTitle(el)
            if (el !== this.#target) this.#later(el)
        })
        doc.addEventListener('pointerout', e => {
            const el = owner(e.target)
            if (el && !el.contains(e.relatedTarget)) this.hide()
        })
        // The focus moving elsewhere (a dialog taking it, say) takes the
        // tooltip away, even one shown for the pointer.
        doc.addEventListener('focusin', e => {
            const el = owner(e.target)
            if (el && !quiet.has(e.target) && el.matches(':focus-visible')) this.show(el)
            else if (this.#target && !this.#target.contains(e.target)) this.hide()
        })
        doc.addEventListener('focusout', () => this.hide())
        this.bindDocument(doc)
        doc.defaultView.addEventListener('blur', () => this.hide())
        doc.defaultView.addEventListener('resize', () => this.hide())
        // A control hidden with its panel or bar takes its tooltip along,
        // whether or not the pointer or the focus ever left it.
        new MutationObserver(() => {
            if (this.#target && !this.#shows(this.#target)) this.hide()
        }).observe(doc.body, { attributes: true, attributeFilter: ['hidden', 'inert'], subtree: true })
    }

    /** Takes the tooltip away for a click, the wheel or a key in `doc`
     * (the page, or a book document as it loads). */
    bindDocument(doc) {
        doc.addEventListener('pointerdown', () => this.hide(), true)
        doc.addEventListener('wheel', () => this.hide(), { capture: true, passive: true })
        doc.addEventListener('keydown', e => {
            if (e.key !== 'Tab' && !MODIFIERS.includes(e.key)) this.hide()
        }, true)
    }

    // Whether `el` is on screen for the reader to see and use.
    #shows(el) {
        return el.isConnected && !el.closest('[hidden], [inert]')
            && el.checkVisibility({ visibilityProperty: true })
    }

    // A title added later would bring the desktop's tooltip back.
    #takeTitle(el) {
        const text = el.getAttribute('title')
        if (text == null) return
        el.removeAttribute('title')
        if (!el.dataset.tooltip) el.dataset.tooltip = text
        if (!el.hasAttribute('aria-description') && !el.hasAttribute('aria-describedby'))
            el.setAttribute('aria-description', text)
    }

    #later(el) {
        this.hide()
        this.#target = el
        this.#timer = setTimeout(() => this.show(el), HOVER_MS)
    }

    /** Shows `el`'s tooltip next to it. */
    show(el) {
        clearTimeout(this.#timer)
        this.#takeTitle(el)
        const text = el.dataset.tooltip
        if (!text || !this.#shows(el)) return this.hide()
        const tip = this.#tip
        this.#target = el
        tip.textContent = text
        tip.style.left = tip.style.top = '0px'
        tip.hidden = false
        const view = this.#doc.documentElement
        // A panel's title stays readable under the hint of its first field.
        const head = el.closest('.panel')?.querySelector('.panel-head')
        const clear = [...this.#keepClear(), ...head ? [head.getBoundingClientRect()] : []]
        const { left, top } = placeTooltip(el.getBoundingClientRect(), tip.getBoundingClientRect(),
            { width: view.clientWidth, height: view.clientHeight }, clear)
        tip.style.left = `${left}px`
        tip.style.top = `${top}px`
    }

    hide() {
        clearTimeout(this.#timer)
        this.#target = null
        this.#tip.hidden = true
    }

    /** The control whose tooltip is shown, or null. */
    get shownFor() {
        return this.#tip.hidden ? null : this.#target
    }
}
