// SPDX-License-Identifier: MIT
// The header (title, author, the panels' buttons) and the footer (chapter,
// position, slider). They step aside while the reader reads and come back
// for any key, pointer movement or click in the middle of the page; bars
// under the pointer or holding the focus stay, so a keyboard reader never
// loses the control they are on.
//
// Events: 'panel' {name} when a panel's button is pressed, 'fullscreen',
// 'seek' {fraction} when the slider is let go.

import { TEXT } from './messages.js'

const HIDE_MS = 2500
const PANEL_BUTTONS = { toc: '#btn-toc', search: '#btn-search', settings: '#btn-settings' }

/**
 * The footer's position for a relocate event's detail: the page of a
 * fixed-layout book (`page`: {index, total} of its sections), else the
 * book's own page label or the renderer's page count, with the percentage.
 */
export const positionText = ({ fraction = 0, location, pageItem } = {}, page = null) => {
    const pct = TEXT.percent(Math.round(fraction * 100))
    if (page) return page.index != null ? TEXT.page(page.index + 1, page.total) : pct
    if (pageItem?.label) return `p. ${pageItem.label}　${pct}`
    if (location?.total) return `${TEXT.page(location.current + 1, location.total)}　${pct}`
    return pct
}

export class Bars extends EventTarget {
    #page
    #bars
    #canHide
    #timer = 0
    #buttons
    #title
    #author
    #chapter
    #position
    #slider

    /**
     * `page` carries the class that hides the bars; `canHide()` says whether
     * anything else keeps them (no book, an open panel).
     */
    constructor({ page, header, footer }, { canHide }) {
        super()
        this.#page = page
        this.#bars = [header, footer]
        this.#canHide = canHide
        this.#title = header.querySelector('#book-title')
        this.#author = header.querySelector('#book-author')
        this.#chapter = footer.querySelector('#footer-chapter')
        this.#position = footer.querySelector('#footer-position')
        this.#slider = footer.querySelector('#slider')
        this.#buttons = Object.fromEntries(Object.entries(PANEL_BUTTONS)
            .map(([name, selector]) => [name, header.querySelector(selector)]))
        for (const bar of this.#bars) bar.addEventListener('focusin', () => this.show())
        for (const [name, button] of Object.entries(this.#buttons))
            button.addEventListener('click', () =>
                this.dispatchEvent(new CustomEvent('panel', { detail: { name } })))
        header.querySelector('#btn-fullscreen').addEventListener('click', () =>
            this.dispatchEvent(new Event('fullscreen')))
        this.#slider.addEventListener('change', () => {
            this.dispatchEvent(new CustomEvent('seek', { detail: { fraction: parseFloat(this.#slider.value) } }))
            // Give the keys back to page turning.
            this.#slider.blur()
        })
    }

    /** The button that opens the panel `name`. */
    button(name) {
        return this.#buttons[name]
    }

    get hidden() {
        return this.#page.classList.contains('chrome-hidden')
    }

    /** What the footer says, as the inspection API reports it. */
    get footer() {
        return { chapter: this.#chapter.textContent, position: this.#position.textContent }
    }

    /** Shows the bars for a while. */
    show() {
        this.#page.classList.remove('chrome-hidden')
        this.#scheduleHide()
    }

    toggle() {
        if (this.hidden) this.show()
        else this.#hide()
    }

    #hide() {
        if (!this.#canHide()) return
        if (this.#bars.some(bar => bar.matches(':hover, :focus-within'))) return this.#scheduleHide()
        this.#page.classList.add('chrome-hidden')
    }

    #scheduleHide() {
        clearTimeout(this.#timer)
        this.#timer = setTimeout(() => this.#hide(), HIDE_MS)
    }

    /**
     * Shows a book's title and author: [text, {lang, dir}] each, the
     * metadata's own language and direction, else the book's `language`.
     */
    showBook({ title, author, language }) {
        for (const [el, [text, meta]] of [[this.#title, title], [this.#author, author]]) {
            el.textContent = text
            el.lang = meta?.lang || language
            el.dir = meta?.dir ?? 'auto'
        }
        this.#slider.disabled = false
    }

    /** Shows where the reader is: a relocate event's detail (see positionText). */
    showLocation(detail, page) {
        const { fraction = 0, tocItem } = detail
        this.#chapter.textContent = tocItem?.label?.trim() ?? ''
        this.#position.textContent = positionText(detail, page)
        // The slider is left alone while the reader drags it.
        const doc = this.#slider.ownerDocument
        if (doc.activeElement !== this.#slider) this.#slider.value = String(fraction)
    }

    /** The slider runs the way the pages turn. */
    setDirection(rtl) {
        this.#slider.dir = rtl ? 'rtl' : 'ltr'
    }

    clear() {
        for (const el of [this.#title, this.#author, this.#chapter, this.#position]) el.textContent = ''
        this.#slider.disabled = true
    }
}
