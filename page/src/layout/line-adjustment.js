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
// The groups of a line's characters whose spacing is set apart.
const GROUPS = 12

const isKept = node => node?.nodeType === 1 && /(^|\s)(keep|tcy)(\s|$)/.test(node.getAttribute(RUN) ?? '')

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
    const lines = []
    for (const block of [body, ...body.querySelectorAll(BLOCKS)]) {
        const cs = view.getComputedStyle(block)
        if (cs.textAlign !== 'justify' || cs.display === 'none' || !/^(block|list-item|table-cell|flow-root)$/.test(cs.display)) continue
        const planned = planBlock(block, cs, range)
        if (planned) lines.push(...planned)
    }
    if (!lines.length) return 0
    // Measured first, then changed: a change would lay the page out anew
    // before the next measure. Each group of a line's characters has a rule
    // of its own, so that a line can be corrected without touching the text
    // again.
    const rules = []
    const plans = []
    for (const line of lines) {
        line.rules = line.groups.map(g => rules.push({ spacing: g.spacing, vertical: line.vertical }) - 1)
        line.groups.forEach((g, i) => { for (const piece of g.pieces) plans.push({ ...piece, rule: line.rules[i] }) })
        // The line's last character, which is never moved: where it is
        // tells whether the line still holds it.
        range.setStart(line.last.node, line.last.offset)
        range.setEnd(line.last.node, line.last.offset + 1)
        line.lastRange = range.cloneRange()
    }
    // In document order, so taken from the last: splitting a text node
    // leaves the places before the split where they were.
    for (const { node, from, to, rule } of plans.reverse()) {
        if (to < node.length) node.splitText(to)
        const piece = from > 0 ? node.splitText(from) : node
        const el = doc.createElementNS('http://www.w3.org/1999/xhtml', 'span')
        // A run of the reader's: CFIs look through it.
        el.setAttribute(RUN, 'just')
        el.setAttribute(JUST, String(rule))
        piece.parentNode.insertBefore(el, piece)
        el.append(piece)
    }
    const style = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style')
    style.setAttribute(JUST, '')
    style.setAttribute('data-quirelle', 'just')
    ;(doc.head ?? doc.documentElement).append(style)
    const write = () => {
        style.textContent = rules.map(({ spacing, vertical }, n) => spacing > 0
            ? `[${JUST}="${n}"] { letter-spacing: ${spacing}px;`
                + (vertical ? ` position: relative; top: -${spacing}px;` : '') + ' }'
            : '').filter(Boolean).join('\n')
    }
    // The engine rounds advances in vertical lines to whole pixels, some
    // up: a line the spacing has made too long for its last character
    // gives a pixel back, a group of its characters at a time, until it
    // holds it again.
    // Where the line's last character ends, or null when the line no
    // longer holds it.
    const endOf = line => {
        const box = Array.from(line.lastRange.getClientRects()).find(r => r.width > 0 && r.height > 0)
        const a = axes(line.vertical)
        return box && a.across(box) >= line.lo && a.across(box) <= line.hi && box[a.end] <= line.limit + 0.5
            ? box[a.end] : null
    }
    let pending = lines
    const given = new Set()
    for (let pass = 0; pass < 8 && pending.length; pass++) {
        write()
        pending = pending.filter(line => {
            if (endOf(line) != null) return false
            const widest = line.rules.reduce((best, n) => rules[n].spacing >= rules[best].spacing ? n : best)
            if (rules[widest].spacing <= 0) return false
            rules[widest].spacing--
            given.add(line)
            return true
        })
    }
    if (pending.length) {
        for (const line of pending) for (const n of line.rules) rules[n].spacing = 0
        write()
    }
    // A line that gave back a group's pixel may now end that much short:
    // a smaller group takes one back if it fits.
    const retried = []
    for (const line of given) {
        const end = endOf(line)
        if (end == null) continue
        const short = line.limit - 0.5 - end
        const group = line.rules.map((n, i) => [n, line.groups[i].count])
            .filter(([, count]) => count <= short).sort((x, y) => y[1] - x[1])[0]
        if (!group) continue
        rules[group[0]].spacing++
        retried.push([line, group[0]])
    }
    if (retried.length) {
        write()
        const undo = retried.filter(([line]) => endOf(line) == null)
        for (const [, n] of undo) rules[n].spacing--
        if (undo.length) write()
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
            // Next to a run kept on one line (a tightened bracket), the
            // engine breaks lines differently once the text beside it is in
            // an element of its own: the character touching it is left out.
            const start = from === 0 && isKept(node.previousSibling) ? 1 : from
            const end = lo + 1 === node.length && isKept(node.nextSibling) ? lo : lo + 1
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
        // Whole pixels (the engine rounds each advance in a vertical line
        // to one, so fractions would add up to more than the slack), in up
        // to twelve groups of characters in a row, each with its own.
        const total = Math.floor(slack - 0.5)
        const base = Math.floor(total / count)
        let extra = total - base * count
        const size = Math.ceil(count / Math.min(GROUPS, count))
        const groups = []
        let group = null
        for (const p of pieces) {
            for (let from = p.from; from < p.to;) {
                if (!group || group.count === size) groups.push(group = { pieces: [], count: 0, spacing: base })
                const to = Math.min(p.to, from + size - group.count)
                group.pieces.push({ node: p.node, from, to })
                group.count += to - from
                from = to
            }
        }
        for (const g of groups) {
            if (extra < g.count) break
            g.spacing++
            extra -= g.count
        }
        plans.push({
            groups, vertical, lo: line.lo, hi: line.hi, limit,
            last: { node: lastPiece.node, offset: lastPiece.to - 1 },
        })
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
