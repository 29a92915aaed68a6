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

// Translucent, so the text stays legible under them on every theme; a hue
// of their own, apart from the search's yellow and orange.
const SENTENCE = boxes({ fill: '#3c8cff', opacity: 0.22, data: 'data-quirelle-speech' })
const WORD = boxes({ fill: '#1a5fd0', opacity: 0.35, stroke: '#1a4fb0', strokeWidth: 1.5, data: 'data-quirelle-speech' })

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

    /** Follows in `session`'s view, shown inside `viewer`. */
    constructor(session, viewer) {
        super()
        this.#session = session
        this.#viewer = viewer
        session.view?.addEventListener('relocate', this.#onRelocate)
        session.view?.addEventListener('load', this.#onLoad)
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
        if (target && this.#following && !this.#onScreen(target)) await this.#turnTo(target)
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
        this.#session.view?.removeEventListener('relocate', this.#onRelocate)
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
    #onRelocate = () => {
        if (this.#turning || !this.#mark) return
        let connected = false
        try {
            connected = (this.#mark.target.startContainer ?? this.#mark.target).isConnected
        } catch { /* gone */ }
        const was = this.#following
        this.#following = connected && this.#onScreen(this.#mark.target)
        if (was !== this.#following) this.dispatchEvent(new CustomEvent('following', { detail: this.#following }))
        this.#draw()
    }

    #onLoad = () => queueMicrotask(() => this.#draw())

    #draw() {
        for (const { index, overlayer } of this.contents()) {
            if (!overlayer) continue
            overlayer.remove(KEY + 'sentence')
            overlayer.remove(KEY + 'word')
            const mark = this.#mark
            if (!mark || mark.index !== index) continue
            try {
                const range = mark.target.startContainer ? mark.target : rangeAround(mark.target)
                overlayer.add(KEY + 'sentence', range, SENTENCE)
                if (this.#word) overlayer.add(KEY + 'word', this.#word, WORD)
            } catch { /* a range its document no longer holds */ }
        }
    }
}

const rangeAround = el => {
    const range = el.ownerDocument.createRange()
    range.selectNodeContents(el)
    return range
}
