// SPDX-License-Identifier: MIT
// The search panel: its field, the progress of a search, the matches in
// reading order grouped under their chapters, and the way from one match
// to the next. A newer search, or a new book, abandons the one under way.
//
// Enter in the field searches, and once the results are there goes on to
// the next match (Shift+Enter: the one before); the reader's F3 comes here
// through step(). The first step of a search starts from the page on
// screen; stepping past the last match goes round to the first, and the
// other way, with a notice that says so. The matches on screen are marked,
// and the panel keeps off the current one: it moves to the other side of
// the window, or narrows, rather than cover it. With no book open, the
// panel says so rather than stay blank.
//
// The results are one stop in the Tab order: ↑ ↓ Home End move between
// them, ↓ from the field goes to the current one (else the first) and ↑
// from the first back to the field. A search may find a hundred thousand
// matches: the list holds only a window of them as elements, grown as the
// reader scrolls or walks past either end and moved at once by Home, End
// and the steps of F3; each row says its place among all the results.
// Closing the panel, a new search or another book drops a search under
// way at once.
//
// Events: 'query' {query} when a search is asked for; 'go' {target, chosen}
// when a match is to be shown (chosen: picked from the results, so the
// focus goes to it), where the handler puts the promise of the jump in
// detail.going.

import { Panel } from '../ui/panel.js'
import { BookSearch } from './book-search.js'
import { SearchMarks } from './search-marks.js'
import { pageRects } from '../places/frame-geometry.js'
import { TEXT } from '../locale/messages.js'

const NOTICE_MS = 2500
// The panel narrows to the room beside a match, but not below this.
const NARROWEST = 180
const SPACING = 8

// Rows made at a time, and at most kept, in the list of results.
const PAGE = 100
const MOST_ROWS = 600
// Rows are added when the list is scrolled this close to either end.
const NEAR_PX = 400

const intersects = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom

export class SearchPanel extends Panel {
    #input
    #status
    #list
    #notice
    #noticeTimer = 0
    #session = null
    #marks = new SearchMarks()
    #token = 0
    #query = ''
    #engine = null
    #results = []
    // The rows made, by result; the window of results they show: [lo, hi).
    #rows = new Map()
    #lo = 0
    #hi = 0
    #done = false
    #current = -1
    // The direction of the first step to take once a search asked for
    // with Enter or F3 has results: 1, -1, or 0 for none.
    #intent = 0
    #moves = 0

    #announce

    /** `announce(text)` says a text to a screen reader (the count, a notice). */
    constructor(root, notice = null, { announce = () => {} } = {}) {
        super(root)
        this.#announce = announce
        this.#input = root.querySelector('#search-input')
        this.#status = root.querySelector('#search-status')
        this.#list = root.querySelector('#search-results')
        this.#notice = notice
        root.querySelector('#search-form').addEventListener('submit', e => {
            e.preventDefault()
            this.#enter(1)
        })
        this.#input.addEventListener('keydown', e => {
            // Enter that ends an input method's composition is not a search.
            if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return
            if (e.ctrlKey || e.altKey || e.metaKey) return
            e.preventDefault()
            this.#enter(e.shiftKey ? -1 : 1)
        })
        // The field cleared: the marks go with it. The clear button is for
        // the pointer (the keys clear a field as always), so no Tab stop.
        const clear = root.querySelector('#search-clear')
        this.#input.addEventListener('input', () => {
            if (clear) clear.hidden = !this.#input.value
            if (!this.#input.value.trim()) this.cancel(true)
        })
        clear?.addEventListener('mousedown', e => e.preventDefault())
        clear?.addEventListener('click', () => {
            this.#input.value = ''
            this.#input.dispatchEvent(new Event('input'))
            this.#input.focus()
        })
        this.#input.addEventListener('keydown', e => {
            if (e.key !== 'ArrowDown' || e.isComposing || e.ctrlKey || e.altKey || e.metaKey) return
            if (!this.#results.length) return
            e.preventDefault()
            this.#focusResult(this.#current >= 0 ? this.#current : 0)
        })
        this.#list.addEventListener('keydown', this.#onResultKey)
        this.#list.addEventListener('scroll', () => this.#fill(), { passive: true })
    }

    #onResultKey = e => {
        if (e.ctrlKey || e.altKey || e.metaKey) return
        const at = this.#resultOf(e.target)
        if (at < 0) return
        const n = this.#results.length
        const moves = { ArrowDown: Math.min(at + 1, n - 1), ArrowUp: at - 1, Home: 0, End: n - 1 }
        if (!Object.hasOwn(moves, e.key)) return
        e.preventDefault()
        const to = moves[e.key]
        if (to < 0) this.#input.focus()
        else this.#focusResult(to)
    }

    // The result a row's link shows; -1 for anything else.
    #resultOf(el) {
        const i = el?.parentElement?.localName === 'li' ? Number(el.dataset.result) : NaN
        return Number.isInteger(i) && this.#rows.get(i)?.firstChild === el ? i : -1
    }

    // The results' one Tab stop moves with the focus (roving tabindex).
    #focusResult(i) {
        const link = this.#reveal(i)
        if (!link) return
        for (const li of this.#rows.values()) li.firstChild.tabIndex = -1
        link.tabIndex = 0
        link.focus()
        link.scrollIntoView({ block: 'nearest' })
        this.#fill()
    }

    /** The boxes in the window a hint must leave clear: the count and
     * notices of the search, and the current match on screen with the
     * words around it (a few on each side, and the lines above and below). */
    keepClear() {
        if (!this.isOpen) return []
        const boxes = [this.#status, this.#notice].filter(el => el && !el.hidden && el.textContent)
            .map(el => el.getBoundingClientRect())
        const r = this.#results[this.#current]
        const range = r && this.#query ? this.#marks.range(r) : null
        if (!range) return boxes
        return [...boxes, ...pageRects(range).map(m => {
            // A line of vertical text runs down: its words are above and below.
            const width = m.right - m.left
            const height = m.bottom - m.top
            const line = Math.min(width, height)
            const [dx, dy] = height > width ? [line, 6 * line] : [6 * line, line]
            return { left: m.left - dx, right: m.right + dx, top: m.top - dy, bottom: m.bottom + dy }
        })]
    }

    /** The matches of the last search (all of them once it has run to its end). */
    get results() {
        return this.#done ? this.#results : []
    }

    /** Takes `session`'s book (null: none); the old search is dropped. */
    bind(session) {
        this.cancel(true)
        this.#session = session
        this.#marks.bind(session)
        this.#engine?.close()
        this.#engine = null
        if (!session) this.#status.textContent = TEXT.noBookSearch
    }

    /**
     * Lists every match of `query` in `session`'s book; resolves to the list.
     * `isCurrent` says whether the session is still the one on screen.
     */
    async run(session, query, isCurrent = () => true) {
        const token = ++this.#token
        const intent = this.#intent
        this.#intent = 0
        this.#clear()
        query = (query ?? '').trim()
        if (session !== this.#session) {
            this.#session = session
            this.#marks.bind(session)
            this.#engine?.close()
            this.#engine = null
        }
        if (!session || !query) {
            this.#status.textContent = !session ? TEXT.noBookSearch : query ? '' : TEXT.searchEmpty
            return []
        }
        this.#query = query
        this.#status.textContent = TEXT.searching
        this.#marks.show(query)
        const results = this.#results
        const from = intent ? this.#position() : null
        let waiting = intent
        this.#ensureEngine()
        for await (const r of this.#engine.search(query, {
            isCancelled: () => token !== this.#token || !isCurrent(),
        })) {
            if (token !== this.#token) return results
            if (r.progress != null) {
                this.#showProgress(r.progress)
                continue
            }
            const first = results.length
            for (const found of r.results) results.push(found)
            // For the search benchmark (tests/page/bench_search.py).
            if (!first) performance.mark('quirelle:search-first')
            this.#fill()
            // Forward from the page on screen: the first match there or
            // after it need not wait for the rest of the book.
            if (waiting === 1) {
                for (let at = first; at < results.length; at++) {
                    if (!this.#atOrAfter(results[at], from)) continue
                    waiting = 0
                    this.#goTo(at)
                    break
                }
            }
        }
        if (token !== this.#token) return results
        this.#done = true
        // For the search benchmark and tests: whether the worker matched,
        // and what the book's kept text costs.
        performance.mark('quirelle:search-done', {
            detail: { worker: this.#engine.usesWorker, ...this.#engine.kept, ...this.#engine.timing },
        })
        this.#updateSizes()
        if (waiting) this.#firstStep(waiting, from)
        else this.#showCount()
        return results
    }

    /**
     * Goes to the next match (`dir` 1) or the one before (-1). Resolves to
     * false when there is nothing to search for yet.
     */
    async step(dir) {
        const query = this.#input.value.trim()
        if (!this.#session) return true
        if (query && query !== this.#query) {
            this.#search(dir)
            return true
        }
        if (!this.#query) return false
        const n = this.#results.length
        if (!n) return true
        if (this.#current < 0) {
            if (this.#done) return this.#firstStep(dir, this.#position())
            await this.#goTo(dir > 0 ? 0 : n - 1)
            return true
        }
        let i = this.#current + dir
        let wrapped = null
        if (i >= n) {
            // Past the last match found so far: the rest is still coming.
            if (!this.#done) return true
            i = 0
            wrapped = TEXT.searchWrappedToStart
        } else if (i < 0) {
            i = this.#done ? n - 1 : 0
            wrapped = this.#done ? TEXT.searchWrappedToEnd : null
        }
        await this.#goTo(i, wrapped)
        return true
    }

    /** Abandons the search under way; `clear` also empties the list. */
    cancel(clear) {
        ++this.#token
        this.#intent = 0
        this.#engine?.cancel()
        if (clear) {
            this.#clear()
            this.#status.textContent = ''
            this.#marks.hide()
        }
    }

    // The search of the book open, made on its first use.
    #ensureEngine() {
        const session = this.#session
        if (!session) return null
        this.#engine ??= new BookSearch(session.book, session.view,
            { locale: session.language || 'ja', loader: session.loader })
        return this.#engine
    }

    open() {
        this.root.style.width = ''
        delete this.root.dataset.side
        if (!this.#session) this.#status.textContent = TEXT.noBookSearch
        // A query is on its way: the book's text is read meanwhile.
        this.#ensureEngine()?.prepare()
        super.open()
        this.#input.select()
        if (!this.#query) return
        const r = this.#results[this.#current]
        this.#marks.show(this.#query, r)
        const range = r && this.#marks.range(r)
        if (range) this.#keepClearOf(pageRects(range))
    }

    close() {
        const wasOpen = super.close()
        // A search under way goes with the panel; the next asks again.
        if (this.#query && !this.#done) this.cancel(true)
        if (wasOpen) this.#marks.hide()
        return wasOpen
    }

    focusTarget() {
        return this.#input
    }

    // ---- searching and stepping --------------------------------------------

    #enter(dir) {
        const query = this.#input.value.trim()
        if (!this.#session) {
            this.#status.textContent = TEXT.noBookSearch
            this.#announce(TEXT.noBookSearch)
            return
        }
        if (!query) {
            this.cancel(true)
            this.#status.textContent = TEXT.searchEmpty
            this.#announce(TEXT.searchEmpty)
            return
        }
        if (query === this.#query && this.#session) this.step(dir)
        else this.#search(dir)
    }

    #search(dir) {
        this.#intent = dir
        this.dispatchEvent(new CustomEvent('query', { detail: { query: this.#input.value } }))
    }

    #clear() {
        this.#list.replaceChildren()
        this.#results = []
        this.#rows = new Map()
        this.#lo = this.#hi = 0
        this.#query = ''
        this.#done = false
        this.#current = -1
        ++this.#moves
    }

    // Where the reader is: the start of the page on screen, as its section
    // and how many of the section's matches come before it there.
    #position() {
        const view = this.#session?.view
        const index = view?.renderer?.getContents?.()?.[0]?.index
        if (index == null) return null
        return { index, ordinal: this.#marks.ordinalAt(index, view.lastLocation?.range) }
    }

    #atOrAfter(r, from) {
        if (!from) return true
        if (r.index !== from.index) return r.index > from.index
        return r.ordinal >= from.ordinal
    }

    // The first step of a search: the first match from the page on screen
    // on, or the last one before it; round the book when there is none.
    #firstStep(dir, from) {
        const results = this.#results
        if (!results.length) {
            this.#showCount()
            return true
        }
        let i = dir > 0 ? results.findIndex(r => this.#atOrAfter(r, from))
            : results.findLastIndex(r => !this.#atOrAfter(r, from))
        let wrapped = null
        if (i < 0) {
            i = dir > 0 ? 0 : results.length - 1
            wrapped = dir > 0 ? TEXT.searchWrappedToStart : TEXT.searchWrappedToEnd
        }
        this.#goTo(i, wrapped)
        return true
    }

    // `chosen`: the reader picked this row of the results, and the focus
    // goes with them to the match; steps from the field leave it there.
    async #goTo(i, wrapped = null, chosen = false) {
        const move = ++this.#moves
        const session = this.#session
        const r = this.#results[i]
        if (!session || !r) return
        this.#current = i
        this.#reveal(i)
        for (const [k, li] of this.#rows) this.#markCurrent(li, k)
        this.#rows.get(i)?.scrollIntoView?.({ block: 'nearest' })
        this.#fill()
        this.#showCount(wrapped)
        this.#marks.show(this.#query, r)
        // A section on screen is found at the match's place in what is
        // shown; one yet to be loaded through the location of the search,
        // worked out now.
        const shown = this.#marks.range(r)
        let target = null
        if (shown) try { target = session.view.getCFI(r.index, shown) } catch { /* the search's own */ }
        target ??= await this.#engine?.cfiOf(r)
        if (move !== this.#moves || session !== this.#session || !target) return
        const detail = { target, chosen }
        this.dispatchEvent(new CustomEvent('go', { detail }))
        await detail.going
        if (move !== this.#moves || session !== this.#session) return
        const range = this.#marks.range(r)
        if (!range) return
        let rects = pageRects(range)
        if (!this.#onScreen(rects)) {
            // The document shown differs from the one searched before the
            // match (a notice at its top, markup the cleaner removed).
            await session.view.renderer?.scrollToAnchor?.(range)
            if (move !== this.#moves) return
            rects = pageRects(range)
        }
        this.#keepClearOf(rects)
    }

    #onScreen(rects) {
        const viewer = this.#session?.view?.getBoundingClientRect()
        if (!viewer || !rects.length) return false
        return rects.some(r => {
            const x = (r.left + r.right) / 2
            const y = (r.top + r.bottom) / 2
            return x >= viewer.left && x <= viewer.right && y >= viewer.top && y <= viewer.bottom
        })
    }

    // Moves the open panel off the match: to the other side of the window,
    // else narrower beside it. The book is not laid out again for it.
    #keepClearOf(rects) {
        const root = this.root
        if (!this.isOpen || !rects.length) return
        const panel = root.getBoundingClientRect()
        if (!rects.some(r => intersects(r, panel))) return
        const width = document.documentElement.clientWidth
        const onLeft = panel.left + panel.width / 2 < width / 2
        const other = onLeft
            ? { ...panel, left: width - panel.width, right: width }
            : { ...panel, left: 0, right: panel.width }
        if (!rects.some(r => intersects(r, other))) {
            root.dataset.side = onLeft ? 'right' : 'left'
            return
        }
        const left = Math.min(...rects.map(r => r.left))
        const right = Math.max(...rects.map(r => r.right))
        const roomLeft = left - SPACING
        const roomRight = width - right - SPACING
        const side = roomLeft >= roomRight ? 'left' : 'right'
        const room = Math.max(roomLeft, roomRight)
        if (room < NARROWEST) return
        root.dataset.side = side
        root.style.width = `${Math.floor(Math.min(room, panel.width))}px`
    }

    // ---- what the panel shows ----------------------------------------------

    // The row of result `i`, made (with the window moved to it) if need be.
    #reveal(i) {
        if (i < 0 || i >= this.#results.length) return null
        if (i < this.#lo || i >= this.#hi) {
            // Far from the window: a window round it in its place.
            if (i < this.#lo - PAGE || i >= this.#hi + PAGE || this.#hi === this.#lo) {
                const lo = Math.max(0, Math.min(i - (PAGE >> 1), this.#results.length - PAGE))
                this.#render(lo, Math.min(this.#results.length, lo + PAGE))
            } else if (i < this.#lo) {
                this.#prepend(Math.max(0, i - (PAGE >> 1)))
            } else {
                this.#append(Math.min(this.#results.length, i + (PAGE >> 1)))
            }
        }
        return this.#rows.get(i)?.firstChild ?? null
    }

    // More rows where the list is scrolled near an end with more results
    // beyond it; the first page of results as soon as they come.
    #fill() {
        const n = this.#results.length
        const list = this.#list
        if (this.#hi - this.#lo < PAGE && this.#hi < n) this.#append(Math.min(n, this.#lo + PAGE))
        if (!this.isOpen || !list.clientHeight) return
        if (this.#hi < n && list.scrollTop + list.clientHeight > list.scrollHeight - NEAR_PX)
            this.#append(Math.min(n, this.#hi + PAGE))
        if (this.#lo > 0 && list.scrollTop < NEAR_PX) this.#prepend(Math.max(0, this.#lo - PAGE))
    }

    #render(lo, hi) {
        this.#list.replaceChildren()
        this.#rows = new Map()
        this.#lo = this.#hi = lo
        this.#append(hi)
    }

    // Rows for the results from the window's end up to `hi`.
    #append(hi) {
        const list = this.#list
        let group = list.lastElementChild
        for (let i = this.#hi; i < hi; i++) {
            const r = this.#results[i]
            const chapter = r.chapter
            if (!group || group.dataset.chapter !== chapter) {
                group = this.#group(chapter)
                list.append(group)
            }
            group.lastElementChild.append(this.#row(r, i))
        }
        this.#hi = Math.max(this.#hi, hi)
        // The window keeps to its size: the rows far above go.
        if (this.#hi - this.#lo > MOST_ROWS) this.#trim(this.#hi - MOST_ROWS, this.#hi)
    }

    // Rows for the results from `lo` up to the window's start, the list
    // kept still on screen.
    #prepend(lo) {
        const list = this.#list
        const before = list.scrollHeight
        let group = list.firstElementChild
        for (let i = this.#lo - 1; i >= lo; i--) {
            const r = this.#results[i]
            const chapter = r.chapter
            if (!group || group.dataset.chapter !== chapter) {
                group = this.#group(chapter)
                list.prepend(group)
            }
            group.lastElementChild.prepend(this.#row(r, i))
        }
        this.#lo = Math.min(this.#lo, lo)
        list.scrollTop += list.scrollHeight - before
        if (this.#hi - this.#lo > MOST_ROWS) this.#trim(this.#lo, this.#lo + MOST_ROWS)
    }

    // Keeps the rows of [lo, hi) only (never the focused one's).
    #trim(lo, hi) {
        const list = this.#list
        const focused = this.#resultOf(document.activeElement)
        if (focused >= 0) {
            lo = Math.min(lo, focused)
            hi = Math.max(hi, focused + 1)
        }
        const before = list.scrollHeight
        let removedAbove = false
        for (const [i, li] of this.#rows) {
            if (i >= lo && i < hi) continue
            const ol = li.parentElement
            li.remove()
            if (!ol.childElementCount) ol.parentElement.remove()
            this.#rows.delete(i)
            if (i < lo) removedAbove = true
        }
        this.#lo = lo
        this.#hi = hi
        if (removedAbove) list.scrollTop -= before - list.scrollHeight
    }

    #group(chapter) {
        const group = document.createElement('section')
        group.className = 'search-group'
        group.dataset.chapter = chapter
        const heading = document.createElement('h3')
        heading.className = 'search-chapter'
        heading.textContent = chapter || TEXT.searchNoChapter
        heading.lang = this.#session?.language || ''
        heading.dir = 'auto'
        group.append(heading, document.createElement('ol'))
        return group
    }

    #row(r, i) {
        const li = document.createElement('li')
        // The text's own language and direction: Arabic reads from the
        // right; vertical text is listed horizontally like the rest.
        li.lang = r.lang
        li.dir = r.dir
        const a = document.createElement('a')
        a.href = '#'
        a.dataset.result = i
        // Its place among all the results, which the list's rows are not.
        li.setAttribute('aria-posinset', i + 1)
        li.setAttribute('aria-setsize', this.#done ? this.#results.length : -1)
        const { pre, match, post } = r.excerpt
        const mark = document.createElement('mark')
        mark.textContent = match
        a.append(pre, mark, post)
        a.addEventListener('click', e => {
            e.preventDefault()
            this.#goTo(i, null, true)
        })
        li.append(a)
        this.#markCurrent(li, i)
        this.#rows.set(i, li)
        return li
    }

    // The current result's row stands out and is the list's Tab stop (the
    // first row while there is none).
    #markCurrent(li, i) {
        const a = li.firstChild
        const current = i === this.#current
        li.classList.toggle('current', current)
        if (current) a.setAttribute('aria-current', 'true')
        else a.removeAttribute('aria-current')
        const stop = this.#current >= 0 && this.#rows.has(this.#current) ? this.#current : this.#lo
        a.tabIndex = i === stop ? 0 : -1
    }

    #updateSizes() {
        for (const li of this.#rows.values()) li.setAttribute('aria-setsize', this.#results.length)
    }

    // The count of a search under way, as each section is done.
    #showProgress(progress) {
        if (this.#current >= 0) return
        const text = TEXT.searchProgress(Math.round(progress * 100), this.#results.length)
        if (this.#status.textContent !== text) this.#status.textContent = text
    }

    // The count, and a notice after it (`notice`) said with it.
    #showCount(notice = null) {
        const n = this.#results.length
        this.#status.textContent = this.#current >= 0
            ? TEXT.searchAt(this.#current + 1, n, this.#done)
            : this.#done ? TEXT.searchDone(n) : TEXT.searching
        if (notice) this.#showNotice(notice)
        // Said once the count is known: the count of a search under way
        // would be followed at once by the final one.
        if (this.#done || notice) this.#announce(this.#status.textContent)
    }

    #showNotice(text) {
        const notice = this.#notice
        this.#status.textContent = `${this.#status.textContent}　${text}`
        if (!notice) return
        notice.textContent = text
        // Over the middle of the book's part of the window, clear of the panel.
        const width = document.documentElement.clientWidth
        let left = 0
        let right = width
        if (this.isOpen) {
            const panel = this.root.getBoundingClientRect()
            if (panel.left + panel.width / 2 < width / 2) left = panel.right
            else right = panel.left
        }
        notice.style.left = `${(left + right) / 2}px`
        notice.style.maxWidth = `${Math.max(120, right - left - 2 * SPACING)}px`
        notice.hidden = false
        clearTimeout(this.#noticeTimer)
        this.#noticeTimer = setTimeout(() => { notice.hidden = true }, NOTICE_MS)
    }
}
