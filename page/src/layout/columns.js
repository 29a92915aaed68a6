// SPDX-License-Identifier: MIT
// How many columns a reflowable page has and how long its lines may grow.
// A line reads well from about 45 to about 75 characters: two columns only
// while each keeps at least the shorter measure, and one column never runs
// past the longer one; the rest of the width is margin, on both sides. What
// a character measures depends on the book's font and the reader's size, so
// it is measured in the document itself, and decided again whenever either
// or the window changes.
//
// The paginator lays a section out from three attributes: `gap` (a percentage
// of its width, outside the columns and between them), `max-inline-size` (the
// width one column's share may take, gap included) and `max-column-count`.
// Vertical text reads down its columns: the line is the column's height, and
// the paginator stacks columns only in a portrait window; the same measures
// apply along that axis.

export const SHORTEST_LINE = 45
export const LONGEST_LINE = 75
// Lines break between words: a full line holds on average half a word less
// than its width would, which the shortest line makes room for.
const WRAP_LOSS = 3

// The paginator's margin above and below the text, which in vertical text
// also parts the columns.
export const PAGE_MARGIN = 44

// Lowercase text of roughly English letter frequencies, spaces included: its
// mean advance stands for a character of running Latin text.
const LATIN_SAMPLE = 'the quick brown fox jumps over the lazy dog while a bright sun rises'
const CJK_SAMPLE = '永'
const CJK = /[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/gu

/** The choice the settings hold: 'auto', 1 or 2. */
export const columnChoice = value => value === 1 || value === 2 ? value : 'auto'

/**
 * Column count and `max-inline-size` for a page `width` × `height` pixels
 * whose text has characters `charWidth` pixels wide on average. `gap` is the
 * page gap as a fraction of the width; `choice` is 'auto', 1 or 2.
 * Returns { columns, maxInlineSize, line }: `line` is the line length in
 * pixels the paginator will lay out.
 */
export const columnLayout = ({ width, height, gap = 0.06, charWidth, choice = 'auto', vertical = false,
    scrolled = false, margin = PAGE_MARGIN }) => {
    const longest = LONGEST_LINE * charWidth
    const shortest = (SHORTEST_LINE + WRAP_LOSS) * charWidth
    if (scrolled) {
        const line = Math.min(longest, width * (1 - 2 * gap / (1 - gap)))
        return { columns: 1, maxInlineSize: Math.round(longest), line }
    }
    if (vertical) {
        // Columns stack from top to bottom, parted by the page margin.
        const room = height - 2 * margin
        const lineOf = n => room / n - margin
        const portrait = height > width
        const columns = !portrait ? 1
            : choice === 'auto' ? (lineOf(2) >= shortest ? 2 : 1) : choice
        const maxInlineSize = Math.max(longest + margin, 1)
        return { columns, maxInlineSize: Math.round(maxInlineSize),
            line: Math.min(longest, lineOf(columns)) }
    }
    // The paginator widens the gap between columns so that it matches the
    // space outside them: gap × width in all.
    const room = width * (1 - gap)
    const lineOf = n => room / n - gap * width
    const portrait = height > width
    const columns = portrait ? 1
        : choice === 'auto' ? (lineOf(2) >= shortest ? 2 : 1) : choice
    // With n columns filling n × max-inline-size, each line is
    // max-inline-size × (1 − n·g/(1−g)); that is held to the longest line.
    const share = 1 - columns * gap / (1 - gap)
    let maxInlineSize = share > 0 ? longest / share : room
    // The paginator shows as many columns as the width holds shares:
    // two columns need a share narrower than the room.
    if (columns === 2) maxInlineSize = Math.min(maxInlineSize, room - 1)
    maxInlineSize = Math.max(1, Math.floor(maxInlineSize))
    const used = Math.min(room, maxInlineSize * columns)
    return { columns, maxInlineSize, line: used / columns - gap / (1 - gap) * used }
}

/** Whether most of `text` is Chinese, Japanese or Korean characters. */
export const mostlyCJK = text => {
    const letters = text.replace(/[\s\p{P}\p{N}]/gu, '')
    if (!letters) return false
    return (letters.match(CJK)?.length ?? 0) * 2 > letters.length
}

// The element whose font stands for the body text: the first paragraph
// with words in it, else the body.
const bodyTextElement = doc => {
    for (const p of doc.body?.querySelectorAll('p') ?? [])
        if (p.textContent.trim().length > 20) return p
    return doc.body ?? doc.documentElement
}

/** The mean advance, in CSS pixels, of one character of the body text of
 * `doc` in its own font and size. A CJK character counts as one. `cjk`
 * says whether the book's text is Chinese, Japanese or Korean, as its
 * language declares; undefined leaves it to the document's own text. */
export const measureCharWidth = (doc, cjk) => {
    const el = bodyTextElement(doc)
    if (!el) return 0
    const style = doc.defaultView.getComputedStyle(el)
    const size = parseFloat(style.fontSize) || 16
    const canvas = doc.createElementNS('http://www.w3.org/1999/xhtml', 'canvas')
    const ctx = canvas.getContext?.('2d')
    cjk ??= mostlyCJK((doc.body?.textContent ?? '').slice(0, 4000))
    if (!ctx) return cjk ? size : size / 2
    ctx.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
    const sample = cjk ? CJK_SAMPLE : LATIN_SAMPLE
    const width = ctx.measureText(sample).width / sample.length
    return width > 0 ? width : (cjk ? size : size / 2)
}

// A renderer not laid out yet will fill the nearest box around it that is.
const boxOf = el => {
    for (let e = el; e; e = e.parentElement ?? e.getRootNode?.().host) {
        const { width, height } = e.getBoundingClientRect()
        if (width && height) return { width, height }
    }
    return { width: 0, height: 0 }
}

/**
 * Keeps a renderer's column attributes in step with the document on screen,
 * the reader's choice and the renderer's size.
 */
export class ColumnFitter {
    #renderer = null
    #doc = null
    #choice = 'auto'
    #gap = 0.06
    #charWidth = 8
    #vertical = false
    #cjk

    /** Before the first document, and at every change of the reader's
     * settings: attributes from the last measure. */
    configure(renderer, settings) {
        if (renderer !== this.#renderer) {
            this.#renderer = renderer
            this.#doc = null
        }
        this.#take(settings)
    }

    /** A document was loaded into the renderer. `cjk` is whether the book
     * is in Chinese, Japanese or Korean by its declared language (else
     * undefined): every section of such a book is measured as CJK text, so
     * that a section of Latin tables gets the columns of the rest. */
    load(renderer, doc, settings, { vertical = false, cjk } = {}) {
        if (renderer !== this.#renderer) this.configure(renderer, settings)
        this.#doc = doc
        this.#vertical = vertical
        this.#cjk = cjk
        this.#take(settings)
        this.#measure()
        // Web fonts of the book may arrive later and be wider or narrower.
        doc.fonts?.ready?.then(() => {
            if (doc === this.#doc && this.#measure()) this.fit()
        })
    }

    #take(settings) {
        this.#choice = columnChoice(settings.columns)
        this.#gap = (Number(settings.margin) || 0) / 100
        this.fit()
    }

    // Whether the measure changed.
    #measure() {
        const doc = this.#doc
        if (!doc?.defaultView) return false
        let width = 0
        try { width = measureCharWidth(doc, this.#cjk) } catch { /* a document gone */ }
        if (!(width > 0) || Math.abs(width - this.#charWidth) < 0.01) return false
        this.#charWidth = width
        this.fit()
        return true
    }

    /** Sets the attributes for the renderer's size now. */
    fit() {
        const r = this.#renderer
        if (!r?.isConnected) return
        const { width, height } = boxOf(r)
        if (!width || !height) return
        const layout = columnLayout({
            width, height, gap: this.#gap, charWidth: this.#charWidth, choice: this.#choice,
            vertical: this.#vertical, scrolled: r.getAttribute('flow') === 'scrolled',
        })
        // Each change makes the paginator lay the section out again.
        const set = (name, value) => {
            if (r.getAttribute(name) !== value) r.setAttribute(name, value)
        }
        set('max-column-count', String(layout.columns))
        set('max-inline-size', `${layout.maxInlineSize}px`)
    }
}
