// SPDX-License-Identifier: MIT
// Verse set as verse. A line of a poem too long for the column runs over
// onto the next line, and without an indent the run-over reads as a new line
// of the poem; verse sets it in from the start of the line (a hanging
// indent), each line of the poem starting flush. Lines are what the book
// makes lines: each block of a line group (a class or EPUB type that names
// a poem, verse, stanza or line group), and each line of a block broken by
// <br> or whose line breaks are kept (white-space: pre-line, pre-wrap).
// A line the book indents or hangs itself keeps the book's indent.

import { epubTypes } from '../notes/note-links.js'

export const VERSE = 'data-quirelle-verse'
const SHEET = 'data-quirelle-verse-rules'

const GROUP_NAME = /^(poem|poetry|verse|verses|stanza|linegroup|line-group|lg)$/i
const GROUP_TYPES = ['z3998:poem', 'z3998:verse', 'z3998:lyrics', 'z3998:song']
const names = el => (el.getAttribute('class') ?? '').split(/\s+/).flatMap(c => c.split(/[_-]/).concat(c))

const isGroup = el => names(el).some(n => GROUP_NAME.test(n)) || GROUP_TYPES.some(t => epubTypes(el).has(t))

// Text whose lines are its own: at least two breaks between words.
const brokenByBr = el => {
    const breaks = Array.from(el.children).filter(c => c.localName === 'br')
    if (breaks.length < 2) return false
    // Lines of verse are short; a paragraph with a break or two is prose.
    return el.textContent.trim().length / (breaks.length + 1) < 90
}

// A line break inside the element's own text, between words: only then is
// its white-space worth reading.
const ownBreak = el => Array.from(el.childNodes).some(n => n.nodeType === 3 && /\S[^\S\n]*\n\s*\S/.test(n.data))
const keepsBreaks = (el, view) => ownBreak(el) && /^pre-(line|wrap)$/.test(view.getComputedStyle(el).whiteSpace)

/** Marks the lines of verse in `doc` for a hanging indent; returns how many. */
export const markVerse = doc => {
    const body = doc.body
    const view = doc.defaultView
    if (!body || !view) return 0
    for (const el of body.querySelectorAll(`[${VERSE}]`)) el.removeAttribute(VERSE)
    const lines = new Set()
    for (const group of body.querySelectorAll('[class], [*|type]')) {
        if (!isGroup(group)) continue
        for (const line of group.children)
            if (line.textContent.trim() && !line.querySelector('p, div, li, blockquote, table')) lines.add(line)
    }
    for (const el of body.querySelectorAll('p, div, blockquote, span, li, dd')) {
        if (el.closest('pre, code')) continue
        if (brokenByBr(el)) lines.add(el)
        else if (keepsBreaks(el, view)) lines.add(el)
    }
    let marked = 0
    for (const line of lines) {
        const style = view.getComputedStyle(line)
        if (style.display.startsWith('inline') || parseFloat(style.textIndent) !== 0) continue
        line.setAttribute(VERSE, '')
        marked++
    }
    if (marked && !doc.querySelector(`style[${SHEET}]`)) {
        const sheet = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style')
        sheet.setAttribute(SHEET, '')
        sheet.setAttribute('data-quirelle', '')
        sheet.textContent = `[${VERSE}] { text-indent: 2em hanging each-line !important; }`
        ;(doc.head ?? doc.documentElement).append(sheet)
    }
    return marked
}
