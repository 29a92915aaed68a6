// SPDX-License-Identifier: MIT
// Reflowable books in EPUB 3.3 rendition:flow scrolled-continuous read as one
// scroll from the first document to the last. foliate-js's paginator shows
// one document at a time, so such books get this element: every document of
// the reading order has a slot in one scrolling column, and a document is
// loaded into its slot only while it is near the viewport (a long book would
// otherwise hold every chapter in memory). Slots keep their measured height
// once unloaded, and slots above the viewport that change height move the
// scroll position with them, so the text being read never jumps.
// When the reader asks for pages instead (flow other than "scrolled"), a
// foliate paginator takes over until scrolling is asked for again.

import 'foliate-js/paginator.js'
import { viewportUnitsToPx } from './viewport-units.js'

// How far an arrow key scrolls.
const LINE_STEP = 40
// Bytes of markup per screenful: only a first guess of a slot's height.
const BYTES_PER_SCREEN = 4000
// How far outside the viewport documents are kept loaded.
const KEEP_MARGIN = '150% 0px'

const px = (value, fallback) => {
    const n = parseFloat(value)
    return Number.isFinite(n) ? n : fallback
}

// The part of a document between two heights (document coordinates), as a
// range from the first text seen to the last; a location needs no more.
const visibleRange = (doc, top, bottom) => {
    const range = doc.createRange()
    const body = doc.body ?? doc.documentElement
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT)
    const probe = doc.createRange()
    let first = null, last = null
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.nodeValue.trim()) continue
        if (n.parentElement?.closest('script, style')) continue
        probe.selectNodeContents(n)
        const r = probe.getBoundingClientRect()
        if (r.bottom <= top) continue
        if (r.top >= bottom) break
        first ??= n
        last = n
    }
    if (first) {
        range.setStart(first, 0)
        range.setEnd(last, last.nodeValue.length)
    } else {
        range.selectNodeContents(body)
        range.collapse(true)
    }
    return range
}

export class ContinuousScroll extends HTMLElement {
    #root = this.attachShadow({ mode: 'closed' })
    #scroller = document.createElement('div')
    #slots = []
    #styles
    #observer
    #resize = new ResizeObserver(() => this.#relayoutAll())
    #frame = 0
    #current = null
    #paged = null
    #pagedAt = null
    #navigating = 0
    // The arrows scroll the column wherever the focus is: in a book
    // document (which is never scrollable itself) or on the page.
    #onKey = e => {
        if (e.defaultPrevented || this.#paged || !this.isConnected) return
        if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return
        if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return
        const t = e.composedPath?.()[0] ?? e.target
        if (t?.closest?.('input, textarea, select, [contenteditable], .panel, #footnote')) return
        e.preventDefault()
        this.#scroller.scrollTop += e.key === 'ArrowDown' ? LINE_STEP : -LINE_STEP
    }
    #transformGiven = false
    #started = false
    book
    sections = []

    static observedAttributes = ['flow', 'margin', 'gap', 'max-inline-size']

    constructor() {
        super()
        const sheet = new CSSStyleSheet()
        sheet.replaceSync(`
            :host { display: block; width: 100%; height: 100%; position: relative; }
            #scroller { position: absolute; inset: 0; overflow-y: auto; overflow-x: hidden; }
            #scroller[hidden] { display: none; }
            .slot { position: relative; }
            .slot iframe { display: block; border: 0; width: 100%; height: 100%; }
        `)
        this.#root.adoptedStyleSheets = [sheet]
        this.#scroller.id = 'scroller'
        this.#scroller.tabIndex = -1
        this.#root.append(this.#scroller)
        this.#scroller.addEventListener('scroll', () => this.#scheduleRelocate('scroll'))
        this.#observer = new IntersectionObserver(entries => {
            for (const e of entries) {
                const slot = this.#slots.find(s => s.el === e.target)
                if (!slot) continue
                if (e.isIntersecting) this.#load(slot)
                else this.#unload(slot)
            }
        }, { root: this.#scroller, rootMargin: KEEP_MARGIN })
    }

    get #continuous() {
        return (this.getAttribute('flow') ?? 'scrolled') === 'scrolled'
    }

    open(book) {
        this.book = book
        this.sections = book.sections
        this.bookDir = book.dir
        // Viewport units are taken from the window (see viewport-units.js).
        book.transformTarget?.addEventListener('data', ({ detail }) => {
            if (detail.type !== 'text/css') return
            const w = innerWidth, h = innerHeight
            detail.data = Promise.resolve(detail.data).then(data => viewportUnitsToPx(data, w, h))
        })
        book.sections.forEach((section, index) => {
            if (section.linear !== 'no') this.#slotOf(index)
        })
        this.#resize.observe(this)
        addEventListener('keydown', this.#onKey)
    }

    attributeChangedCallback(name, old, value) {
        if (old === value || !this.book) return
        if (name === 'flow') this.#switchFlow()
        else if (this.#paged) this.#paged.setAttribute(name, value)
        else this.#relayoutAll()
    }

    // ---- slots -------------------------------------------------------------

    // The slot of a section, made (in reading order) when a section outside
    // the reading order is asked for.
    #slotOf(index) {
        let slot = this.#slots.find(s => s.index === index)
        if (slot) return slot
        const el = document.createElement('div')
        el.className = 'slot'
        const guess = (this.sections[index].size ?? BYTES_PER_SCREEN) / BYTES_PER_SCREEN
        el.style.height = `${Math.max(1, Math.round(guess * (this.clientHeight || 600)))}px`
        slot = { index, el, frame: null, doc: null, loading: null, overlayer: null }
        const after = this.#slots.findIndex(s => s.index > index)
        if (after < 0) {
            this.#slots.push(slot)
            this.#scroller.append(el)
        } else {
            this.#slots.splice(after, 0, slot)
            this.#scroller.insertBefore(el, this.#slots[after + 1].el)
        }
        this.#observer.observe(el)
        return slot
    }

    #load(slot) {
        if (slot.loading) return slot.loading
        const section = this.sections[slot.index]
        slot.loading = (async () => {
            let src
            try {
                src = await section.load()
            } catch (e) {
                console.warn(e)
                return
            }
            if (slot.loading !== promise) return section.unload?.()
            slot.held = true
            const frame = document.createElement('iframe')
            // Same as foliate's paginator: `allow-scripts` only so that
            // WebKit delivers events; the page's policy keeps scripts off.
            frame.setAttribute('sandbox', 'allow-same-origin allow-scripts')
            frame.setAttribute('scrolling', 'no')
            frame.setAttribute('part', 'filter')
            slot.frame = frame
            await new Promise(resolve => {
                frame.addEventListener('load', resolve, { once: true })
                frame.src = src
                slot.el.append(frame)
            })
            if (slot.loading !== promise) return
            const doc = frame.contentDocument
            slot.doc = doc
            if (doc.head) {
                const before = doc.createElement('style')
                const after = doc.createElement('style')
                doc.head.prepend(before)
                doc.head.append(after)
                slot.styleEls = [before, after]
            }
            this.#applyStyles(slot)
            this.#layout(slot)
            doc.addEventListener('keydown', this.#onKey)
            this.dispatchEvent(new CustomEvent('load', { detail: { doc, index: slot.index } }))
            this.dispatchEvent(new CustomEvent('create-overlayer', {
                detail: {
                    doc, index: slot.index,
                    attach: overlayer => {
                        slot.overlayer = overlayer
                        Object.assign(overlayer.element.style, { position: 'absolute', top: '0', left: '0' })
                        slot.el.append(overlayer.element)
                    },
                },
            }))
            slot.sizer = new ResizeObserver(() => this.#measure(slot))
            slot.sizer.observe(doc.documentElement)
            doc.fonts?.ready?.then(() => this.#measure(slot))
            this.#measure(slot)
        })()
        const promise = slot.loading
        return promise
    }

    #unload(slot, always = false) {
        if (!slot.loading || (slot === this.#current && !always)) return
        slot.loading = null
        slot.sizer?.disconnect()
        slot.overlayer?.element?.remove()
        slot.frame?.remove()
        if (slot.held) this.sections[slot.index]?.unload?.()
        Object.assign(slot, { frame: null, doc: null, overlayer: null, styleEls: null, sizer: null, held: false })
    }

    // The document takes the reader's column: a readable line length,
    // centred, its height that of its content.
    #layout(slot) {
        const doc = slot.doc
        if (!doc) return
        const width = this.clientWidth || innerWidth
        const gap = px(this.getAttribute('gap'), 5) / 100 * width
        const margin = px(this.getAttribute('margin'), 44)
        const inline = px(this.getAttribute('max-inline-size'), 720)
        const set = (el, styles) => {
            for (const [k, v] of Object.entries(styles)) el.style.setProperty(k, v, 'important')
        }
        set(doc.documentElement, {
            'box-sizing': 'border-box',
            'padding': `${slot === this.#slots[0] ? margin : 0}px ${gap}px ${margin / 2}px`,
            'height': 'auto', 'width': 'auto', 'column-width': 'auto',
            'overflow': 'hidden',
        })
        if (doc.body) set(doc.body, { 'max-width': `${inline}px`, 'margin-inline': 'auto' })
        for (const el of doc.querySelectorAll('img, svg, video'))
            set(el, { 'max-width': '100%', 'object-fit': 'contain', 'box-sizing': 'border-box' })
    }

    #relayoutAll() {
        for (const slot of this.#slots) this.#layout(slot)
    }

    // A slot takes its document's height; one that lies wholly above the
    // viewport moves the scroll position by the change.
    #measure(slot) {
        const doc = slot.doc
        if (!doc) return
        const height = Math.ceil(doc.documentElement.getBoundingClientRect().height)
        const old = slot.el.offsetHeight
        if (!height || height === old) return
        const above = slot.el.offsetTop + old <= this.#scroller.scrollTop + 1
        slot.el.style.height = `${height}px`
        slot.overlayer?.redraw?.()
        if (above) this.#scroller.scrollTop += height - old
        this.#scheduleRelocate('scroll')
    }

    #applyStyles(slot) {
        const styles = this.#styles
        if (!slot.styleEls || styles == null) return
        const [before, after] = slot.styleEls
        if (Array.isArray(styles)) {
            before.textContent = styles[0]
            after.textContent = styles[1]
        } else after.textContent = styles
    }

    setStyles(styles) {
        this.#styles = styles
        if (this.#paged) return this.#paged.setStyles(styles)
        for (const slot of this.#slots) this.#applyStyles(slot)
    }

    // ---- where the reader is -----------------------------------------------

    // The slot at the top of the viewport.
    #slotAtTop() {
        const top = this.#scroller.scrollTop
        return this.#slots.find(s => s.el.offsetTop + s.el.offsetHeight > top + 1) ?? this.#slots.at(-1)
    }

    #scheduleRelocate(reason) {
        if (this.#navigating || this.#paged || !this.#started) return
        if (this.#frame) return
        this.#frame = requestAnimationFrame(() => {
            this.#frame = 0
            this.#relocate(reason)
        })
    }

    #relocate(reason) {
        const slot = this.#slotAtTop()
        if (!slot) return
        this.#current = slot
        if (!slot.doc) {
            this.#load(slot)?.then(() => this.#scheduleRelocate(reason))
            return
        }
        const top = this.#scroller.scrollTop - slot.el.offsetTop
        const height = slot.el.offsetHeight || 1
        const view = this.#scroller.clientHeight
        const range = visibleRange(slot.doc, top, top + view)
        const fraction = Math.min(1, Math.max(0, top / height))
        this.dispatchEvent(new CustomEvent('relocate', {
            detail: { reason, range, index: slot.index, fraction, size: Math.min(1, view / height) },
        }))
    }

    // ---- moving ------------------------------------------------------------

    async goTo(target) {
        if (this.#paged) return this.#paged.goTo(target)
        const resolved = await target
        if (!resolved || !this.sections[resolved.index]) return
        const slot = this.#slotOf(resolved.index)
        this.#started = true
        this.#navigating++
        try {
            // Laid out again under new settings: every document loaded
            // comes again, the one gone to first.
            if (resolved.reload) for (const s of this.#slots) this.#unload(s, true)
            await this.#load(slot)
            if (!slot.doc) return
            this.#current = slot
            let anchor = resolved.anchor
            if (typeof anchor === 'function') anchor = anchor(slot.doc)
            this.#scrollToAnchor(slot, anchor ?? 0)
            if (resolved.select && anchor instanceof Range) {
                const sel = slot.doc.defaultView.getSelection()
                sel.removeAllRanges()
                sel.addRange(anchor)
            }
        } finally {
            this.#navigating--
        }
        this.#relocate(resolved.select ? 'selection' : 'navigation')
    }

    #scrollToAnchor(slot, anchor) {
        let y = 0
        if (typeof anchor === 'number') {
            y = anchor * Math.max(0, slot.el.offsetHeight - (anchor > 0 ? this.#scroller.clientHeight : 0))
        } else if (anchor?.getBoundingClientRect) {
            const rects = Array.from(anchor.getClientRects?.() ?? [])
            const rect = rects.find(r => r.width > 0 && r.height > 0) ?? anchor.getBoundingClientRect()
            y = rect.top
        }
        this.#scroller.scrollTop = slot.el.offsetTop + Math.max(0, y)
    }

    scrollToAnchor(anchor, select) {
        if (this.#paged) return this.#paged.scrollToAnchor(anchor, select)
        const doc = anchor?.startContainer?.ownerDocument ?? anchor?.ownerDocument
        const slot = this.#slots.find(s => s.doc && s.doc === doc) ?? this.#current
        if (slot) this.#scrollToAnchor(slot, anchor)
    }

    // A screenful less a little, so the last lines read stay in sight.
    #step(distance) {
        return distance ?? Math.max(1, this.#scroller.clientHeight * 0.9)
    }

    async next(distance) {
        if (this.#paged) return this.#paged.next(distance)
        if (!this.#slots.length) return
        // The view starts a book with next(): its first document's top.
        if (!this.#started) return this.goTo({ index: this.#slots[0].index, anchor: 0 })
        this.#scroller.scrollTop += this.#step(distance)
        this.#relocate('page')
    }

    async prev(distance) {
        if (this.#paged) return this.#paged.prev(distance)
        this.#scroller.scrollTop -= this.#step(distance)
        this.#relocate('page')
    }

    get atStart() {
        if (this.#paged) return this.#paged.atStart
        return this.#scroller.scrollTop <= 1
    }

    get atEnd() {
        if (this.#paged) return this.#paged.atEnd
        const s = this.#scroller
        return s.scrollTop + s.clientHeight >= s.scrollHeight - 2
    }

    // The document at the top of the viewport first (the one a location
    // names), then the others loaded around it.
    getContents() {
        if (this.#paged) return this.#paged.getContents()
        const loaded = this.#slots.filter(s => s.doc)
        const first = this.#current?.doc ? this.#current : loaded[0]
        if (!first) return []
        return [first, ...loaded.filter(s => s !== first)]
            .map(s => ({ index: s.index, doc: s.doc, overlayer: s.overlayer }))
    }

    focusView() {
        if (this.#paged) return this.#paged.focusView()
        this.#current?.doc?.defaultView?.focus()
    }

    // ---- pages on request --------------------------------------------------

    #switchFlow() {
        if (this.#continuous) {
            const paged = this.#paged
            if (!paged) return
            const at = this.#pagedAt
            this.#paged = null
            try { paged.destroy() } catch { /* never shown a page */ }
            paged.remove()
            this.#scroller.hidden = false
            if (at) this.goTo({ index: at.index, anchor: at.fraction ?? 0 })
            else this.next()
            return
        }
        if (this.#paged) {
            this.#paged.setAttribute('flow', this.getAttribute('flow'))
            return
        }
        const slot = this.#current ?? this.#slots[0]
        const top = slot ? this.#scroller.scrollTop - slot.el.offsetTop : 0
        const at = slot ? { index: slot.index, fraction: Math.max(0, top / (slot.el.offsetHeight || 1)) } : null
        for (const s of this.#slots) this.#unload(s, true)
        this.#current = null
        this.#scroller.hidden = true
        const paged = document.createElement('foliate-paginator')
        for (const { name, value } of Array.from(this.attributes))
            if (name !== 'class' && name !== 'style' && name !== 'id') paged.setAttribute(name, value)
        for (const type of ['load', 'relocate', 'create-overlayer'])
            paged.addEventListener(type, e => {
                if (paged !== this.#paged) return
                if (type === 'relocate') this.#pagedAt = e.detail
                this.dispatchEvent(new CustomEvent(type, { detail: e.detail }))
            })
        // The paginator's own style sheet rewrites (page breaks as column
        // breaks) are wanted in pages; they need adding only once.
        const transformTarget = this.#transformGiven ? null : this.book.transformTarget
        this.#transformGiven = true
        paged.open({ dir: this.book.dir, sections: this.sections, transformTarget })
        this.#paged = paged
        this.#pagedAt = at
        this.#root.append(paged)
        if (this.#styles != null) paged.setStyles(this.#styles)
        // Before the first page the view starts the paginator itself.
        if (at && this.#started) paged.goTo({ index: at.index, anchor: at.fraction })
    }

    destroy() {
        removeEventListener('keydown', this.#onKey)
        this.#observer.disconnect()
        this.#resize.disconnect()
        if (this.#frame) cancelAnimationFrame(this.#frame)
        if (this.#paged) {
            try { this.#paged.destroy() } catch { /* never shown a page */ }
            this.#paged.remove()
            this.#paged = null
        }
        for (const s of this.#slots) this.#unload(s, true)
        this.#slots = []
        this.#current = null
    }
}

customElements.define('quirelle-scroll', ContinuousScroll)
