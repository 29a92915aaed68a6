// SPDX-License-Identifier: MIT
// Ruby set in the space between lines, as JLREQ sets it: a line with
// furigana keeps the same pitch as one without. WebKit makes room for an
// annotation by adding its whole height to the line box, so lines with ruby
// stand further apart than the others. A negative margin on the annotation's
// far side (away from its base) takes that room back; WebKit still draws the
// annotation against its base, so it reaches into the gap between the lines
// instead. The reader's line height for Japanese (1.75) leaves that gap wide
// enough for ruby at half the text's size.
//
// WebKit draws the annotation against its base's content box, which in CJK
// fonts reaches well beyond the glyphs (Noto CJK: a quarter em on each side
// of the em box); the ruby would float halfway to the line before. A margin
// on the near side brings it back to its base: the room between the content
// boxes and the glyphs, measured per annotation (fonts differ, and a book's
// own font may fit its glyphs tightly), in tenths of the annotation's em.
//
// Which block side is "far" depends on ruby-position and the writing mode,
// so each annotation is marked with it: "start" (over in horizontal-tb and
// vertical-rl text) or "end" (under, or over in vertical-lr), and the
// near-side tenths. Annotations that are not laid out as ruby (a book that
// restyles <rt>) or that sit between characters are left unmarked.

import { isVerticalMode } from './vertical-forms.js'

export const RUBY_SIDE = 'data-quirelle-ruby'

/** The block side of its base that an annotation with these computed styles
 * is drawn on: 'start', 'end', or null when it is not an interlinear one.
 * One hidden by the reader's furigana setting counts as shown. */
export const annotationSide = ({ display, rubyPosition, writingMode }) => {
    if ((display !== 'ruby-text' && display !== 'none') || /inter-character/i.test(rubyPosition ?? '')) return null
    const under = /under|after/i.test(rubyPosition ?? '')
    const flipped = /^vertical-lr$/i.test(writingMode ?? '')
    return under !== flipped ? 'end' : 'start'
}

/**
 * Tenths of the annotation's em that it may move towards its base: half of
 * what each content box has beyond its font size (the em box sits about in
 * the middle of it), less a fifth of an em that stays between ruby and base
 * glyphs, rounded down. `base` and `annotation` are block sizes of the
 * content boxes, `baseFont` and `annotationFont` font sizes, in pixels.
 */
export const nearSideTenths = ({ base, baseFont, annotation, annotationFont }) => {
    if (!(annotation > 0 && annotationFont > 0 && base > 0 && baseFont > 0)) return 0
    const room = Math.max(0, base - baseFont) / 2 + Math.max(0, annotation - annotationFont) / 2
    return Math.max(0, Math.min(9, Math.floor(room / annotationFont * 10) - 2))
}

/** The reader's rules for marked annotations. */
export const rubyCSS = () => [
    `rt[${RUBY_SIDE}^="start"] { margin-block-start: -10em; }`,
    `rt[${RUBY_SIDE}^="end"] { margin-block-end: -10em; }`,
    ...Array.from({ length: 9 }, (_, i) =>
        `rt[${RUBY_SIDE}="start ${i + 1}"] { margin-block-end: -0.${i + 1}em; }\n`
        + `rt[${RUBY_SIDE}="end ${i + 1}"] { margin-block-start: -0.${i + 1}em; }`),
].join('\n')

// The first text of a ruby's base, outside its annotations.
const baseText = ruby => {
    const walker = ruby.ownerDocument.createTreeWalker(ruby, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode())
        if (n.data.trim() && !n.parentElement.closest('rt, rp, rtc')) return n
    return null
}

// The block sizes of a base's and an annotation's content boxes depend on
// their fonts, writing modes and the annotation's own box, not on where they
// stand: they are measured once for each such kind of ruby. Measuring in the
// book's document would lay out the whole chapter before its columns are
// set (for a long chapter, most of a second), so they are measured in a
// small document of the reader's own, unless a font the book brings is
// among the faces asked for: only the book's document has it.
const KIND_PROPS = ['font-style', 'font-variant', 'font-weight', 'font-stretch', 'font-size', 'font-family',
    'writing-mode', 'text-orientation', 'padding-top', 'padding-right', 'padding-bottom', 'padding-left',
    'border-top-width', 'border-right-width', 'border-bottom-width', 'border-left-width',
    'border-top-style', 'border-right-style', 'border-bottom-style', 'border-left-style']
const BASE_PROPS = ['font-style', 'font-variant', 'font-weight', 'font-stretch', 'font-size', 'font-family',
    'writing-mode', 'text-orientation']

const styleOf = (cs, props) => props.map(p => `${p}: ${cs.getPropertyValue(p)}`).join('; ')

const familiesOf = family => family.split(',').map(f => f.trim().replace(/^["']|["']$/g, '').toLowerCase())

// A document of the reader's for measuring, beside the book's frame.
const scratchFor = doc => {
    const host = doc.defaultView?.frameElement?.ownerDocument
    if (!host?.body) return null
    let frame = host.querySelector('iframe[data-quirelle-measure]')
    if (!frame) {
        frame = host.createElement('iframe')
        frame.setAttribute('data-quirelle-measure', '')
        frame.setAttribute('aria-hidden', 'true')
        frame.tabIndex = -1
        frame.style.cssText = 'position: fixed; left: -400px; top: 0; width: 200px; height: 200px; '
            + 'visibility: hidden; border: 0; pointer-events: none'
        host.body.append(frame)
    }
    const sdoc = frame.contentDocument
    if (!sdoc?.body) return null
    return sdoc
}

const measureIn = (mdoc, baseStyle, rtStyle, vertical) => {
    const ns = 'http://www.w3.org/1999/xhtml'
    const ruby = mdoc.createElementNS(ns, 'ruby')
    const base = mdoc.createElementNS(ns, 'span')
    base.setAttribute('style', baseStyle)
    base.textContent = '字'
    const rt = mdoc.createElementNS(ns, 'rt')
    rt.setAttribute('style', rtStyle)
    rt.textContent = 'じ'
    ruby.append(base, rt)
    const holder = mdoc.createElementNS(ns, 'div')
    holder.setAttribute('style', baseStyle)
    holder.append(ruby)
    mdoc.body.append(holder)
    try {
        const range = mdoc.createRange()
        range.setStart(base.firstChild, 0)
        range.setEnd(base.firstChild, 1)
        const block = r => r ? (vertical ? r.width : r.height) : 0
        return { base: block(range.getClientRects()[0]), annotation: block(rt.getBoundingClientRect()) }
    } finally {
        holder.remove()
    }
}

/** Marks every annotation of `doc`; run again whenever the style sheets in
 * force change. Everything is measured before anything is marked. */
export const markRuby = doc => {
    const view = doc.defaultView
    if (!view) return
    const rts = Array.from(doc.getElementsByTagName('rt'))
    const bookFaces = new Set(Array.from(doc.fonts ?? [], f => familiesOf(f.family)[0]))
    const scratch = scratchFor(doc)
    const sizes = new Map()
    const range = doc.createRange()
    const marks = rts.map(rt => {
        const cs = view.getComputedStyle(rt)
        const side = annotationSide(cs)
        if (!side) return null
        const ruby = rt.closest('ruby')
        const base = ruby && baseText(ruby)
        if (!base || cs.display === 'none') return `${side} 0`
        const vertical = isVerticalMode(cs.writingMode)
        const bs = view.getComputedStyle(base.parentElement)
        const baseStyle = styleOf(bs, BASE_PROPS)
        const rtStyle = styleOf(cs, KIND_PROPS)
        const key = `${baseStyle}|${rtStyle}`
        let size = sizes.get(key)
        if (!size) {
            const own = [cs.fontFamily, bs.fontFamily].some(f => familiesOf(f).some(x => bookFaces.has(x)))
            if (scratch && !own) size = measureIn(scratch, baseStyle, rtStyle, vertical)
            else {
                const block = r => r ? (vertical ? r.width : r.height) : 0
                range.setStart(base, 0)
                range.setEnd(base, 1)
                size = { base: block(range.getClientRects()[0]), annotation: block(rt.getBoundingClientRect()) }
            }
            sizes.set(key, size)
        }
        return `${side} ${nearSideTenths({
            base: size.base, baseFont: parseFloat(bs.fontSize),
            annotation: size.annotation, annotationFont: parseFloat(cs.fontSize),
        })}`
    })
    rts.forEach((rt, i) => {
        if (marks[i] == null) rt.removeAttribute(RUBY_SIDE)
        else if (rt.getAttribute(RUBY_SIDE) !== marks[i]) rt.setAttribute(RUBY_SIDE, marks[i])
    })
}
