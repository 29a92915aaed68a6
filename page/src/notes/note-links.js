// SPDX-License-Identifier: MIT
// Which links are note references, and which part of the target document
// is the note. A link the book marks as one (EPUB 3.3 noteref, DPUB-ARIA
// doc-noteref) always is. Most books mark nothing: there a link counts when
// it looks like a note marker ("[1]", "*", a superscript) and the short
// element it points at links back to it, which is how every hand-made note
// works and what a table of contents, a cross reference or a glossary that
// does not link back never does.

import { languageAt } from '../writing/content-language.js'

const OPS = 'http://www.idpf.org/2007/ops'

const tokens = value => new Set((value ?? '').split(/\s+/).filter(Boolean))
export const epubTypes = el => tokens(el?.getAttributeNS?.(OPS, 'type') ?? el?.getAttribute?.('epub:type'))
export const roles = el => tokens(el?.getAttribute?.('role'))

// Elements that sit inside a line: a note's target may be one of them (an
// anchor on the note's number), the note itself is the block around it.
const INLINE = new Set(['a', 'abbr', 'b', 'bdi', 'bdo', 'big', 'cite', 'code', 'data', 'del', 'dfn', 'em',
    'font', 'i', 'ins', 'kbd', 'label', 'mark', 'q', 'rb', 'rp', 'rt', 'rtc', 'ruby', 's', 'samp', 'small',
    'span', 'strike', 'strong', 'sub', 'sup', 'time', 'tt', 'u', 'var', 'wbr'])
const isInline = el => INLINE.has(el.localName)
const isRoot = el => !el || el.localName === 'body' || el.localName === 'html' || !el.parentElement

const OPEN = '[(（［〔【〈《<{'
const CLOSE = '])）］〕】〉》>}'
// What a marker says inside its brackets: a number in any script's digits,
// a letter or two, a small roman numeral, a run of the usual note signs,
// optionally with a number after them ("*1", "※2", "注3").
const MARKER_CORE = new RegExp('^(?:'
    + '(?:注|原注|訳注|補注|[*＊†‡§¶#※✝])*\\s*\\p{Nd}{1,4}'
    + '|[*＊†‡§¶#※✝]{1,4}'
    + '|[a-zA-Z]{1,2}'
    + '|[ivxlcIVXLC]{1,5}'
    + ')$', 'u')

/** Whether `text` (a link's text) reads as a note marker. */
export const isMarkerText = text => {
    let t = (text ?? '').replace(/\s+/g, '')
    if (!t || t.length > 10) return false
    const open = OPEN.indexOf(t[0])
    if (open >= 0 && t.at(-1) === CLOSE[open]) t = t.slice(1, -1)
    return MARKER_CORE.test(t)
}

const raised = el => {
    if (!el || el.nodeType !== 1) return false
    if (el.localName === 'sup') return true
    const va = el.ownerDocument?.defaultView?.getComputedStyle?.(el)?.verticalAlign ?? ''
    return va === 'super' || va === 'top' || va === 'text-top' || /^\d/.test(va)
}

/** Whether the link `a` looks like a marker: short marker text, or short
 * text set as a superscript. */
export const looksLikeMarker = a => {
    const text = a.textContent ?? ''
    if (isMarkerText(text)) return true
    if (text.replace(/\s+/g, '').length > 10 || !text.trim()) return false
    return raised(a) || raised(a.parentElement)
        || (a.children.length === 1 && raised(a.children[0]))
}

const BACKLINK = a => epubTypes(a).has('backlink') || roles(a).has('doc-backlink')

const NOTE_TYPES = ['footnote', 'endnote', 'rearnote', 'note']
const NOTE_ROLES = ['doc-footnote', 'doc-endnote', 'note']
/** Whether the book says `el` is a note (EPUB 3.3 structural semantics,
 * DPUB-ARIA). */
export const markedAsNote = el => NOTE_TYPES.some(t => epubTypes(el).has(t)) || NOTE_ROLES.some(r => roles(el).has(r))

/** Whether the book says `a` is a note reference. */
export const markedAsNoteref = a => epubTypes(a).has('noteref') || roles(a).has('doc-noteref')

/**
 * The element that holds the note `target` points into: the target itself
 * when it is a block, else the block around it; an empty anchor placed
 * before its note stands for the block that follows it. Null when that is
 * the whole document.
 */
export const noteElement = target => {
    if (!target || target.nodeType !== 1 || isRoot(target)) return null
    let el = target
    if (isInline(el) && !el.textContent.trim()) {
        const next = el.nextElementSibling
        if (next && !isInline(next)) return next
    }
    while (isInline(el) && !isRoot(el.parentElement)) el = el.parentElement
    if (isRoot(el) || isInline(el)) {
        const next = target.nextElementSibling
        return next && !isInline(next) ? next : null
    }
    return el
}

/** The range a popup shows for note element `el`: a definition-list term
 * takes its definitions with it. */
export const noteRange = el => {
    const range = el.ownerDocument.createRange()
    if (el.localName === 'dt') {
        let last = el
        while (last.nextElementSibling?.localName === 'dd') last = last.nextElementSibling
        range.setStartBefore(el)
        range.setEndAfter(last)
    } else range.selectNodeContents(el)
    return range
}

// A note is at most a few paragraphs; a whole section, or anything with a
// heading in it, is a place to go to.
const MAX_NOTE_CHARS = 6000
const HEADING = 'h1, h2, h3, h4, h5, h6'
const modest = el => !el.matches(HEADING) && !el.querySelector(HEADING)
    && (el.textContent ?? '').length <= MAX_NOTE_CHARS

/** Whether nothing but white space comes before `el` inside `block`. */
export const startsBlock = (el, block) => {
    const range = el.ownerDocument.createRange()
    range.setStart(block, 0)
    range.setEndBefore(el)
    return !range.toString().trim()
}

// The names (ids) a link back to `a` may use: its own and those of the
// inline elements around it (a <sup id="r1"> round the link).
const namesOf = a => {
    const names = new Set()
    for (let el = a; el && (el === a || isInline(el)); el = el.parentElement)
        if (el.id) names.add(el.id)
    if (a.getAttribute('name')) names.add(a.getAttribute('name'))
    return names
}

const splitHref = href => {
    const i = href.indexOf('#')
    return i < 0 ? [href, ''] : [href.slice(0, i), href.slice(i + 1)]
}
const decode = s => {
    try { return decodeURIComponent(s) } catch { return s }
}

/**
 * The link in `block` (of the document at `blockPath`) that leads back to
 * one of `names` in the document at `refPath`, if any. `resolve(href)` makes
 * an href of the block's document a path from the book's root.
 */
export const linkBack = (block, { blockPath, refPath, names, resolve }) => {
    for (const link of block.querySelectorAll('a[href]')) {
        const raw = link.getAttribute('href') ?? ''
        const [path, frag] = splitHref(raw.startsWith('#') ? blockPath + raw : resolve(raw) ?? '')
        if (frag && names.has(decode(frag)) && decode(path) === decode(refPath)) return link
    }
    return null
}

/**
 * Decides whether the link `a` (in the document at `refPath`) to element
 * `target` (in the document at `targetPath`) shows a note. Returns the note
 * element, or null when the link is to be followed.
 */
export const findNote = (a, target, { refPath, targetPath, resolve }) => {
    const note = noteElement(target)
    if (!note || note.contains(a)) return null
    if (markedAsNoteref(a)) return note
    if (BACKLINK(a) || !looksLikeMarker(a) || !modest(note)) return null
    // A note the book marks as one needs no way back.
    if (markedAsNote(target) || markedAsNote(note)) return note
    const names = namesOf(a)
    if (!names.size) return null
    const back = linkBack(note, { blockPath: targetPath, refPath, names, resolve })
    if (!back) return null
    // A note's own number links back to the text and the text's marker to
    // the note, so both look alike; the note is the block that starts with
    // its link, and a link that starts its own block is the way back.
    const own = noteElement(a)
    if (own && startsBlock(a, own) && !startsBlock(back, note)) return null
    return note
}

/** The language and base direction `el` is written in. */
export const writingOf = el => {
    const lang = languageAt(el)
    const dir = el.ownerDocument.defaultView?.getComputedStyle(el).direction === 'rtl' ? 'rtl' : 'ltr'
    return { lang, dir }
}
