// SPDX-License-Identifier: MIT
// Books whose spine items override the book's layout (EPUB 3.3
// rendition:layout-pre-paginated / -reflowable on an itemref). foliate-js
// picks one renderer per book, so such a book gets this element instead: it
// splits the spine into runs of items with the same layout and shows each run
// with the renderer made for it, switching when reading crosses a run.
// Section indices inside a run's renderer are local; they are mapped back to
// the book's indices on every event so the view sees one renderer.

import 'foliate-js/paginator.js'
import 'foliate-js/fixed-layout.js'
import { FIXED, REFLOWABLE, assignLayouts, splitRuns } from '../book/layout-runs.js'

export { assignLayouts }

const FORWARDED_EVENTS = ['load', 'relocate', 'create-overlayer']

export class MixedLayout extends HTMLElement {
    #root = this.attachShadow({ mode: 'closed' })
    #runs = []
    #run = null
    #child = null
    #styles
    #transformTaken = false
    #resizeObserver = new ResizeObserver(() => this.#place())
    book
    sections = []

    constructor() {
        super()
        const sheet = new CSSStyleSheet()
        sheet.replaceSync(':host { display: block; width: 100%; height: 100%; position: relative; }')
        this.#root.adoptedStyleSheets = [sheet]
    }

    open(book) {
        this.book = book
        this.sections = book.sections
        this.bookDir = book.dir
        this.#runs = splitRuns(book.sections)
        this.#resizeObserver.observe(this)
    }

    // Whether the fixed-layout renderer would show two pages side by side
    // here: the same test it makes for itself.
    #showsSpreads() {
        const spread = this.book?.rendition?.spread
        if (spread === 'none') return false
        if (spread === 'both' || spread === 'portrait') return true
        const { width, height } = this.getBoundingClientRect()
        return width >= height
    }

    // A sided reflowable item fills its half of the spread as one page.
    #place() {
        const child = this.#child, side = this.#run?.side
        if (!child) return
        const half = side && this.#showsSpreads()
        Object.assign(child.style, {
            position: half ? 'absolute' : '',
            top: half ? '0' : '',
            left: half ? (side === 'left' ? '0' : '50%') : '',
            width: half ? '50%' : '',
            height: half ? '100%' : '',
        })
        if (half) child.setAttribute('max-column-count', '1')
        else if (side) {
            const own = super.getAttribute('max-column-count')
            if (own == null) child.removeAttribute('max-column-count')
            else child.setAttribute('max-column-count', own)
        }
    }

    setAttribute(name, value) {
        super.setAttribute(name, value)
        this.#child?.setAttribute(name, value)
        if (name === 'max-column-count') this.#place()
    }

    removeAttribute(name) {
        super.removeAttribute(name)
        this.#child?.removeAttribute(name)
    }

    #runOf(index) {
        return this.#runs.find(r => index >= r.start && index < r.end) ?? null
    }

    #activate(run) {
        if (run === this.#run) return this.#child
        const old = this.#child
        if (old) {
            try { old.destroy() } catch { /* never shown a page */ }
            old.remove()
        }
        const child = document.createElement(run.layout === FIXED ? 'foliate-fxl' : 'foliate-paginator')
        for (const { name, value } of Array.from(this.attributes))
            if (name !== 'class' && name !== 'style' && name !== 'id') child.setAttribute(name, value)
        for (const type of FORWARDED_EVENTS)
            child.addEventListener(type, e => {
                if (child !== this.#child) return
                const detail = e.detail && typeof e.detail.index === 'number'
                    ? { ...e.detail, index: e.detail.index + run.start } : e.detail
                this.dispatchEvent(new CustomEvent(type, { detail }))
            })
        // The paginator rewrites style sheets as they load; one such
        // rewriter is enough for the book's whole life.
        const takeTransform = run.layout === REFLOWABLE && !this.#transformTaken
        if (takeTransform) this.#transformTaken = true
        child.open({
            dir: this.book.dir,
            rendition: this.book.rendition,
            sections: this.book.sections.slice(run.start, run.end),
            transformTarget: takeTransform ? this.book.transformTarget : null,
        })
        this.#child = child
        this.#run = run
        this.#place()
        this.#root.append(child)
        if (run.layout === REFLOWABLE && this.#styles) child.setStyles(this.#styles)
        return child
    }

    async goTo(target) {
        const resolved = await target
        const run = this.#runOf(resolved?.index)
        if (!run) return
        const child = this.#activate(run)
        return child.goTo({ ...resolved, index: resolved.index - run.start })
    }

    // The first (or last) linear section of the runs after (before) the
    // current one.
    #neighbour(dir) {
        const runs = this.#runs
        for (let k = runs.indexOf(this.#run) + dir; k >= 0 && k < runs.length; k += dir) {
            const r = runs[k]
            const indices = Array.from({ length: r.end - r.start }, (_, j) => r.start + j)
            if (dir < 0) indices.reverse()
            const index = indices.find(i => this.sections[i].linear !== 'no')
            if (index != null) return { run: r, index }
        }
        return null
    }

    async #turn(dir, distance) {
        const child = this.#child
        if (!child) {
            // Nothing shown yet: the view starts the book with next().
            const index = this.sections.findIndex(s => s.linear !== 'no')
            return index < 0 ? undefined : this.goTo({ index, anchor: 0 })
        }
        let moved
        if (this.#run.layout === REFLOWABLE) {
            moved = !(dir > 0 ? child.atEnd : child.atStart)
            if (moved) return dir > 0 ? child.next(distance) : child.prev(distance)
        } else {
            // The fixed-layout renderer says it moved only by relocating.
            moved = false
            const onMove = () => { moved = true }
            child.addEventListener('relocate', onMove)
            try {
                await (dir > 0 ? child.next() : child.prev())
            } finally {
                child.removeEventListener('relocate', onMove)
            }
            if (moved) return
        }
        const to = this.#neighbour(dir)
        if (!to) return
        const anchor = to.run.layout === REFLOWABLE ? (dir > 0 ? () => 0 : () => 1) : undefined
        return this.goTo({ index: to.index, anchor })
    }

    next(distance) { return this.#turn(1, distance) }
    prev(distance) { return this.#turn(-1, distance) }

    get atStart() { return !!this.#child?.atStart && !this.#neighbour(-1) }
    get atEnd() { return !!this.#child?.atEnd && !this.#neighbour(1) }

    getContents() {
        const start = this.#run?.start ?? 0
        return (this.#child?.getContents() ?? []).map(c =>
            typeof c.index === 'number' ? { ...c, index: c.index + start } : c)
    }

    // What the footer counts and the character a layout change keeps, from
    // the text on screen (fixed pages have neither).
    get #text() { return this.#run?.layout === REFLOWABLE ? this.#child : null }
    get size() { return this.#text?.size }
    get viewSize() { return this.#text?.viewSize }
    get start() { return this.#text?.start }
    get page() { return this.#text?.page }
    get pages() { return this.#text?.pages }
    get scrolled() { return !!this.#text?.scrolled }
    get keptCharacter() { return this.#text?.keptCharacter ?? null }

    // The book's index of the fixed page on screen, as a fixed-layout
    // renderer gives it.
    get index() {
        const i = this.#run?.layout === FIXED ? this.#child?.index : undefined
        return typeof i === 'number' ? i + this.#run.start : undefined
    }

    getSpreadOf(section) {
        return this.#child?.getSpreadOf?.(section)
    }

    setStyles(styles) {
        this.#styles = styles
        if (this.#run?.layout === REFLOWABLE) this.#child.setStyles(styles)
    }

    scrollToAnchor(...args) { return this.#child?.scrollToAnchor?.(...args) }
    focusView() { this.#child?.focusView?.() }

    destroy() {
        this.#resizeObserver.disconnect()
        try { this.#child?.destroy() } catch { /* never shown a page */ }
        this.#child?.remove()
        this.#child = null
        this.#run = null
    }
}

customElements.define('quirelle-mixed', MixedLayout)
