// SPDX-License-Identifier: MIT
// Blocks wider than their column: formulas (MathML), tables, preformatted
// text and pictures. Laid out in CSS columns they would run on into the
// next column or page and be painted over its text. Each such block is
// made to fit the line it stands on: its text set smaller while it stays
// readable; a formula, table or listing that would have to shrink further
// scrolls within its own box instead, if it is no taller than a column: a
// box that scrolls cannot break across columns, and what does not fit
// would be cut off. A longer listing wraps its lines then, and a longer
// table is set as small as it stays readable and cut at the column's edge.
// Pictures already keep to the column
// (the paginator caps their width); one squeezed that way gets the height
// of its proportions back. What fits depends on the column, the font and
// the reader's size, so the blocks are measured again whenever the layout
// changes.
//
// Text is made smaller through its font size, not `zoom`: the engine scales
// neither a percentage width nor the boxes scripts read under `zoom`.
// Vertical text is measured along its lines, which run down the page.

const CANDIDATES = 'math, table, pre, img, svg, video'
const PICTURES = new Set(['img', 'svg', 'video'])

// Below this scale text in a formula or table gets too small to read.
export const MIN_TEXT_SCALE = 0.6

export const FIT = 'data-quirelle-fit'
export const SCROLL = 'data-quirelle-scroll'
export const WRAP = 'data-quirelle-wrap'
export const CLIP = 'data-quirelle-clip'
const AXIS = 'data-quirelle-axis'
const OWN_STYLE = 'data-quirelle-fit-rules'

// A block that scrolls keeps to its line and scrolls along it; across the
// lines it is clipped, which keeps it able to break from one column to the
// next.
const SCROLL_CSS = `
[${SCROLL}] {
    max-inline-size: 100% !important; box-sizing: border-box !important;
    overflow-x: auto !important; overflow-y: hidden !important;
}
:root[${AXIS}="vertical"] [${SCROLL}] { overflow-x: hidden !important; overflow-y: auto !important; }
table[${SCROLL}] { display: block !important; }
math[${SCROLL}] { display: block !important; }
[${FIT}="picture"] { block-size: auto !important; }
/* What goes on past the edge shows that it does: a shadow at each edge the
   content continues past (the theme's colour covers it where it ends), and a
   scroll bar that is always there, not only under the pointer. */
[${SCROLL}] {
    background:
        linear-gradient(to right, var(--theme-bg-color, #fff) 30%, transparent) left / 2em 100% no-repeat local,
        linear-gradient(to left, var(--theme-bg-color, #fff) 30%, transparent) right / 2em 100% no-repeat local,
        radial-gradient(farthest-side at 0 50%, rgba(0, 0, 0, .3), transparent) left / .9em 100% no-repeat scroll,
        radial-gradient(farthest-side at 100% 50%, rgba(0, 0, 0, .3), transparent) right / .9em 100% no-repeat scroll !important;
}
:root[${AXIS}="vertical"] [${SCROLL}] {
    background:
        linear-gradient(to bottom, var(--theme-bg-color, #fff) 30%, transparent) top / 100% 2em no-repeat local,
        linear-gradient(to top, var(--theme-bg-color, #fff) 30%, transparent) bottom / 100% 2em no-repeat local,
        radial-gradient(farthest-side at 50% 0, rgba(0, 0, 0, .3), transparent) top / 100% .9em no-repeat scroll,
        radial-gradient(farthest-side at 50% 100%, rgba(0, 0, 0, .3), transparent) bottom / 100% .9em no-repeat scroll !important;
}
[${SCROLL}]::-webkit-scrollbar { width: 8px; height: 8px; }
[${SCROLL}]::-webkit-scrollbar-thumb { background: rgba(128, 128, 128, .6); border-radius: 4px; }
[${SCROLL}]::-webkit-scrollbar-track { background: rgba(128, 128, 128, .12); }
[${CLIP}] { max-inline-size: 100% !important; overflow: clip !important; }
:root[${AXIS}="horizontal"] [${CLIP}] { overflow-y: visible !important; }
:root[${AXIS}="vertical"] [${CLIP}] { overflow-x: visible !important; }
table[${CLIP}] { display: block !important; }
[${WRAP}] { white-space: pre-wrap !important; overflow-wrap: anywhere !important; }
`

/**
 * What to do with a text block whose natural inline size is `natural` on a
 * line `available` long, at the `scale` it has now: null when it fits,
 * { scale } to set its text at that scale, { scroll: true } to scroll it.
 */
export const fitFor = (natural, available, scale = 1) => {
    if (!(natural > 0) || !(available > 0) || natural <= available + 0.5) return null
    // A little under the exact ratio: text sizes round.
    const next = Math.floor(scale * available / natural * 1000) / 1000 - 0.005
    return next >= MIN_TEXT_SCALE ? { scale: next } : { scroll: true }
}

const isInlineDisplay = d => /^(inline|contents)\b/.test(d) && !/flow-root/.test(d)

// The box whose content width the block may take.
const containingBlock = (el, view) => {
    for (let p = el.parentElement; p; p = p.parentElement)
        if (!isInlineDisplay(view.getComputedStyle(p).display)) return p
    return null
}

const contentSize = (el, view, vertical) => {
    const s = view.getComputedStyle(el)
    return vertical
        ? el.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom)
        : el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight)
}

// Along the line: a listing's text may overflow its own box, which keeps to
// the column; the others' boxes are as wide as their content.
const naturalSize = (el, vertical) => {
    const offset = vertical ? el.offsetHeight : el.offsetWidth
    const scroll = vertical ? el.scrollHeight : el.scrollWidth
    const rects = el.getClientRects()
    const rect = rects.length ? (vertical ? rects[0].height : rects[0].width) : 0
    return Math.max(offset ?? 0, scroll ?? 0, rect)
}

const availableSize = (el, view, vertical, column) => {
    if (el.localName === 'pre') return Math.min(contentSize(el, view, vertical), column)
    const cb = containingBlock(el, view)
    return Math.min(cb ? contentSize(cb, view, vertical) : column, column)
}

// A picture held to the column's width but not to its proportions, as an
// image with both width and height attributes is.
const squeezed = (el, vertical, available) => {
    if (el.localName !== 'img' || !el.naturalWidth || !el.naturalHeight) return false
    const w = el.offsetWidth, h = el.offsetHeight
    if (!w || !h || (vertical ? h : w) < available - 1) return false
    return Math.abs(w / h - el.naturalWidth / el.naturalHeight) > 0.02 * (el.naturalWidth / el.naturalHeight)
}

// A formula scrolls together with the paragraph it stands in: laid out as
// a box of its own, a MathML formula loses its layout.
const scrollBox = (el, view) => {
    if (el.localName !== 'math') return el
    const cb = containingBlock(el, view)
    return cb && cb.localName !== 'body' && cb !== el.ownerDocument.documentElement ? cb : el
}

const blocks = new WeakMap()

/** Makes the wide blocks of `doc` fit its columns now and after every
 * change of layout. */
export const fitWideBlocks = (doc, { vertical = false } = {}) => {
    const root = doc.documentElement
    const view = doc.defaultView
    if (!root || !view || !doc.body) return
    const previous = blocks.get(doc)
    if (previous) {
        previous.vertical = vertical
        previous.schedule(true)
        return
    }
    const state = { vertical, key: '', pending: false }
    blocks.set(doc, state)
    const style = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style')
    style.setAttribute('data-quirelle', '')
    style.setAttribute(OWN_STYLE, '')
    style.textContent = SCROLL_CSS
    ;(doc.head ?? root).append(style)

    // The paginator restyles the root on every layout; only a change of
    // column or type size needs the blocks measured again.
    const layoutKey = () => {
        const body = doc.body
        return [body.clientWidth, body.clientHeight, view.getComputedStyle(body).fontSize,
            view.getComputedStyle(root).columnWidth, state.vertical].join()
    }
    const fit = () => {
        state.pending = false
        if (!doc.body || !doc.defaultView) return
        if (layoutKey() === state.key) return
        refit(doc, style, state.vertical)
        state.key = layoutKey()
    }
    state.schedule = (force = false) => {
        if (force) state.key = ''
        if (state.pending) return
        state.pending = true
        view.requestAnimationFrame(fit)
    }
    new view.MutationObserver(() => state.schedule())
        .observe(root, { attributes: true, attributeFilter: ['style'] })
    new view.ResizeObserver(() => state.schedule(true)).observe(doc.body)
    doc.fonts?.addEventListener?.('loadingdone', () => state.schedule(true))
    state.schedule(true)
}

const refit = (doc, style, vertical) => {
    const view = doc.defaultView
    // Measured as the book lays them out. A document with nothing to fit
    // is left alone: any change of style sheet costs a layout.
    if (!doc.body.querySelector(CANDIDATES)) return
    if (style.textContent !== SCROLL_CSS) style.textContent = SCROLL_CSS
    for (const el of doc.querySelectorAll(`[${FIT}], [${SCROLL}], [${WRAP}], [${CLIP}]`)) {
        el.removeAttribute(FIT)
        el.removeAttribute(CLIP)
        el.removeAttribute(SCROLL)
        el.removeAttribute(WRAP)
    }
    const axis = vertical ? 'vertical' : 'horizontal'
    if (doc.documentElement.getAttribute(AXIS) !== axis) doc.documentElement.setAttribute(AXIS, axis)
    const body = doc.body
    const column = contentSize(body, view, vertical)
    if (!(column > 0)) return
    const root = doc.documentElement
    const paged = view.getComputedStyle(root).columnWidth !== 'auto'
    const page = !paged ? Infinity : vertical ? contentSize(root, view, false) : (() => {
        const s = view.getComputedStyle(root)
        return root.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom)
    })()
    const pictures = [], scaled = [], scrolled = []
    for (const el of body.querySelectorAll(CANDIDATES)) {
        // The outermost block decides: a formula in a table goes with it.
        if (el.parentElement?.closest(CANDIDATES)) continue
        const available = availableSize(el, view, vertical, column)
        if (PICTURES.has(el.localName)) {
            if (squeezed(el, vertical, available)) pictures.push(el)
            continue
        }
        const fit = fitFor(naturalSize(el, vertical), available)
        if (fit?.scroll) scrolled.push(el)
        else if (fit) scaled.push({ el, available, scale: fit.scale })
    }
    for (const el of pictures) el.setAttribute(FIT, 'picture')
    if (!pictures.length && !scaled.length && !scrolled.length) return
    const rules = () => scaled.map(({ scale }, i) => `[${FIT}="${i}"] { font-size: ${scale * 100}% !important; }`)
    scaled.forEach(({ el }, i) => el.setAttribute(FIT, String(i)))
    style.textContent = SCROLL_CSS + rules().join('\n')
    // Not every width follows the text size (a cell or a space may be given
    // in pixels): what is still too wide shrinks once more, or scrolls.
    let again = false
    for (const block of scaled) {
        const fit = fitFor(naturalSize(block.el, vertical), block.available, block.scale)
        if (!fit) continue
        again = true
        if (fit.scroll) block.scroll = true
        else block.scale = fit.scale
    }
    for (const block of scaled) if (block.scroll) {
        block.el.removeAttribute(FIT)
        scrolled.push(block.el)
    }
    if (again) style.textContent = SCROLL_CSS + rules().join('\n')
    // Sizes across the lines, all read before any is changed.
    const boxes = scrolled.map(el => {
        const box = scrollBox(el, view)
        return { el, box, tall: (vertical ? box.offsetWidth : box.offsetHeight) > page }
    })
    const shrunk = []
    for (const { el, box, tall } of boxes) {
        if (!tall) box.setAttribute(SCROLL, '')
        else if (el.localName === 'pre') el.setAttribute(WRAP, '')
        else shrunk.push(box)
    }
    if (!shrunk.length) return
    const first = scaled.length
    shrunk.forEach((box, i) => {
        box.setAttribute(FIT, String(first + i))
        box.setAttribute(CLIP, '')
    })
    style.textContent += '\n' + shrunk.map((_, i) =>
        `[${FIT}="${first + i}"] { font-size: ${MIN_TEXT_SCALE * 100}% !important; }`).join('\n')
}

// A wheel notch counted in lines scrolls a block this far.
const LINE_PX = 40

/**
 * A wheel turned (or pushed sideways, or turned with Shift) over a block that
 * scrolls: the block scrolls along its line, forward for the wheel turned
 * down, and the page stays where it is, even at the block's end, so that
 * reading a wide formula never turns the page by surprise. Returns whether
 * the wheel was the block's.
 */
export const scrollWideBlock = e => {
    const block = e.target?.closest?.(`[${SCROLL}]`)
    if (!block) return false
    const view = block.ownerDocument.defaultView
    const vertical = block.ownerDocument.documentElement.getAttribute(AXIS) === 'vertical'
    const room = vertical ? block.scrollHeight - block.clientHeight : block.scrollWidth - block.clientWidth
    if (room < 1) return false
    const unit = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? (vertical ? block.clientHeight : block.clientWidth) : 1
    const delta = (Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY) * unit
    if (vertical) block.scrollTop += delta
    else {
        // Forward is the way the line runs.
        const rtl = view.getComputedStyle(block).direction === 'rtl'
        block.scrollLeft += rtl ? -delta : delta
    }
    return true
}
