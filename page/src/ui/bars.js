// SPDX-License-Identifier: MIT
// The header (title, author, the panels' buttons) and the footer (chapter,
// position, slider). They step aside while the reader reads and come back
// for any key, pointer movement or click in the middle of the page; bars
// under the pointer or holding the focus stay, so a keyboard reader never
// loses the control they are on.
//
// Events: 'panel' {name} when a panel's button is pressed, 'fullscreen',
// 'seek' {fraction} when the slider is let go, 'back' and 'forward',
// 'go-to-page' {label} when a print page is asked for.

import { TEXT } from '../locale/messages.js'

const HIDE_MS = 2500
const PANEL_BUTTONS = { toc: '#btn-toc', search: '#btn-search', settings: '#btn-settings' }

/**
 * The footer's position for a relocate event's detail and the `place` on
 * screen: for a fixed-layout book {fixed: true, first, last, total}, the
 * spine items shown (a spread shows two), else {screen, screens}, the screen
 * within the section and the section's screens; with the book's print page
 * (its page list: the page the screen starts on, and the one it ends on when
 * a page break falls on the screen) and the percentage read.
 */
export const positionText = ({ fraction = 0, pageItem, pageEndItem } = {}, place = null) => {
    const pct = TEXT.percent(Math.round(fraction * 100))
    if (place?.fixed) return place.first != null ? TEXT.pages(place.first + 1, place.last + 1, place.total) : pct
    const parts = []
    if (place?.screens) parts.push(TEXT.page(place.screen, place.screens))
    if (pageItem?.label) {
        const end = pageEndItem?.label
        parts.push(end && end !== pageItem.label ? TEXT.printPages(pageItem.label, end) : TEXT.printPage(pageItem.label))
    }
    parts.push(pct)
    return parts.join('　')
}

/** The position as the slider says it to a screen reader: the page of
 * the section (or the fixed pages) with the word for it, the print page,
 * and how far into the book. */
export const spokenPosition = ({ fraction = 0, pageItem } = {}, place = null) => {
    const parts = []
    if (place?.fixed && place.first != null) parts.push(TEXT.spokenPages(place.first + 1, place.last + 1, place.total))
    else if (!place?.fixed && place?.screens) parts.push(TEXT.spokenPage(place.screen, place.screens))
    if (!place?.fixed && pageItem?.label) parts.push(TEXT.printPage(pageItem.label))
    parts.push(TEXT.percent(Math.round(fraction * 100)))
    return parts.join(', ')
}

// Letters of the scripts written from right to left, and any letter.
const RTL_LETTER = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Adlam}]/u
const LETTER = /\p{L}/u
const letterDir = ch => RTL_LETTER.test(ch) ? 'rtl' : LETTER.test(ch) ? 'ltr' : null
const firstDir = text => {
    for (const ch of text) {
        const d = letterDir(ch)
        if (d) return d
    }
    return null
}
const lastDir = text => firstDir([...text].reverse().join(''))

/**
 * The names in a line of names (`text`, made by joining `names` for the
 * book's language) apart from what joins them: [{text, name}], in order.
 * A joiner that touches a name written the other way (Arabic و before a
 * Latin name) is given a space on that side, so that once each name is
 * set apart as a run of its own direction, the two never run together.
 * Names not found in the line leave it whole.
 */
export const nameRuns = (text, names) => {
    const runs = []
    let at = 0
    for (const name of names ?? []) {
        const i = name ? text.indexOf(name, at) : -1
        if (i < 0) return [{ text, name: false }]
        if (i > at) runs.push({ text: text.slice(at, i), name: false })
        runs.push({ text: name, name: true })
        at = i + name.length
    }
    if (at < text.length) runs.push({ text: text.slice(at), name: false })
    return runs.map((run, k) => {
        if (run.name) return run
        let joiner = run.text
        const before = runs[k - 1]
        const after = runs[k + 1]
        const start = letterDir(joiner[0])
        if (before?.name && start && lastDir(before.text) && lastDir(before.text) !== start) joiner = ` ${joiner}`
        const end = letterDir(joiner.at(-1))
        if (after?.name && end && firstDir(after.text) && firstDir(after.text) !== end) joiner = `${joiner} `
        return { text: joiner, name: false }
    })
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
    #back
    #forward
    #goToPage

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
        this.#back = footer.querySelector('#btn-back')
        this.#forward = footer.querySelector('#btn-forward')
        this.#goToPage = footer.querySelector('#go-to-page')
        for (const [button, name] of [[this.#back, 'back'], [this.#forward, 'forward']])
            button.addEventListener('click', () => this.dispatchEvent(new Event(name)))
        this.#goToPage.addEventListener('input', () => this.#goToPage.removeAttribute('aria-invalid'))
        this.#goToPage.addEventListener('keydown', e => {
            if (e.key !== 'Enter') return
            e.preventDefault()
            const label = this.#goToPage.value.trim()
            if (label) this.dispatchEvent(new CustomEvent('go-to-page', { detail: { label } }))
        })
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
     * `names` are the authors, each {name, lang}: each is set in a
     * run of its own direction (<bdi>), so that names written in different
     * directions keep their order and never run into what joins them.
     */
    showBook({ title, author, language, names = [] }) {
        for (const [el, [text, meta]] of [[this.#title, title], [this.#author, author]]) {
            el.textContent = text
            el.lang = meta?.lang || language
            el.dir = meta?.dir ?? 'auto'
        }
        const runs = nameRuns(author[0] ?? '', names.map(n => n.name))
        if (runs.some(r => r.name)) {
            const el = this.#author
            // The line runs as its text did before it was split: the names'
            // runs would otherwise be passed over in finding its direction.
            if (el.dir === 'auto') el.dir = firstDir(author[0]) ?? 'auto'
            let k = 0
            el.replaceChildren(...runs.map(run => {
                if (!run.name) return run.text
                const bdi = document.createElement('bdi')
                // Each name's direction is its own letters' (a <bdi> is
                // dir=auto), whatever the package says for the whole.
                const lang = names[k++]?.lang
                bdi.textContent = run.text
                if (lang) bdi.lang = lang
                return bdi
            }))
        }
        this.#slider.disabled = false
    }

    /** Shows where the reader is: a relocate event's detail and the place on
     * screen (see positionText). */
    showLocation(detail, place) {
        const { fraction = 0, tocItem } = detail
        this.#chapter.textContent = tocItem?.label?.trim() ?? ''
        this.#position.textContent = positionText(detail, place)
        this.#slider.setAttribute('aria-valuetext', spokenPosition(detail, place))
        // The slider is left alone while the reader drags it.
        const doc = this.#slider.ownerDocument
        if (doc.activeElement !== this.#slider) this.#slider.value = String(fraction)
    }

    /** The slider runs the way the pages turn. */
    setDirection(rtl) {
        this.#slider.dir = rtl ? 'rtl' : 'ltr'
    }

    /** Whether there is a place to go back or forward to. */
    setHistory(canGoBack, canGoForward) {
        this.#back.disabled = !canGoBack
        this.#forward.disabled = !canGoForward
    }

    /** The go-to-page field is offered for a book with print pages. */
    offerPages(offered) {
        this.#goToPage.hidden = !offered
        this.#goToPage.value = ''
        this.#goToPage.removeAttribute('aria-invalid')
    }

    /** A print page asked for that the book does not have. */
    pageNotFound() {
        this.#goToPage.setAttribute('aria-invalid', 'true')
    }

    /** After a print page was found: the keys turn pages again. */
    pageFound() {
        this.#goToPage.value = ''
        this.#goToPage.blur()
    }

    clear() {
        for (const el of [this.#title, this.#author, this.#chapter, this.#position]) el.textContent = ''
        // No book, no place in one: the slider does not keep the last book's.
        this.#slider.value = '0'
        this.#slider.removeAttribute('aria-valuetext')
        this.#slider.disabled = true
        this.setHistory(false, false)
        this.offerPages(false)
    }
}
