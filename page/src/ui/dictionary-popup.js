// SPDX-License-Identifier: MIT
// Looking a word up: the word under the reader's hand (a double-click, a
// selection, or the caret with Ctrl+D, or 辞書 in the context menu) is sent
// with the text around it to the host's dictionary, reached at a path of
// the reader's own origin that only this frame knows (as the voice
// service: the host puts its key on `window` before any script of the page
// runs). The host decides which word it is (MeCab for Japanese, WordNet's
// morphology for English); the answer says where the word stands in the
// text sent, and the pop-up is placed beside it, never over it.
//
// The pop-up is a dialog: it takes the focus, is named by the word found
// and described by its first sense, Tab goes through its entries, and Esc
// gives the focus back to where it was.

import { TEXT } from '../locale/messages.js'

// The text sent: so much before the point (a compound may start there) and
// after it (the longest word MeCab or WordNet may join).
const BEFORE = 16
const AFTER = 40
// Past this the pop-up says the dictionary is loading: the first look-up
// of a run reads the dictionaries.
const LOADING_AFTER_MS = 150
// Between the word and the pop-up.
const GAP = 6
const MARGIN = 4

const SCROLL_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End', ' ']

const BLOCKS = 'p, li, dd, dt, td, th, h1, h2, h3, h4, h5, h6, blockquote, figcaption, pre, div, section, body'

const service = () => {
    const s = globalThis.quirelleDictionary
    return s && typeof s.base === 'string' ? s : null
}

/**
 * The window of `text` (code points) sent for a point at `at`: its start
 * and the point within it. Pure.
 */
export const windowAround = (length, at, before = BEFORE, after = AFTER) => {
    const start = Math.max(0, at - before)
    const end = Math.min(length, at + after)
    return { start, end, at: at - start }
}

/**
 * Where the pop-up goes: beside `word` (its box), on the side the text's
 * lines follow (below in horizontal text, to the left in vertical-rl, to
 * the right in vertical-lr), else on the other side, else wherever there is
 * most room; never over the word. Sizes the pop-up down to the room there
 * is. Pure. Returns { left, top, maxWidth, maxHeight, side }.
 */
export const placeBeside = (word, size, view, { vertical = false, lr = false, rtl = false } = {}) => {
    const room = {
        below: view.height - word.bottom - GAP - MARGIN,
        above: word.top - GAP - MARGIN,
        left: word.left - GAP - MARGIN,
        right: view.width - word.right - GAP - MARGIN,
    }
    const order = vertical
        ? (lr ? ['right', 'left', 'below', 'above'] : ['left', 'right', 'below', 'above'])
        : ['below', 'above', 'right', 'left']
    const fits = side => (side === 'below' || side === 'above') ? room[side] >= size.height : room[side] >= size.width
    const side = order.find(fits) ?? order.reduce((a, b) => {
        const space = s => (s === 'below' || s === 'above') ? room[s] * view.width : room[s] * view.height
        return space(b) > space(a) ? b : a
    })
    const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi))
    if (side === 'below' || side === 'above') {
        const height = Math.min(size.height, Math.max(0, room[side]))
        const width = Math.min(size.width, view.width - 2 * MARGIN)
        const along = rtl ? word.right - width : word.left
        return {
            side, maxWidth: width, maxHeight: height,
            left: clamp(along, MARGIN, view.width - MARGIN - width),
            top: side === 'below' ? word.bottom + GAP : word.top - GAP - height,
        }
    }
    const width = Math.min(size.width, Math.max(0, room[side]))
    const height = Math.min(size.height, view.height - 2 * MARGIN)
    return {
        side, maxWidth: width, maxHeight: height,
        left: side === 'right' ? word.right + GAP : word.left - GAP - width,
        top: clamp(word.top, MARGIN, view.height - MARGIN - height),
    }
}

// The text of `block` as read (ruby as its base: <rt> and <rp> left out),
// with the text nodes it comes from.
const readText = block => {
    const doc = block.ownerDocument
    const walker = doc.createTreeWalker(block, NodeFilter.SHOW_TEXT, {
        acceptNode: n => n.parentElement?.closest('rt, rp') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
    })
    const pieces = []
    let text = ''
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        pieces.push({ node: n, start: text.length })
        text += n.data
    }
    return { text, pieces }
}

// The point (a text node and an offset into it) a selection starts at;
// inside ruby text, the start of its base.
const startPoint = range => {
    let node = range.startContainer
    let offset = range.startOffset
    const inAnnotation = (node.nodeType === 1 ? node : node.parentElement)?.closest?.('rt, rp')
    if (inAnnotation) {
        const ruby = inAnnotation.closest('ruby') ?? inAnnotation
        node = ruby
        offset = 0
    }
    if (node.nodeType !== 3) {
        const doc = node.ownerDocument ?? node
        const walker = doc.createTreeWalker(node, NodeFilter.SHOW_TEXT, {
            acceptNode: n => n.parentElement?.closest('rt, rp') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT,
        })
        const child = node.childNodes[offset]
        if (child) walker.currentNode = child
        const text = child?.nodeType === 3 ? child : walker.nextNode()
        if (!text) return null
        node = text
        offset = 0
    }
    // At the very end of a text node the word is the next one's.
    return { node, offset }
}

// The DOM range of code points [from, from + length) of a read text.
const rangeOf = (doc, pieces, text, from, length) => {
    const units = cps => [...text].slice(0, cps).join('').length
    const a = units(from)
    const b = units(from + length)
    const locate = (unit, end) => {
        for (let i = pieces.length - 1; i >= 0; i--) {
            const p = pieces[i]
            if (unit > p.start || (unit === p.start && !end) || i === 0)
                return { node: p.node, offset: Math.min(unit - p.start, p.node.data.length) }
        }
        return null
    }
    const s = locate(a, false)
    const e = locate(b, true)
    if (!s || !e) return null
    const range = doc.createRange()
    range.setStart(s.node, Math.max(0, s.offset))
    range.setEnd(e.node, Math.max(0, e.offset))
    return range
}

// The word's box in the reader page's coordinates.
const boxInPage = range => {
    const rects = [...range.getClientRects()].filter(r => r.width > 0 || r.height > 0)
    if (!rects.length) rects.push(range.getBoundingClientRect())
    const frame = range.startContainer.ownerDocument?.defaultView?.frameElement
    let dx = 0, dy = 0, scale = 1
    if (frame) {
        const f = frame.getBoundingClientRect()
        scale = frame.offsetWidth ? f.width / frame.offsetWidth : 1
        dx = f.left + frame.clientLeft * scale
        dy = f.top + frame.clientTop * scale
    }
    const left = Math.min(...rects.map(r => r.left)) * scale + dx
    const top = Math.min(...rects.map(r => r.top)) * scale + dy
    const right = Math.max(...rects.map(r => r.right)) * scale + dx
    const bottom = Math.max(...rects.map(r => r.bottom)) * scale + dy
    return { left, top, right, bottom, rects: rects.map(r => ({
        left: r.left * scale + dx, top: r.top * scale + dy, right: r.right * scale + dx, bottom: r.bottom * scale + dy,
    })) }
}

const el = (doc, name, props = {}, ...children) => {
    const e = doc.createElement(name)
    for (const [k, v] of Object.entries(props)) {
        if (k === 'class') e.className = v
        else e.setAttribute(k, v)
    }
    e.append(...children.filter(c => c != null))
    return e
}

export class DictionaryPopup extends EventTarget {
    #root
    #body
    #token = 0
    // Where the focus was, and the selection there: Esc gives both back.
    #return = null
    /** What the last look-up found, and the found word's box in the page. */
    shown = null
    wordBox = null

    constructor(root) {
        super()
        this.#root = root
        this.#body = root.querySelector('#dictionary-body')
        root.querySelector('#dictionary-close').addEventListener('click', () => this.hide({ refocus: true }))
        root.addEventListener('keydown', e => {
            if (e.key === 'Escape') {
                // Let through: Esc also ends caret browsing, in the host and
                // in the reader's input alike.
                this.hide({ refocus: true })
            } else if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) {
                this.#cycle(e)
            } else if (SCROLL_KEYS.includes(e.key) && !e.altKey && !e.ctrlKey && !e.metaKey) {
                // They scroll the pop-up's senses; the page behind stays where
                // the word is.
                e.stopPropagation()
            }
        })
        // A press anywhere else puts it away, as it would any pop-up.
        document.addEventListener('pointerdown', e => {
            if (this.isOpen && !root.contains(e.target)) this.hide()
        }, true)
    }

    get isOpen() {
        return !this.#root.hidden
    }

    contains(node) {
        return this.#root.contains(node)
    }

    // Tab and Shift+Tab go round the entries and the close button.
    #cycle(e) {
        const stops = [...this.#root.querySelectorAll('.dictionary-entry, .dictionary-kanji, #dictionary-close')]
        if (!stops.length) return
        e.preventDefault()
        const here = stops.indexOf(document.activeElement)
        const next = here < 0 ? (e.shiftKey ? stops.length - 1 : 0)
            : (here + (e.shiftKey ? -1 : 1) + stops.length) % stops.length
        stops[next].focus()
    }

    /**
     * Looks up the word at the selection of `doc` (a book's document): its
     * start, or the caret. Returns the promise of the answer shown (null
     * when there was nothing to look up).
     */
    async lookUp(doc) {
        const sel = doc?.getSelection?.()
        if (!sel?.rangeCount) return null
        const range = sel.getRangeAt(0)
        const point = startPoint(range)
        if (!point) return null
        const block = point.node.parentElement?.closest(BLOCKS) ?? doc.body
        const { text, pieces } = readText(block)
        const piece = pieces.find(p => p.node === point.node)
        if (!piece) return null
        let unit = piece.start + point.offset
        // A point after the last character of the block: the character before.
        if (unit >= text.length) unit = text.length - 1
        const chars = [...text]
        const atChar = [...text.slice(0, unit)].length
        // Nothing but white space under the point: nothing to look up.
        if (!chars[atChar] || /\s/.test(chars[atChar])) return null
        const win = windowAround(chars.length, atChar)
        // Control characters reach the host as spaces, as it would make them.
        const sent = chars.slice(win.start, win.end)
            .map(c => (c.codePointAt(0) < 0x20 || (c.codePointAt(0) >= 0x7f && c.codePointAt(0) < 0xa0) ? ' ' : c)).join('')
        const active = doc.activeElement
        this.#return = { doc, active, ranges: [range.cloneRange()] }
        const token = ++this.#token
        const s = service()
        const loading = setTimeout(() => {
            if (token === this.#token) this.#showLoading(doc, range)
        }, LOADING_AFTER_MS)
        let answer
        try {
            if (!s) throw new Error('no dictionary service')
            const params = new URLSearchParams({ text: sent, at: String(win.at) })
            const r = await fetch(`${s.base}look-up?${params}`)
            answer = r.ok ? await r.json() : null
        } catch {
            answer = null
        } finally {
            clearTimeout(loading)
        }
        if (token !== this.#token) return null
        const found = answer
            ? rangeOf(doc, pieces, text, win.start + answer.start, answer.length)
            : null
        this.#present(answer, doc, found ?? range)
        return answer
    }

    #showLoading(doc, range) {
        const d = document
        // Laid out unseen while the host reads its files: the faces an
        // answer is set in (bold Japanese, English glosses) are found now,
        // not on the answer's first frame.
        const warm = el(d, 'div', { class: 'dictionary-warm', 'aria-hidden': 'true' },
            el(d, 'h2', { lang: 'ja' }, '言葉', el(d, 'span', { class: 'dictionary-reading' }, 'ことば')),
            el(d, 'span', { class: 'dictionary-pos' }, 'n'), el(d, 'span', { lang: 'en' }, 'word; speech'),
            el(d, 'span', { class: 'dictionary-credit' }, 'EDRDG'))
        this.#body.replaceChildren(el(d, 'p', { class: 'dictionary-note', role: 'status' }, TEXT.dictionaryLoading), warm)
        this.#root.setAttribute('aria-label', TEXT.dictionary)
        this.#root.hidden = false
        this.#place(doc, range)
    }

    #present(answer, doc, range) {
        const d = document
        const parts = []
        const entries = answer?.entries ?? []
        const kanji = answer?.kanji ?? []
        const lang = answer?.lang === 'en' ? 'en' : 'ja'
        let firstSense = null
        if (answer?.found) parts.push(el(d, 'p', { id: 'dictionary-found', lang }, answer.found))
        entries.forEach((entry, i) => {
            const title = el(d, 'span', { class: 'dictionary-headword', lang }, entry.headword)
            const reading = entry.reading ? el(d, 'span', { class: 'dictionary-reading', lang: 'ja' }, entry.reading) : null
            const senses = el(d, 'ol', { class: 'dictionary-senses' })
            entry.senses.forEach((sense, k) => {
                const gloss = el(d, 'span', { class: 'dictionary-gloss', lang: 'en', id: `dictionary-sense-${i}-${k}` },
                    sense.glosses.join('; '))
                if (!firstSense) firstSense = gloss
                senses.append(el(d, 'li', {}, sense.pos ? el(d, 'span', { class: 'dictionary-pos' }, sense.pos) : null, gloss))
            })
            const head = el(d, 'h2', { class: 'dictionary-head', id: `dictionary-head-${i}` }, title, reading)
            parts.push(el(d, 'section', {
                class: 'dictionary-entry', tabindex: '0',
                'aria-labelledby': `dictionary-head-${i}`, 'aria-describedby': `dictionary-sense-${i}-0`,
            }, head, senses))
        })
        kanji.forEach((k, i) => {
            const rows = el(d, 'dl', {},
                k.on.length ? el(d, 'dt', {}, TEXT.dictionaryOn) : null,
                k.on.length ? el(d, 'dd', { lang: 'ja' }, k.on.join('、')) : null,
                k.kun.length ? el(d, 'dt', {}, TEXT.dictionaryKun) : null,
                k.kun.length ? el(d, 'dd', { lang: 'ja' }, k.kun.join('、')) : null,
                el(d, 'dt', {}, TEXT.dictionaryMeaning),
                el(d, 'dd', { lang: 'en', id: `dictionary-kanji-meaning-${i}` }, k.meanings.join('; ')))
            parts.push(el(d, 'section', {
                class: 'dictionary-kanji', tabindex: '0', 'aria-labelledby': `dictionary-kanji-${i}`,
                'aria-describedby': `dictionary-kanji-meaning-${i}`,
            }, el(d, 'h2', { id: `dictionary-kanji-${i}`, lang: 'ja' }, k.kanji), rows))
        })
        for (const m of answer?.missing ?? []) parts.push(el(d, 'p', { class: 'dictionary-missing' }, m.message))
        if (!answer) parts.push(el(d, 'p', { class: 'dictionary-note' }, TEXT.dictionaryUnavailable))
        else if (!entries.length && !kanji.length && !answer.missing?.length)
            parts.push(el(d, 'p', { class: 'dictionary-note', id: 'dictionary-none' }, TEXT.dictionaryNone(answer.found)))
        const sources = answer?.sources ?? []
        if (sources.length) parts.push(el(d, 'p', { class: 'dictionary-credit' }, TEXT.dictionaryCredit(sources)))
        this.#body.replaceChildren(...parts)
        // Named by the word as the dictionary writes it, described by what
        // it means: what a screen reader says as the dialog takes the focus.
        const first = entries[0]
        const name = first ? `${first.headword}${first.reading ? `（${first.reading}）` : ''}`
            : kanji[0]?.kanji ?? answer?.found ?? TEXT.dictionary
        this.#root.setAttribute('aria-label', `${TEXT.dictionary}：${name}`)
        const described = firstSense ?? this.#body.querySelector('[id^="dictionary-kanji-meaning"], .dictionary-missing, .dictionary-note')
        if (described && !described.id) described.id = 'dictionary-description'
        if (described) this.#root.setAttribute('aria-describedby', described.id)
        else this.#root.removeAttribute('aria-describedby')
        this.#root.hidden = false
        this.shown = {
            found: answer?.found ?? '', headword: first?.headword ?? '', reading: first?.reading ?? '',
            firstSense: firstSense?.textContent ?? '', kanji: kanji[0] ?? null,
            missing: (answer?.missing ?? []).map(m => m.message),
        }
        this.#place(doc, range)
        this.#root.focus({ preventScroll: true })
        this.dispatchEvent(new CustomEvent('shown', { detail: this.shown }))
    }

    #place(doc, range) {
        const root = this.#root
        const word = boxInPage(range)
        const style = doc.defaultView.getComputedStyle(range.startContainer.parentElement ?? doc.body)
        const mode = style.writingMode
        root.style.maxWidth = ''
        root.style.maxHeight = ''
        root.style.left = '0px'
        root.style.top = '0px'
        const size = { width: root.offsetWidth, height: root.offsetHeight }
        const view = { width: window.innerWidth, height: window.innerHeight }
        const at = placeBeside(word, size, view,
            { vertical: /^vertical/.test(mode), lr: mode === 'vertical-lr', rtl: style.direction === 'rtl' })
        root.style.maxWidth = `${Math.floor(at.maxWidth)}px`
        root.style.maxHeight = `${Math.floor(at.maxHeight)}px`
        root.style.left = `${Math.round(at.left)}px`
        root.style.top = `${Math.round(at.top)}px`
        root.dataset.side = at.side
        this.wordBox = word
    }

    /** Hides the pop-up; `refocus`: the focus (and the selection) go back
     * to where they were in the book. */
    hide({ refocus = false } = {}) {
        ++this.#token
        if (this.#root.hidden) return
        const back = this.#return
        this.#return = null
        const hadFocus = this.#root.contains(document.activeElement)
        this.#root.hidden = true
        this.#body.replaceChildren()
        if (!refocus || !back || !(hadFocus || document.activeElement === document.body)) return
        try {
            const { doc, active, ranges } = back
            doc.defaultView.focus()
            if (active && active !== doc.body && active.isConnected) active.focus({ preventScroll: true })
            const sel = doc.getSelection()
            sel.removeAllRanges()
            for (const r of ranges) sel.addRange(r)
        } catch { /* a document already gone */ }
    }
}
