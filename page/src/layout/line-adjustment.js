// SPDX-License-Identifier: MIT
// Line adjustment (JLReq 3.8): every line of a justified Chinese, Japanese
// or Korean paragraph but its last is set to the full length. WebKitGTK 2.50
// justifies only at spaces; it never widens the space between ideographs,
// so a line that a line-start prohibition has made a character short (or a
// Western word, digits set upright or a tightened bracket has made shorter)
// stays short, and the line ends of a page are ragged.
//
// So the reader does it, once the lines are laid out: each short line's
// slack is spread evenly between its characters (letter-spacing on its
// runs of plain text, its last character left out so that it ends flush),
// a little less than the whole so that no line breaks anew. In vertical
// lines the engine paints a letter-spaced glyph that much further down
// than its box; the run is moved back by as much.
//
// Laid out again (a new size, a web font arriving), the lines are undone
// and adjusted afresh.

import { RUN } from '../writing/japanese-runs.js'

const JUST = 'data-quirelle-just'
// Text whose characters are not spread: annotations, text set in a cell of
// its own or sideways, marks drawn by the reader, code.
const FIXED = `rt, rp, ruby, [${RUN}], code, kbd, samp, pre, math, svg, textarea, select, button`
const BLOCKS = 'p, li, dd, dt, blockquote, div, td, th, figcaption, caption, h1, h2, h3, h4, h5, h6, section, article, aside, header, footer, body'
// A line more than this short (in ems) is not a line of running text (one
// beside a float, before a picture) and is left as it is.
const MOST = 4

const isCJK = /[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\p{sc=Hangul}]/u

const unwrap = el => {
    const parent = el.parentNode
    while (el.firstChild) parent.insertBefore(el.firstChild, el)
    el.remove()
    parent.normalize()
}

/** Takes the reader's line adjustment out of `doc`. */
export const undoLineAdjustment = doc => {
    for (const el of Array.from(doc.querySelectorAll(`[${JUST}]`))) unwrap(el)
    doc.querySelector(`style[${JUST}]`)?.remove()
}

// A place in the text of `doc` as a count of characters from its start, and
// back: text moved into an element of the reader's loses every range inside
// it (DOM, "remove"), so the ranges the reader holds on to are carried over
// by their places in the text, which no adjustment changes.
const textNodes = doc => {
    const list = []
    const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) list.push(n)
    return list
}
const placeOf = (nodes, node, offset) => {
    let sum = 0
    for (const n of nodes) {
        if (n === node) return sum + offset
        sum += n.length
    }
    return null
}
const pointAt = (nodes, place) => {
    let sum = 0
    for (const n of nodes) {
        if (place <= sum + n.length) return [n, place - sum]
        sum += n.length
    }
    return null
}
const keepRanges = (doc, ranges, change) => {
    const held = ranges.filter(r => r?.startContainer?.ownerDocument === doc && r.startContainer.nodeType === 3
        && r.endContainer.nodeType === 3)
    if (!held.length) return change()
    let nodes = textNodes(doc)
    const places = held.map(r => [placeOf(nodes, r.startContainer, r.startOffset), placeOf(nodes, r.endContainer, r.endOffset)])
    const result = change()
    nodes = textNodes(doc)
    held.forEach((r, i) => {
        const [start, end] = places[i]
        const a = start == null ? null : pointAt(nodes, start)
        const b = end == null ? null : pointAt(nodes, end)
        if (a && b) {
            r.setStart(...a)
            r.setEnd(...b)
        }
    })
    return result
}

// The page boxes of a text node's text from `from` to `to`.
const rectsOf = (range, node, from, to) => {
    range.setStart(node, from)
    range.setEnd(node, to)
    return Array.from(range.getClientRects()).filter(r => r.width > 0 && r.height > 0)
}

/**
 * Adjusts the lines of every justified block of `doc` that holds Chinese,
 * Japanese or Korean text, anew. `keep`: ranges in it to carry over to the
 * same text. Returns the number of lines adjusted.
 */
export const adjustLines = (doc, keep = []) => {
    const view = doc.defaultView
    const body = doc.body
    if (!view || !body || !isCJK.test(body.textContent.slice(0, 20000))) return 0
    return keepRanges(doc, keep, () => {
        undoLineAdjustment(doc)
        return adjust(doc, view, body)
    })
}

const adjust = (doc, view, body) => {
    const range = doc.createRange()
    const plans = []
    for (const block of [body, ...body.querySelectorAll(BLOCKS)]) {
        const cs = view.getComputedStyle(block)
        if (cs.textAlign !== 'justify' || cs.display === 'none' || !/^(block|list-item|table-cell|flow-root)$/.test(cs.display)) continue
        const plan = planBlock(block, cs, view, range)
        if (plan) plans.push(...plan)
    }
    if (!plans.length) return 0
    // Measured first, then changed: a change would lay the page out anew
    // before the next measure.
    const values = []
    for (const { node, from, to, spacing, vertical } of plans.reverse()) {
        const key = `${spacing.toFixed(3)}|${vertical}`
        let n = values.indexOf(key)
        if (n < 0) n = values.push(key) - 1
        if (to < node.length) node.splitText(to)
        const piece = from > 0 ? node.splitText(from) : node
        const el = doc.createElementNS('http://www.w3.org/1999/xhtml', 'span')
        // A run of the reader's: CFIs look through it.
        el.setAttribute(RUN, 'just')
        el.setAttribute(JUST, String(n))
        piece.parentNode.insertBefore(el, piece)
        el.append(piece)
    }
    const style = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style')
    style.setAttribute(JUST, '')
    style.setAttribute('data-quirelle', 'just')
    style.textContent = values.map((key, n) => {
        const [spacing, vertical] = key.split('|')
        return `[${JUST}="${n}"] { letter-spacing: ${spacing}px;`
            + (vertical === 'true' ? ` position: relative; top: -${spacing}px;` : '') + ' }'
    }).join('\n')
    ;(doc.head ?? doc.documentElement).append(style)
    return new Set(plans.map(p => p.line)).size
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

const planBlock = (block, cs, view, range) => {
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
            line = { lo: r[a.lo], hi: r[a.hi], end: -Infinity, pieces: [], forced: false, fragment }
            lines.push(line)
        }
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
            line.pieces.push({ node, from, to: lo + 1 })
            from = lo + 1
        }
    }
    const plans = []
    lines.forEach((line, i) => {
        if (i === lines.length - 1 || line.forced || !line.pieces.length) return
        const limit = line.fragment[a.end] - pad - border
        const slack = limit - line.end
        if (slack < 0.5 || slack > MOST * em) return
        // The last character of the line stays where it ends.
        const last = line.pieces.at(-1)
        const pieces = line.pieces.slice(0, -1)
        if (last.to - last.from > 1) pieces.push({ ...last, to: last.to - 1 })
        const count = pieces.reduce((n, p) => n + (p.to - p.from), 0)
        if (!count) return
        const spacing = (slack - 0.25) / count
        if (spacing <= 0) return
        for (const p of pieces) plans.push({ ...p, spacing, vertical, line })
    })
    return plans
}

/** Keeps the lines of `doc` adjusted while it is laid out anew (a new size,
 * its web fonts arriving). `kept` gives the ranges to carry over. Returns a
 * function that stops. */
export const watchLines = (doc, kept) => {
    const view = doc.defaultView
    if (!view?.ResizeObserver || !doc.body) return () => {}
    let last = ''
    const run = () => {
        if (!doc.defaultView || !doc.body) return
        const root = doc.documentElement
        const signature = [root.clientWidth, root.clientHeight, doc.body.clientWidth, doc.body.clientHeight,
            doc.fonts?.status].join()
        if (signature === last) return
        last = signature
        adjustLines(doc, kept())
    }
    const observer = new view.ResizeObserver(run)
    observer.observe(doc.body)
    doc.fonts?.ready.then(run)
    return () => observer.disconnect()
}
