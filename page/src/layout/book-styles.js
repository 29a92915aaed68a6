// SPDX-License-Identifier: MIT
// The reader's settings turned into CSS for book documents, and the parts of
// styling that must look at a loaded document (vertical glyphs, ruby, the
// publisher's style sheets, writing mode hidden on a wrapper).

import { genericFamiliesCSS, cjkFamilies, SERIF_VAR, SANS_VAR } from '../writing/cjk-fonts.js'
import { applyVerticalForms } from '../writing/vertical-forms.js'
import { markRuby, rubyCSS } from '../writing/ruby-layout.js'
import { hyphenationCSS, markHyphenation } from '../writing/hyphenation.js'
import { declaredLanguage } from '../writing/content-language.js'

export const THEMES = {
    light: { fg: '#1a1a1a', bg: '#ffffff', link: '#1a56b0', ui: 'light' },
    sepia: { fg: '#4b3a26', bg: '#f4ecd8', link: '#7a4a12', ui: 'light' },
    dark: { fg: '#dcdcdc', bg: '#1b1b1d', link: '#8ab4f8', ui: 'dark' },
    // Black on white, links underlined in pure blue.
    contrast: { fg: '#000000', bg: '#ffffff', link: '#0000cc', ui: 'light' },
}

export const DEFAULT_SETTINGS = Object.freeze({
    fontSize: 100,          // percent of the book's own size
    lineHeight: 0,          // 0: the book's own
    margin: 6,              // page gap, percent of the page width
    theme: 'light',
    publisherStyles: true,
    writingMode: 'auto',    // 'auto' | 'horizontal' | 'vertical'
    ruby: true,
    flow: 'auto',           // 'auto' (the book's rendition:flow) | 'paginated' | 'scrolled'
    columns: 'auto',        // 'auto' (by line length) | 1 | 2
    zoom: 'fit-page',       // fixed layout: 'fit-page' | 'fit-width' | number
})

const OUR_STYLE = 'data-quirelle'

const SERIF = `var(${SERIF_VAR}, serif)`

// Placed before the book's styles: defaults a book may override. Chinese,
// Japanese and Korean text is set in the serif (Mincho) face of its
// language; lines stand 1.75 apart, which leaves room between them for ruby
// at half size (JLREQ); line breaking is strict (no small kana or long vowel
// mark at the start of a line), 、。 may hang past the end of a full line,
// and a little space sets Latin letters and digits apart from kanji and kana.
// Only a root that declares its language takes these: a book's language is
// not its documents' (EPUB 3.3), and elsewhere they would override what the
// book's own rules pass down.
const beforeCSS = () => `
${genericFamiliesCSS()}
:where(:root:lang(ja)), :where(:root:lang(zh)), :where(:root:lang(ko)) {
    font-family: ${SERIF};
    line-height: 1.75;
    line-break: strict;
    hanging-punctuation: allow-end;
    text-autospace: normal;
}
:where(html) { -webkit-text-size-adjust: none; text-size-adjust: none; }
`

// Placed after the book's styles: what the reader chose wins.
const afterCSS = (s, { fixedLayout }) => {
    const theme = THEMES[s.theme] ?? THEMES.light
    const parts = [`html { --theme-bg-color: ${theme.bg}; color-scheme: ${theme.ui}; }`]
    // Ruby text is furigana: never part of a copied selection.
    parts.push('rt, rp { -webkit-user-select: none; user-select: none; }')
    if (!s.ruby) parts.push('rt, rp { display: none !important; }')
    // Fixed pages keep the publisher's layout; only the generic families
    // find the face of the text's language.
    if (fixedLayout) return [...parts, genericFamiliesCSS()].join('\n')
    parts.push(rubyCSS())
    if (s.theme !== 'light') parts.push(`
html, body { color: ${theme.fg} !important; background-color: ${theme.bg} !important; }
body :is(p, div, span, section, article, aside, header, footer, blockquote, li, dt, dd,
    h1, h2, h3, h4, h5, h6, td, th, em, strong, b, i, small, big, sup, sub, ruby, rt, font, cite, q, pre, code) {
    color: inherit !important; background-color: transparent !important;
}
a:any-link { color: ${theme.link} !important; }
${s.theme === 'contrast' ? 'a:any-link { text-decoration: underline !important; }' : ''}
`)
    // Colours of images are the publisher's; a dark theme never filters them.
    if (s.fontSize !== 100) parts.push(`html { font-size: ${s.fontSize}% !important; }`)
    if (s.lineHeight) parts.push(`body, body :is(p, div, li, dd, dt, blockquote, span) { line-height: ${s.lineHeight} !important; }`)
    if (!s.publisherStyles) parts.push(`
body { font-family: ${SERIF}; line-height: ${s.lineHeight || 1.7}; }
p { margin-block: 0; text-indent: 1em; }
img, svg, video { max-inline-size: 100%; }
`)
    if (s.writingMode === 'horizontal') parts.push(`
html, body, body * { -webkit-writing-mode: horizontal-tb !important; writing-mode: horizontal-tb !important; }`)
    else if (s.writingMode === 'vertical') parts.push(`
html, body { -webkit-writing-mode: vertical-rl !important; writing-mode: vertical-rl !important; }`)
    return parts.join('\n')
}

export const settingsCSS = (s, opts = {}) => [beforeCSS(), afterCSS(s, opts)]

// The book's sheets that "publisher styles off" turned off, and only those,
// come back on: an alternate style sheet stays out, as it was.
const turnedOff = new WeakSet()
const prepared = new WeakSet()
// The book's language, for the text of each document that declares none.
const bookLanguages = new WeakMap()

const isAlternate = node => node?.localName === 'link'
    && /(^|\s)alternate(\s|$)/i.test(node.getAttribute('rel') ?? '')

/** Turns the book's own style sheets on or off, leaving the reader's. */
export const setPublisherStyles = (doc, on) => {
    for (const sheet of Array.from(doc.styleSheets)) {
        const owner = sheet.ownerNode
        if (owner?.hasAttribute?.(OUR_STYLE)) continue
        if (on) {
            if (!turnedOff.has(sheet)) continue
            turnedOff.delete(sheet)
            sheet.disabled = false
        } else if (!sheet.disabled && !isAlternate(owner)) {
            turnedOff.add(sheet)
            sheet.disabled = true
        }
    }
    // The root and the body carry the paginator's own inline styles (its
    // columns and sizes) beside the book's: taking theirs away would undo
    // the pagination.
    for (const el of doc.querySelectorAll('body [style]')) {
        if (on) {
            const saved = el.getAttribute('data-quirelle-style')
            if (saved != null) {
                el.setAttribute('style', saved)
                el.removeAttribute('data-quirelle-style')
            }
        } else if (!el.hasAttribute('data-quirelle-style')) {
            el.setAttribute('data-quirelle-style', el.getAttribute('style'))
            el.removeAttribute('style')
        }
    }
    if (prepared.has(doc)) typeset(doc)
}

// What depends on the styles in force: vertical glyph forms, the side of
// each ruby annotation and where justified text is hyphenated.
const typeset = doc => {
    applyVerticalForms(doc)
    markRuby(doc)
    markHyphenation(doc, { language: bookLanguages.get(doc) })
}


const VERTICAL = /^vertical|^tb/i

/** Writing mode a document is meant to have: that of the root, the body, or
 * a wrapper that holds the body's content. */
export const findWritingMode = doc => {
    const view = doc.defaultView
    const mode = el => view.getComputedStyle(el).writingMode
    if (!doc.body) return mode(doc.documentElement)
    const bodyMode = mode(doc.body)
    if (VERTICAL.test(bodyMode)) return bodyMode
    // A book that sets the mode on one wrapper inside <body>.
    let el = doc.body
    for (let depth = 0; depth < 3; depth++) {
        const kids = Array.from(el.children).filter(k =>
            !['script', 'style', 'link', 'meta'].includes(k.localName))
        if (kids.length !== 1) break
        el = kids[0]
        const m = mode(el)
        if (VERTICAL.test(m)) return m
    }
    return bodyMode
}

/**
 * Prepares a freshly loaded book document before the paginator measures it:
 * lifts a wrapper's vertical writing mode to the root so pages flow in that
 * direction, gives vertical text its vertical glyph forms and ruby its place
 * between the lines. `language` is the book's: where the document declares
 * none of its own, it chooses the reader's default faces and the dictionary
 * that hyphenates justified text, and nothing else.
 */
export const prepareDocument = (doc, { language } = {}) => {
    // The paginator puts the reader's settings into a <style> at each end of
    // <head> before the document is handed to us; mark them as ours.
    for (const el of [doc.head?.firstElementChild, doc.head?.lastElementChild])
        if (el?.localName === 'style' && el.attributes.length === 0) el.setAttribute(OUR_STYLE, '')
    const style = doc.createElement('style')
    style.setAttribute(OUR_STYLE, '')
    const mode = findWritingMode(doc)
    const vertical = VERTICAL.test(mode)
    const rules = []
    if (vertical) {
        const bodyMode = doc.defaultView.getComputedStyle(doc.body ?? doc.documentElement).writingMode
        if (!VERTICAL.test(bodyMode)) rules.push(
            `html, body { -webkit-writing-mode: ${mode}; writing-mode: ${mode}; }`)
    }
    const families = doc.documentElement && declaredLanguage(doc.documentElement) === undefined && cjkFamilies(language)
    if (families) rules.push(`:where(:root) { ${SERIF_VAR}: ${families.serif}; ${SANS_VAR}: ${families.sans}; `
        + `font-family: ${SERIF}; }`)
    rules.push(hyphenationCSS(language))
    style.textContent = rules.join('\n')
    ;(doc.head ?? doc.documentElement).append(style)
    prepared.add(doc)
    bookLanguages.set(doc, language)
    typeset(doc)
    return { vertical, mode }
}

/** A fixed-layout document keeps the publisher's layout; its vertical text
 * still needs the vertical glyph forms that WebKitGTK does not pick. */
export const prepareFixedDocument = doc => {
    applyVerticalForms(doc)
}

export { OUR_STYLE }
