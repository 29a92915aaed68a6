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
// keyboard focus, and goes with the pointer, the focus, a click or Esc.

const HOVER_MS = 600
// Clear of the window's edges and of the control.
const EDGE = 4
const GAP = 6

/**
 * Where a tooltip of `size` goes for a control at `anchor` (DOMRect-like)
 * in a window of `view` {width, height}: centred below the control, above
 * it when there is no room below, and moved along to stay in the window.
 */
export const placeTooltip = (anchor, size, view) => {
    const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi))
    const left = clamp(anchor.left + (anchor.width - size.width) / 2, EDGE, view.width - EDGE - size.width)
    const below = anchor.bottom + GAP
    const top = below + size.height <= view.height - EDGE ? below : anchor.top - GAP - size.height
    return { left: Math.max(EDGE, left), top: clamp(top, EDGE, view.height - EDGE - size.height) }
}

export class Tooltips {
    #doc
    #tip
    #target = null
    #timer = 0

    constructor(doc) {
        this.#doc = doc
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
            if (el && el.matches(':focus-visible')) this.show(el)
            else if (this.#target && !this.#target.contains(e.target)) this.hide()
        })
        doc.addEventListener('focusout', () => this.hide())
        doc.addEventListener('pointerdown', () => this.hide(), true)
        doc.addEventListener('keydown', e => { if (e.key === 'Escape') this.hide() }, true)
        doc.defaultView.addEventListener('blur', () => this.hide())
        doc.defaultView.addEventListener('resize', () => this.hide())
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
        if (!text || !el.isConnected) return this.hide()
        const tip = this.#tip
        this.#target = el
        tip.textContent = text
        tip.style.left = tip.style.top = '0px'
        tip.hidden = false
        const view = this.#doc.documentElement
        const { left, top } = placeTooltip(el.getBoundingClientRect(), tip.getBoundingClientRect(),
            { width: view.clientWidth, height: view.clientHeight })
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
