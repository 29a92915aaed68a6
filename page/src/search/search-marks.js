// SPDX-License-Identifier: MIT
// The matches of a search, drawn over the text of the documents on screen
// in foliate-js's overlayer (an SVG laid over each book frame, which redraws
// its marks when the frame is laid out anew). Every match gets a light
// mark; the current one a stronger mark with an outline, drawn last so it
// stays on top.
//
// The matches are found again in each document as it comes on screen, with
// the same walk the search made, so the marks cover exactly the characters
// matched whatever the document's markup; a match is known by its section
// and its place among that section's matches. Only the matches on the
// screen and a few either side are drawn (each costs the engine a
// measure of its text), again as the pages turn.

import { findInDocument } from './book-search.js'

// Marks under this prefix are the view's search marks: a click on one is
// not reported as a click on an annotation.
const KEY = 'foliate-search:quirelle-'
const SVG = 'http://www.w3.org/2000/svg'
// Drawn either side of the screen, for the page turned to next.
const AROUND = 40
// At most, where the screen's extent is not known.
const MOST_UNPLACED = 300

/** A maker of the overlayer's drawing for marked text: a rounded box over
 * each of a range's rects. `data` names an attribute put on the group. */
export const boxes = ({ fill, opacity, stroke, strokeWidth = 2, data }) => rects => {
    const g = document.createElementNS(SVG, 'g')
    for (const { left, top, width, height } of rects) {
        if (!(width > 0 && height > 0)) continue
        const el = document.createElementNS(SVG, 'rect')
        el.setAttribute('x', left - 1)
        el.setAttribute('y', top)
        el.setAttribute('width', width + 2)
        el.setAttribute('height', height)
        el.setAttribute('rx', 2)
        el.setAttribute('fill', fill)
        el.setAttribute('fill-opacity', opacity)
        if (stroke) {
            el.setAttribute('stroke', stroke)
            el.setAttribute('stroke-width', strokeWidth)
        }
        g.append(el)
    }
    if (data) g.setAttribute(data, '')
    return g
}

// Translucent, so the text stays legible under them on every theme.
const MATCH = boxes({ fill: '#ffd200', opacity: 0.4 })
const CURRENT = boxes({ fill: '#ff7800', opacity: 0.5, stroke: '#d94800' })

export class SearchMarks {
    #session = null
    #query = ''
    #current = null
    #shown = false
    // Bumped whenever what is to be drawn changes; each overlayer remembers
    // the version it shows, so a page turn redraws only new documents.
    #version = 0
    #drawn = new WeakMap()
    #found = new WeakMap()

    /** Follows `session`'s view (null: none). */
    bind(session) {
        this.#session?.view?.removeEventListener('relocate', this.#onRelocate)
        this.#session = session
        this.#shown = false
        this.#query = ''
        this.#current = null
        session?.view?.addEventListener('relocate', this.#onRelocate)
    }

    /** Marks the matches of `query`; `current` ({index, ordinal}) stands out. */
    show(query, current = null) {
        this.#query = query
        this.#current = current
        this.#shown = !!query
        this.#version++
        this.#draw()
    }

    hide() {
        if (!this.#shown) return
        this.#shown = false
        this.#version++
        this.#draw()
    }

    /** The range of the match {index, ordinal} in its document, when that
     * section is on screen. */
    range({ index, ordinal }) {
        const c = this.#contents().find(c => c.index === index && c.doc)
        return c ? this.#ranges(c.doc)[ordinal] ?? null : null
    }

    #onRelocate = () => this.#draw()

    #contents() {
        try {
            return this.#session?.view?.renderer?.getContents?.() ?? []
        } catch {
            return []
        }
    }

    /** How many of section `index`'s matches on screen start before
     * `range` (the page's place); 0 when the section is not on screen. */
    ordinalAt(index, range) {
        const c = this.#contents().find(c => c.index === index && c.doc)
        if (!c || !range || range.startContainer?.getRootNode?.() !== c.doc) return 0
        return firstFrom(this.#ranges(c.doc), range, 0)
    }

    #ranges(doc) {
        const query = this.#query
        const found = this.#found.get(doc)
        if (found?.query === query) return found.ranges
        const ranges = query ? findInDocument(doc, query) : []
        this.#found.set(doc, { query, ranges })
        return ranges
    }

    // The matches of `ranges` to draw: those on the screen, whose extent in
    // its document is `visible`, and a few either side.
    #window(ranges, doc) {
        const visible = this.#session?.view?.lastLocation?.range
        if (!visible || visible.startContainer?.getRootNode?.() !== doc)
            return [0, Math.min(ranges.length, MOST_UNPLACED)]
        const lo = firstFrom(ranges, visible, 0)
        const hi = firstFrom(ranges, visible, 1)
        return [Math.max(0, lo - AROUND), Math.min(ranges.length, hi + AROUND)]
    }

    #draw() {
        for (const { index, doc, overlayer } of this.#contents()) {
            if (!doc || !overlayer) continue
            const drawn = this.#drawn.get(overlayer)
            const ranges = this.#shown ? this.#ranges(doc) : []
            const [lo, hi] = this.#shown ? this.#window(ranges, doc) : [0, 0]
            if (drawn?.version === this.#version && drawn.lo === lo && drawn.hi === hi) continue
            for (const key of drawn?.keys ?? []) overlayer.remove(key)
            const keys = []
            if (this.#shown) {
                const current = this.#current?.index === index ? this.#current.ordinal : -1
                const add = (i, draw) => {
                    const key = KEY + i
                    try {
                        overlayer.add(key, ranges[i], draw)
                        keys.push(key)
                    } catch { /* a range its document no longer holds */ }
                }
                for (let i = lo; i < hi; i++) if (i !== current) add(i, MATCH)
                if (ranges[current]) add(current, CURRENT)
            }
            this.#drawn.set(overlayer, { version: this.#version, keys, lo, hi })
        }
    }
}

// The first of `ranges` (in document order) that starts within `range`
// (`side` 0) or after it (1).
const firstFrom = (ranges, range, side) => {
    let lo = 0
    let hi = ranges.length
    while (lo < hi) {
        const mid = (lo + hi) >> 1
        let at
        try {
            at = range.comparePoint(ranges[mid].startContainer, ranges[mid].startOffset)
        } catch {
            return lo
        }
        if (at < side) lo = mid + 1
        else hi = mid
    }
    return lo
}
