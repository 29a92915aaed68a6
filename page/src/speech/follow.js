// SPDX-License-Identifier: MIT
// The text being read, followed on screen: the sentence (or fragment) is
// marked, and the word within it when the voice says where it is; pages
// turn so the mark stays on screen, and reading goes on into the next
// section through the view, as any other jump does.
//
// Marks are drawn in foliate-js's overlayer, as the search's are: boxes from
// the text's client rectangles, which hold in every writing mode and are
// drawn again when the section is laid out anew.
//
// The reader may turn pages while listening. Reading then goes on where it
// is and the pages stay where the reader put them; following resumes once
// the text being read is on screen again, or when the reader asks for a
// place (play, next, previous).

import { pageRects, firstLineBox } from '../places/frame-geometry.js'
import { boxes } from '../search/search-marks.js'

// Keys under the search's prefix: a click on them is no annotation's.
const KEY = 'foliate-search:quirelle-speech-'

// The mark's colours, by name. Each is a translucent fill, so the text
// stays legible under it on every theme (text over the fill keeps 4.5:1),
// and an outline that stands out from the page (3:1 against the theme's
// background), in hues apart from the search's yellow and orange. Blue is
// the default. Themes as reader.css names them; a theme not listed takes
// the light one's.
export const MARK_COLOURS = Object.freeze({
    blue: {
        light: { fill: '#3c8cff', opacity: 0.22, stroke: '#1a5fd0' },
        sepia: { fill: '#3c8cff', opacity: 0.22, stroke: '#1a4fb0' },
        dark: { fill: '#3c8cff', opacity: 0.22, stroke: '#8ab4f8' },
        contrast: { fill: '#3c8cff', opacity: 0.22, stroke: '#0000cc' },
    },
    green: {
        light: { fill: '#2ea84a', opacity: 0.25, stroke: '#1b7a33' },
        sepia: { fill: '#2ea84a', opacity: 0.25, stroke: '#176a2c' },
        dark: { fill: '#2ea84a', opacity: 0.3, stroke: '#6fd08a' },
        contrast: { fill: '#2ea84a', opacity: 0.25, stroke: '#005a1c' },
    },
    pink: {
        light: { fill: '#e0409a', opacity: 0.2, stroke: '#b01f74' },
        sepia: { fill: '#e0409a', opacity: 0.2, stroke: '#9c1a66' },
        dark: { fill: '#e0409a', opacity: 0.3, stroke: '#f38cc6' },
        contrast: { fill: '#e0409a', opacity: 0.2, stroke: '#8a0050' },
    },
    grey: {
        light: { fill: '#808080', opacity: 0.28, stroke: '#595959' },
        sepia: { fill: '#7a6850', opacity: 0.22, stroke: '#5a4a36' },
        dark: { fill: '#a0a0a0', opacity: 0.3, stroke: '#b8b8b8' },
        contrast: { fill: '#808080', opacity: 0.28, stroke: '#000000' },
    },
})
export const DEFAULT_MARK_COLOUR = 'blue'

const markStyle = (name, theme) => {
    const colour = MARK_COLOURS[name] ?? MARK_COLOURS[DEFAULT_MARK_COLOUR]
    const c = colour[theme] ?? colour.light
    return {
        sentence: boxes({ fill: c.fill, opacity: c.opacity, stroke: c.stroke, strokeWidth: 1, data: 'data-quirelle-speech' }),
        // The word said within it: the same hue, denser.
        word: boxes({ fill: c.fill, opacity: Math.min(0.45, c.opacity + 0.13), stroke: c.stroke, strokeWidth: 1.5,
            data: 'data-quirelle-speech' }),
    }
}

const currentTheme = () => document.documentElement.dataset.theme || 'light'

// The share of a box that must lie inside the viewer for it to count as
// on screen.
const ON_SCREEN = 0.5

export class Follower extends EventTarget {
    #session
    #viewer
    #mark = null
    #word = null
    #following = true
    #turning = 0
    #colour
    #renderer
    // The marked section was loaded again (a change of setting): the
    // renderer's move back to the reader's place is not the reader's.
    #reloading = false

    /** Follows in `session`'s view, shown inside `viewer`, marking in
     * `colour` (a name of MARK_COLOURS). */
    constructor(session, viewer, colour = DEFAULT_MARK_COLOUR) {
        super()
        this.#session = session
        this.#viewer = viewer
        this.#colour = colour
        // The renderer's own event says why the page moved.
        this.#renderer = session.view?.renderer ?? null
        this.#renderer?.addEventListener('relocate', this.#onRelocate)
        session.view?.addEventListener('load', this.#onLoad)
    }

    /** Marks in `colour` from now on. */
    set colour(colour) {
        this.#colour = colour
        this.#draw()
    }

    get following() {
        return this.#following
    }

    /** Follows again from the next mark on (the reader asked for a place). */
    resume() {
        this.#following = true
    }

    /** The documents on screen: [{index, doc, overlayer}]. */
    contents() {
        try {
            return this.#session.view?.renderer?.getContents?.() ?? []
        } catch {
            return []
        }
    }

    /** The document of section `index` if it is loaded. */
    docOf(index) {
        return this.contents().find(c => c.index === index && c.doc)?.doc ?? null
    }

    /** The section on screen first. */
    get sectionIndex() {
        return this.contents()[0]?.index ?? null
    }

    /** Marks `target` (a Range or an Element) of section `index` and keeps
     * it on screen while following. */
    async show(index, target) {
        this.#word = null
        this.#mark = target ? { index, target } : null
        this.#draw()
        // A mark in a document no longer shown (a setting changed and the
        // section was loaded again) is not turned to: the narrator marks
        // its sentence again in the new one.
        if (target && this.#following && connected(target) && !this.#onScreen(target)) await this.#turnTo(target)
    }

    /** Marks a word (a Range within the marked sentence). */
    async word(index, range) {
        if (!this.#mark || this.#mark.index !== index) return
        this.#word = range
        this.#draw()
        if (range && this.#following && !this.#onScreen(range)) await this.#turnTo(range)
    }

    clear() {
        this.#mark = null
        this.#word = null
        this.#draw()
    }

    /** Goes to section `index` through the view and resolves to its
     * document once it is shown (null if it cannot be). */
    async load(index) {
        const have = this.docOf(index)
        if (have) return have
        this.#turning++
        try {
            await this.#session.view.goTo(index)
        } catch {
            return null
        } finally {
            this.#turning--
        }
        this.#following = true
        return this.docOf(index)
    }

    /** Stops following: marks gone, listeners off. */
    detach() {
        this.clear()
        this.#renderer?.removeEventListener('relocate', this.#onRelocate)
        this.#session.view?.removeEventListener('load', this.#onLoad)
    }

    async #turnTo(target) {
        const renderer = this.#session.view?.renderer
        if (!renderer?.scrollToAnchor) return
        this.#turning++
        try {
            await renderer.scrollToAnchor(target)
        } catch { /* a section already gone */ } finally {
            this.#turning--
        }
    }

    #onScreen(target) {
        let rects
        try {
            rects = pageRects(target)
        } catch {
            return false
        }
        const first = firstLineBox(rects)
        if (!first) return false
        const v = this.#viewer.getBoundingClientRect()
        const w = Math.min(first.right, v.right) - Math.max(first.left, v.left)
        const h = Math.min(first.bottom, v.bottom) - Math.max(first.top, v.top)
        return w > 0 && h > 0 && w * h >= ON_SCREEN * (first.right - first.left) * (first.bottom - first.top)
    }

    // A page turn that is not ours: the reader went elsewhere (and reading
    // no longer drags the pages along) or came back to what is being read.
    // Not the reader's: a layout putting the page back where it was (a
    // change of size or of setting), and any move while the marked text is
    // in a document no longer shown; following then carries on, and turns
    // to the mark if the new layout put it on another page.
    #onRelocate = e => {
        if (this.#turning || !this.#mark) return
        const reason = e?.detail?.reason
        const laidOut = reason === 'anchor' || (this.#reloading && reason === 'navigation')
        if (laidOut) this.#reloading = false
        if (!connected(this.#mark.target)) return
        if (laidOut) {
            this.#draw()
            if (this.#following && !this.#onScreen(this.#mark.target)) this.#turnTo(this.#mark.target)
            return
        }
        const was = this.#following
        this.#following = this.#onScreen(this.#mark.target)
        if (was !== this.#following) this.dispatchEvent(new CustomEvent('following', { detail: this.#following }))
        this.#draw()
    }

    #onLoad = e => {
        const { index, doc } = e?.detail ?? {}
        const target = this.#mark?.target
        if (this.#mark && index === this.#mark.index && doc !== (target?.startContainer ?? target)?.ownerDocument)
            this.#reloading = true
        queueMicrotask(() => this.#draw())
    }

    #draw() {
        for (const { index, overlayer } of this.contents()) {
            if (!overlayer) continue
            overlayer.remove(KEY + 'sentence')
            overlayer.remove(KEY + 'word')
            const mark = this.#mark
            if (!mark || mark.index !== index) continue
            const { sentence, word } = markStyle(this.#colour, currentTheme())
            try {
                const range = mark.target.startContainer ? mark.target : rangeAround(mark.target)
                overlayer.add(KEY + 'sentence', range, sentence)
                if (this.#word) overlayer.add(KEY + 'word', this.#word, word)
            } catch { /* a range its document no longer holds */ }
        }
    }
}

const connected = target => {
    try {
        return !!(target.startContainer ?? target).isConnected
    } catch {
        return false
    }
}

const rangeAround = el => {
    const range = el.ownerDocument.createRange()
    range.selectNodeContents(el)
    return range
}
