// SPDX-License-Identifier: MIT
// Line adjustment (JLReq 3.8): every line of a justified Chinese, Japanese
// or Korean paragraph but its last is set to the full length. WebKitGTK 2.50
// justifies only at spaces; it never widens the space between ideographs,
// so a line that a line-start prohibition has made a character short (or a
// Western word, digits set upright or a tightened bracket has made shorter)
// stays short, and the line ends of a page are ragged.
//
// So the reader does it, once the lines are laid out: each short line's
// slack is spread between its characters by empty elements of the reader's
// with a margin, one in each gap (up to GAPS of them in a line), in whole
// pixels. Letter-spacing would do it too, but makes the engine lay text out
// many times slower, and paints the glyphs of a vertical line out of their
// boxes; an element put between two characters moves no text, so no range
// into the text is disturbed. A line's first and last characters, and those
// touching a run the reader has set apart, keep their places: a spacer
// there makes the engine space or break the line differently.
//
// Each change lays the document out again, as long as the whole chapter
// takes if it touches every paragraph: only the blocks within two screens
// of the one shown are adjusted, more as the reader moves. Laid out again
// (a new size, a web font arriving), the lines are undone and adjusted
// afresh.

import { RUN } from '../writing/japanese-runs.js'
import { frameScale } from '../places/frame-geometry.js'

const JUST = 'data-quirelle-just'
// Text whose characters are not spread: annotations, text set in a cell of
// its own or sideways, marks drawn by the reader, code.
const FIXED = `rt, rp, ruby, [${RUN}], code, kbd, samp, pre, math, svg, textarea, select, button`
const BLOCKS = 'p, li, dd, dt, blockquote, div, td, th, figcaption, caption, h1, h2, h3, h4, h5, h6, section, article, aside, header, footer, body'
// A line more than this short (in ems) is not a line of running text (one
// beside a float, before a picture) and is left as it is.
const MOST = 4
// The most gaps of a line that take space: a line of more characters has
// it in every second or third gap.
const GAPS = 12

// An element of the reader's that sets a run apart (a Western word, digits
// set upright, tightened punctuation).
const isRun = node => node?.nodeType === 1 && node.hasAttribute(RUN)

const isCJK = /[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\p{sc=Hangul}]/u

/** Takes the reader's line adjustment out of `doc`. */
export const undoLineAdjustment = doc => {
    const parents = new Set()
    for (const el of Array.from(doc.querySelectorAll(`[${JUST}]`))) {
        parents.add(el.parentNode)
        el.remove()
    }
    for (const parent of parents) parent.normalize()
    for (const style of Array.from(doc.querySelectorAll(`style[${JUST}]`))) style.remove()
    numbered.delete(doc)
}

// The rules a document's spacers have been numbered up to.
const numbered = new WeakMap()

/** The blocks of `doc` whose own text is Chinese, Japanese or Korean. */
export const justifiedBlocks = doc => {
    const body = doc.body
    if (!body) return []
    return [body, ...body.querySelectorAll(BLOCKS)].filter(block => {
        for (let n = block.firstChild; n; n = n.nextSibling)
            if (n.nodeType === 3 ? isCJK.test(n.data) : n.nodeType === 1 && !n.matches(BLOCKS) && isCJK.test(n.textContent))
                return true
        return false
    })
}

// The page boxes of a text node's text from `from` to `to`.
const rectsOf = (range, node, from, to) => {
    range.setStart(node, from)
    range.setEnd(node, to)
    return Array.from(range.getClientRects()).filter(r => r.width > 0 && r.height > 0)
}

/**
 * Adjusts the lines of `blocks` (elements of `doc`; by default every block)
 * that are justified and hold Chinese, Japanese or Korean text. Returns the
 * number of lines adjusted.
 */
export const adjustLines = (doc, blocks = null) => {
    const view = doc.defaultView
    const body = doc.body
    if (!view || !body) return 0
    const range = doc.createRange()
    const lines = []
    for (const block of blocks ?? justifiedBlocks(doc)) {
        if (!block.isConnected) continue
        const cs = view.getComputedStyle(block)
        if (cs.textAlign !== 'justify' || !/^(block|list-item|table-cell|flow-root)$/.test(cs.display)) continue
        const planned = planBlock(block, cs, range)
        if (planned) lines.push(...planned)
    }
    if (!lines.length) return 0
    // Measured first, then changed: a change would lay the page out anew
    // before the next measure. Each line's gaps take one of two widths
    // (the first ones a pixel more), each a rule of its own, so that a line
    // can be corrected without touching the text again.
    const rules = []
    const spacers = []
    const first = numbered.get(doc) ?? 0
    for (const line of lines) {
        line.rules = [rules.push({ size: line.base + 1, vertical: line.vertical }) - 1,
            rules.push({ size: line.base, vertical: line.vertical }) - 1]
        line.gaps.forEach((gap, i) => spacers.push({ ...gap, rule: line.rules[i < line.extra ? 0 : 1] }))
        // The line's last character: where it is tells whether the line
        // still holds it.
        range.setStart(line.last.node, line.last.offset)
        range.setEnd(line.last.node, line.last.offset + 1)
        line.lastRange = range.cloneRange()
    }
    numbered.set(doc, first + rules.length)
    // In document order, so put in from the last: splitting a text node
    // leaves the places before the split where they were (and a range into
    // the text goes with its part, DOM "split a Text node").
    for (const { node, offset, rule } of spacers.reverse()) {
        const el = doc.createElementNS('http://www.w3.org/1999/xhtml', 'span')
        // A run of the reader's: CFIs look through it.
        el.setAttribute(RUN, 'just')
        el.setAttribute(JUST, String(first + rule))
        if (offset < node.length) node.parentNode.insertBefore(el, node.splitText(offset))
        else node.after(el)
    }
    // Each batch of lines has a sheet of its own (rule numbers go on from
    // the ones before).
    const style = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style')
    style.setAttribute(JUST, '')
    style.setAttribute('data-quirelle', 'just')
    ;(doc.head ?? doc.documentElement).append(style)
    const write = () => {
        style.textContent = rules.map(({ size, vertical }, n) => size > 0
            ? `[${JUST}="${first + n}"] { margin-${vertical ? 'bottom' : 'right'}: ${size}px; }` : '')
            .filter(Boolean).join('\n')
    }
    // Where the line's last character ends, or null when the line no
    // longer holds it.
    const endOf = line => {
        const box = Array.from(line.lastRange.getClientRects()).find(r => r.width > 0 && r.height > 0)
        const a = axes(line.vertical)
        return box && a.across(box) >= line.lo && a.across(box) <= line.hi && box[a.end] <= line.limit + 0.5
            ? box[a.end] : null
    }
    // A line made too long for its last character (the engine rounds
    // positions in a vertical line to whole pixels) gives a pixel back in
    // its wider gaps, or in all of them, until it holds it again.
    let pending = lines
    for (let pass = 0; pass < 4 && pending.length; pass++) {
        write()
        pending = pending.filter(line => {
            if (endOf(line) != null) return false
            const [wide, narrow] = line.rules
            if (rules[wide].size > rules[narrow].size && line.extra) rules[wide].size--
            else if (rules[narrow].size > 0) {
                rules[narrow].size--
                rules[wide].size = rules[narrow].size
            } else return false
            return true
        })
    }
    if (pending.length) {
        for (const line of pending) for (const n of line.rules) rules[n].size = 0
        write()
    }
    return lines.length
}

// The text nodes of a block that are its own (not a nested block's), in
// order, and the <br> elements among them.
const ownText = block => {
    const out = []
    const walker = block.ownerDocument.createTreeWalker(block, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT, {
        acceptNode: n => {
            if (n.nodeType === 3) return NodeFilter.FILTER_ACCEPT
            if (n.matches('rt, rp, script, style')) return NodeFilter.FILTER_REJECT
            if (n.localName === 'br') return NodeFilter.FILTER_ACCEPT
            return n.matches(BLOCKS) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP
        },
    })
    for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n)
    return out
}

// Where a block's lines run: for vertical lines the inline axis is y.
const axes = vertical => vertical
    ? { start: 'top', end: 'bottom', across: r => (r.left + r.right) / 2, lo: 'left', hi: 'right' }
    : { start: 'left', end: 'right', across: r => (r.top + r.bottom) / 2, lo: 'top', hi: 'bottom' }

const planBlock = (block, cs, range) => {
    const vertical = /^(vertical|tb)/i.test(cs.writingMode)
    const rtl = !vertical && cs.direction === 'rtl'
    if (rtl) return null
    const a = axes(vertical)
    const em = parseFloat(cs.fontSize) || 16
    const nodes = ownText(block)
    if (!nodes.some(n => n.nodeType === 3 && isCJK.test(n.data))) return null
    // The block's fragments (one per column or page it spans), their
    // inline ends inside padding and border.
    const pad = parseFloat(cs.getPropertyValue(vertical ? 'padding-bottom' : 'padding-right')) || 0
    const border = parseFloat(cs.getPropertyValue(vertical ? 'border-bottom-width' : 'border-right-width')) || 0
    const fragments = Array.from(block.getClientRects())

    // Lines in order: each the boxes of its text, where its text is.
    const lines = []
    const lineAt = r => {
        const c = a.across(r)
        let line = lines.findLast(l => c >= l.lo && c <= l.hi && r[a.start] >= l.fragment[a.start] - 1
            && r[a.end] <= l.fragment[a.end] + em)
        if (!line) {
            const fragment = fragments.find(f => c >= f[a.lo] && c <= f[a.hi]
                && r[a.start] >= f[a.start] - 1 && r[a.start] <= f[a.end]) ?? fragments[0]
            if (!fragment) return null
            line = { lo: r[a.lo], hi: r[a.hi], start: Infinity, end: -Infinity, pieces: [], forced: false, fragment }
            lines.push(line)
        }
        line.start = Math.min(line.start, r[a.start])
        line.lo = Math.min(line.lo, r[a.lo])
        line.hi = Math.max(line.hi, r[a.hi])
        return line
    }
    for (const node of nodes) {
        if (node.nodeType === 1) {
            if (lines.length) lines.at(-1).forced = true
            continue
        }
        if (!node.data.trim()) continue
        const fixed = node.parentElement.closest(FIXED)
        const free = !fixed || !block.contains(fixed) || fixed === block
        const rects = rectsOf(range, node, 0, node.length)
        for (const r of rects) {
            const line = lineAt(r)
            if (line) line.end = Math.max(line.end, r[a.end])
        }
        if (!free || !rects.length) continue
        // Where the node's text moves from one line to the next: the first
        // character of each line it is on, found by halving.
        const lineOf = i => {
            const box = rectsOf(range, node, i, i + 1)[0]
            return box ? lineAt(box) : null
        }
        let from = 0
        while (from < node.length) {
            const line = lineOf(from)
            if (!line) { from++; continue }
            let lo = from
            let hi = node.length
            while (hi - lo > 1) {
                const mid = (lo + hi) >> 1
                if (lineOf(mid) === line) lo = mid
                else hi = mid
            }
            // Next to a run of the reader's, the engine spaces and breaks
            // lines differently once the text beside it is in an element of
            // its own (text-autospace is added on both sides, a tightened
            // mark's cut is forgotten): the character touching it is left
            // out.
            const start = from === 0 && isRun(node.previousSibling) ? 1 : from
            const end = lo + 1 === node.length && isRun(node.nextSibling) ? lo : lo + 1
            if (end > start) line.pieces.push({ node, from: start, to: end })
            from = lo + 1
        }
    }
    const plans = []
    lines.forEach((line, i) => {
        if (i === lines.length - 1 || line.forced || !line.pieces.length) return
        const limit = line.fragment[a.end] - pad - border
        const slack = limit - line.end
        if (slack < 1 || slack > MOST * em) return
        // The last character of the line stays where it ends, and its
        // first where it starts: an element's edge where a line breaks
        // makes the engine break it elsewhere.
        const lastPiece = line.pieces.at(-1)
        const pieces = line.pieces.slice(0, -1)
        if (lastPiece.to - lastPiece.from > 1) pieces.push({ ...lastPiece, to: lastPiece.to - 1 })
        const head = pieces[0] && rectsOf(range, pieces[0].node, pieces[0].from, pieces[0].from + 1)[0]
        if (head && Math.abs(head[a.start] - line.start) < 1) {
            if (pieces[0].to - pieces[0].from > 1) pieces[0] = { ...pieces[0], from: pieces[0].from + 1 }
            else pieces.shift()
        }
        const count = pieces.reduce((n, p) => n + (p.to - p.from), 0)
        if (!count) return
        // The gap after each character spaced, or after every second or
        // third where they are many; whole pixels in each.
        const chars = pieces.flatMap(p => Array.from({ length: p.to - p.from }, (_, k) => ({ node: p.node, offset: p.from + k + 1 })))
        const n = Math.min(GAPS, count)
        const gaps = Array.from({ length: n }, (_, k) => chars[Math.floor((k + 1) * count / n) - 1])
        const total = Math.floor(slack - 0.5)
        const base = Math.floor(total / n)
        plans.push({
            gaps, base, extra: total - base * n, vertical, lo: line.lo, hi: line.hi, limit,
            last: { node: lastPiece.node, offset: lastPiece.to - 1 },
        })
    })
    return plans
}

// How far from the screen, in screens on each side, lines are adjusted
// ahead of the reader.
const AHEAD = 2

const watched = new WeakMap()

/** Keeps the lines of `doc` adjusted near the screen: those of a block as
 * it comes within two screens of it (so a long chapter is adjusted as it is
 * read, a few paragraphs at a time, not all at once), and all of them anew
 * whenever the document is laid out anew (a new size, its web fonts
 * arriving). `screen()` gives the box of the screen in the page. Returns a
 * function that stops. */
export const watchLines = (doc, screen) => {
    const view = doc.defaultView
    if (!view?.ResizeObserver || !doc.body) return () => {}
    let blocks = []
    let last = ''
    const laidOut = () => {
        if (!doc.defaultView || !doc.body) return
        const root = doc.documentElement
        const signature = [root.clientWidth, root.clientHeight, doc.body.clientWidth, doc.body.clientHeight,
            doc.fonts?.status].join()
        if (signature === last) return
        last = signature
        undoLineAdjustment(doc)
        blocks = justifiedBlocks(doc)
        near()
    }
    // Adjusts the blocks not yet adjusted that lie within reach of the
    // screen.
    const near = () => {
        const box = screen?.()
        const frame = doc.defaultView?.frameElement
        if (!box || !frame || !blocks.length) return
        const f = frame.getBoundingClientRect()
        const scale = frameScale(frame)
        const w = box.right - box.left
        const h = box.bottom - box.top
        const reach = { left: box.left - AHEAD * w, right: box.right + AHEAD * w,
            top: box.top - AHEAD * h, bottom: box.bottom + AHEAD * h }
        const due = []
        blocks = blocks.filter(block => {
            const rects = block.getClientRects()
            for (const r of rects) {
                const left = f.left + r.left * scale, top = f.top + r.top * scale
                const right = f.left + r.right * scale, bottom = f.top + r.bottom * scale
                if (right >= reach.left && left <= reach.right && bottom >= reach.top && top <= reach.bottom) {
                    due.push(block)
                    return false
                }
            }
            return true
        })
        if (!due.length) return
        // Its time, for the benchmark (tests/page/bench_jlreq.py).
        const start = performance.now()
        adjustLines(doc, due)
        performance.measure('quirelle:line adjustment', { start, end: performance.now() })
    }
    const resized = new view.ResizeObserver(laidOut)
    resized.observe(doc.body)
    doc.fonts?.ready.then(laidOut)
    watched.set(doc, near)
    return () => {
        resized.disconnect()
        watched.delete(doc)
    }
}

/** The reader has moved in `doc`: lines coming near the screen are
 * adjusted. */
export const linesNearScreen = doc => watched.get(doc)?.()
