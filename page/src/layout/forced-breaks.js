// SPDX-License-Identifier: MIT
// Forced breaks at the edges of a document. Every section already starts on
// a fresh page, so a chapter heading with `page-break-before: always` (or
// `break-before: page`, `right`, `column`...) would only push the text on
// and leave the first column or page empty; a break after the last content
// would add an empty page at the end. Those breaks are dropped; breaks in
// the middle of a document are the book's and stay.
//
// Marks are attributes on the book's elements; the rules that drop the
// breaks go into a style sheet of the reader's at the end of the document's
// head, after the book's own.

export const LEAD = 'data-quirelle-lead'
export const TAIL = 'data-quirelle-tail'

// Elements that show something without any text in them.
const CONTENT = new Set([
    'img', 'svg', 'video', 'audio', 'canvas', 'math', 'hr', 'iframe', 'object', 'embed',
    'input', 'button', 'select', 'textarea', 'meter', 'progress', 'image',
])

// An id selector that never matches lends the rules the weight of two ids,
// so a book's own more specific rule does not bring its break back.
const WEIGHT = '#quirelle-edge#quirelle-break'
const NONE = side => `break-${side}: auto !important; page-break-${side}: auto !important;`
    + ` -webkit-column-break-${side}: auto !important;`

const EDGE_CSS = `
:is([${LEAD}], ${WEIGHT}) { ${NONE('before')} }
:is([${LEAD}="empty"], [${TAIL}], ${WEIGHT}) { ${NONE('after')} }
:is([${TAIL}="empty"], ${WEIGHT}) { ${NONE('before')} }
`

const isContent = node => node.nodeType === Node.TEXT_NODE
    ? /\S/.test(node.nodeValue)
    : CONTENT.has(node.localName)

// Elements in the way from `start`, one node after another by `step`, up
// to the first content; `mark(el, ancestorOfContent)` is called on each.
const walk = (doc, root, forward, mark) => {
    const walker = doc.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT)
    if (!forward) {
        while (walker.lastChild()) { /* down to the last node */ }
    }
    const seen = []
    for (let n = forward ? walker.nextNode() : walker.currentNode; n && n !== root;
        n = forward ? walker.nextNode() : walker.previousNode()) {
        if (isContent(n)) {
            const ancestors = new Set()
            for (let a = n.nodeType === Node.ELEMENT_NODE ? n : n.parentElement; a; a = a.parentElement)
                ancestors.add(a)
            for (const el of seen) mark(el, ancestors.has(el))
            for (const a of ancestors) if (root.contains(a)) mark(a, true)
            return
        }
        if (n.nodeType === Node.ELEMENT_NODE) seen.push(n)
    }
}

/** Marks the elements whose forced breaks come before the first content or
 * after the last content of `doc`. */
export const markEdgeBreaks = doc => {
    const body = doc.body
    if (!body) return
    for (const el of body.querySelectorAll(`[${LEAD}], [${TAIL}]`)) {
        el.removeAttribute(LEAD)
        el.removeAttribute(TAIL)
    }
    if (!doc.querySelector('style[data-quirelle-edges]')) {
        const style = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style')
        style.setAttribute('data-quirelle', '')
        style.setAttribute('data-quirelle-edges', '')
        style.textContent = EDGE_CSS
        ;(doc.head ?? doc.documentElement).append(style)
    }
    walk(doc, body, true, (el, holds) => el.setAttribute(LEAD, holds ? '' : 'empty'))
    walk(doc, body, false, (el, holds) => el.setAttribute(TAIL, holds ? '' : 'empty'))
}
