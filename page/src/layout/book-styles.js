// SPDX-License-Identifier: MIT
// The reader's settings turned into CSS for book documents, and the style
// rules that must look at a loaded document first (the publisher's style
// sheets, a writing mode set on a wrapper, the faces of the book's language).
// Which of these a section gets, and in which order, is section-layout.js's.

import { autospaceCSS } from '../writing/autospace.js'
import { genericFamiliesCSS, cjkFamilies, SERIF_VAR, SANS_VAR } from '../writing/cjk-fonts.js'
import { rubyCSS } from '../writing/ruby-layout.js'
import { hyphenationCSS } from '../writing/hyphenation.js'
import { declaredLanguage } from '../writing/content-language.js'
import { typefaceFamily } from '../writing/typefaces.js'
import { motionCSS, desktopMotion } from './motion.js'
import { TEXT_SCALE_VAR } from '../book/epub-css.js'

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
    typeface: 'book',       // 'book' | 'serif' | 'sans' | 'face:<family>' (typefaces.js)
    tcy: 'auto',            // 'auto': digits upright in vertical lines (JLReq) | 'book': only where the book says
    // 'book': a book's animations run, a few seconds at most (motion.js) |
    // 'reduced': none run; the desktop's choice until the reader makes one.
    motion: desktopMotion(),
})

const OUR_STYLE = 'data-quirelle'

const SERIF = `var(${SERIF_VAR}, serif)`

// How Chinese, Japanese and Korean text is set where the book says nothing
// (JLReq): every line but a paragraph's last justified flush to both ends
// (3.8), the last at the start; line breaking strict (no small kana or long
// vowel mark at the start of a line), and only 、。 hanging past the end of
// a full line; no slant made up for kana and kanji, which no Japanese face
// has (an <em> in Japanese is shown with sesame marks instead, 3.3.9).
const jlreqCSS = (roots, em = 'em:lang(ja)') => `
${roots.map(r => `:where(${r})`).join(', ')} {
    text-align: justify;
    text-align-last: start;
    line-break: strict;
    hanging-punctuation: allow-end;
    font-synthesis-style: none;
}
:where(${em}) {
    font-style: normal; -webkit-text-emphasis: filled sesame; text-emphasis: filled sesame;
}`

// Placed before the book's styles: defaults a book may override. Chinese,
// Japanese and Korean text is set in the serif (Mincho) face of its
// language; lines stand 1.75 apart, which leaves room between them for ruby
// at half size (JLREQ); a little space sets Latin letters and digits apart
// from kanji and kana. Only a root that declares its language takes these: a
// book's language is not its documents' (EPUB 3.3), and elsewhere they would
// override what the book's own rules pass down.
const beforeCSS = () => `
${genericFamiliesCSS()}
:where(:root:lang(ja)), :where(:root:lang(zh)), :where(:root:lang(ko)) {
    font-family: ${SERIF};
    line-height: 1.75;
}
${jlreqCSS([':root:lang(ja)', ':root:lang(zh)', ':root:lang(ko)'])}
${autospaceCSS([':root:lang(ja)', ':root:lang(zh)', ':root:lang(ko)'])}
:where(html) { -webkit-text-size-adjust: none; text-size-adjust: none; }
`

// Placed after the book's styles: what the reader chose wins.
const afterCSS = (s, { fixedLayout }) => {
    const theme = THEMES[s.theme] ?? THEMES.light
    const parts = [`html { --theme-bg-color: ${theme.bg}; color-scheme: ${theme.ui}; }`]
    // Ruby text is furigana: never part of a copied selection.
    parts.push('rt, rp { -webkit-user-select: none; user-select: none; }')
    if (!s.ruby) parts.push('rt, rp { display: none !important; }')
    // In the document from its first frame: a delayed animation does not
    // wait out its delay first.
    parts.push(motionCSS(s.motion))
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
    // Relative sizes follow the root; the book's absolute ones are scaled
    // through TEXT_SCALE_VAR (epub-css.js).
    parts.push(`html { ${TEXT_SCALE_VAR}: ${s.fontSize / 100}; }`)
    if (s.fontSize !== 100) parts.push(`html { font-size: ${s.fontSize}% !important; }`)
    // The chosen face for the text; code and formulas keep theirs.
    const family = typefaceFamily(s.typeface)
    if (family) parts.push(`body, body :not(code, pre, kbd, samp, tt, math, code *, pre *, kbd *, samp *, math *) {
    font-family: ${family} !important; }`)
    if (s.lineHeight) parts.push(`body, body :is(p, div, li, dd, dt, blockquote, span) { line-height: ${s.lineHeight} !important; }`)
    if (!s.publisherStyles) parts.push(`
body { font-family: ${SERIF}; line-height: ${s.lineHeight || 1.7}; }
p { margin-block: 0; text-indent: 1em; }
img, svg, video { max-inline-size: 100%; }
`)
    if (s.writingMode === 'horizontal') parts.push(`
html, body, body * { -webkit-writing-mode: horizontal-tb !important; writing-mode: horizontal-tb !important; }`)
    // Right-to-left text set vertically would run its lines, and the
    // paginator its columns, from the bottom up: a blank page. Lines run
    // down; the words of each script keep their own order within them.
    else if (s.writingMode === 'vertical') parts.push(`
html, body { -webkit-writing-mode: vertical-rl !important; writing-mode: vertical-rl !important;
    direction: ltr !important; }`)
    return parts.join('\n')
}

// The reader page's own colours and motion follow the settings too
// (reader.css reads these attributes).
export const markReaderRoot = (root, s) => Object.assign(root.dataset, { theme: s.theme, motion: s.motion })

export const settingsCSS = (s, opts = {}) => [beforeCSS(), afterCSS(s, opts)]

const isAlternate = node => node?.localName === 'link'
    && /(^|\s)alternate(\s|$)/i.test(node.getAttribute('rel') ?? '')

/** Turns off the book's own style sheets and inline styles in a freshly
 * loaded document, leaving the reader's. An alternate style sheet stays
 * off, as it was. */
export const turnOffPublisherStyles = doc => {
    for (const sheet of Array.from(doc.styleSheets)) {
        const owner = sheet.ownerNode
        if (owner?.hasAttribute?.(OUR_STYLE) || sheet.disabled || isAlternate(owner)) continue
        sheet.disabled = true
    }
    // The root and the body carry the paginator's own inline styles (its
    // columns and sizes) beside the book's: taking theirs away would undo
    // the pagination.
    for (const el of doc.querySelectorAll('body [style]')) el.removeAttribute('style')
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

/** Marks the reader's style sheets, which the paginator puts into a
 * <style> at each end of <head> before the document is handed over, as the
 * reader's: turning the publisher's styles off leaves them. */
export const markReaderStyles = doc => {
    const [first, last] = [doc.head?.firstElementChild, doc.head?.lastElementChild]
    if (first?.localName === 'style' && first.attributes.length === 0) first.setAttribute(OUR_STYLE, 'before')
    if (last?.localName === 'style' && last.attributes.length === 0) last.setAttribute(OUR_STYLE, 'after')
}

// Which logical side each physical side is in a writing mode.
const SIDES = {
    'horizontal-tb': { top: 'block-start', bottom: 'block-end', left: 'inline-start', right: 'inline-end' },
    'vertical-rl': { right: 'block-start', left: 'block-end', top: 'inline-start', bottom: 'inline-end' },
    'vertical-lr': { left: 'block-start', right: 'block-end', top: 'inline-start', bottom: 'inline-end' },
}
const PHYSICAL = ['top', 'right', 'bottom', 'left']
const TURNED = 'data-quirelle-turned'

/**
 * Margins and padding a book gives in physical terms (margin-left, …) are
 * meant for its own writing mode. Set the other way by the reader, a
 * vertical book's space after its text (margin-left in vertical-rl) would
 * become a wide indent that pushes the text off centre. Returns the rules
 * that turn them with the text, each to the same logical side; '' when the
 * document is set in its own direction. Measured with the reader's own
 * rules (the mode it imposes) switched off for a moment.
 */
export const turnedSpacing = doc => {
    const own = doc.querySelector(`style[${OUR_STYLE}="after"]`)?.sheet
    if (!own || !doc.body) return ''
    const view = doc.defaultView
    const imposed = view.getComputedStyle(doc.body).writingMode
    own.disabled = true
    let asked, boxes
    try {
        asked = view.getComputedStyle(doc.body).writingMode
        if (!SIDES[asked] || !SIDES[imposed] || VERTICAL.test(asked) === VERTICAL.test(imposed)) return ''
        boxes = Array.from(doc.body.querySelectorAll('*'), el => {
            const s = view.getComputedStyle(el)
            return { el, margin: PHYSICAL.map(p => s.getPropertyValue(`margin-${p}`)),
                padding: PHYSICAL.map(p => s.getPropertyValue(`padding-${p}`)) }
        })
    } finally {
        own.disabled = false
    }
    const turn = values => PHYSICAL.map(to => values[PHYSICAL.findIndex(from =>
        SIDES[asked][from] === SIDES[imposed][to])])
    const rules = []
    for (const { el, margin, padding } of boxes) {
        const spaced = [...margin, ...padding].some(v => parseFloat(v) !== 0)
        if (!spaced) continue
        el.setAttribute(TURNED, String(rules.length))
        rules.push(`[${TURNED}="${rules.length}"] { margin: ${turn(margin).join(' ')} !important; `
            + `padding: ${turn(padding).join(' ')} !important; }`)
    }
    return rules.join('\n')
}

/** A style element of the reader's in `doc`, created on first use and found
 * again by `name` after. */
export const readerStyle = (doc, name) => {
    let el = doc.querySelector(`style[${OUR_STYLE}="${name}"]`)
    if (!el) {
        el = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style')
        el.setAttribute(OUR_STYLE, name)
        ;(doc.head ?? doc.documentElement).append(el)
    }
    return el
}

/** The rule that lifts a wrapper's vertical writing mode to the root, so
 * that pages flow in that direction (`rule`: '' when there is none to lift).
 * `asked`, the mode found before the publisher's styles were turned off,
 * is kept when the document has lost it. */
export const writingModeRule = (doc, asked = null) => {
    const mode = asked?.vertical ? asked.mode : findWritingMode(doc)
    const vertical = VERTICAL.test(mode)
    const bodyMode = doc.defaultView.getComputedStyle(doc.body ?? doc.documentElement).writingMode
    const rule = vertical && !VERTICAL.test(bodyMode)
        ? `html, body { -webkit-writing-mode: ${mode}; writing-mode: ${mode}; }` : ''
    return { vertical, mode, rule }
}

/** The reader's default faces for a document that declares no language of
 * its own (the book's `language` chooses them), and the dictionary that
 * hyphenates its justified text. */
export const languageRules = (doc, language) => {
    const families = doc.documentElement && declaredLanguage(doc.documentElement) === undefined
        && cjkFamilies(language)
    return [
        families ? `:where(:root) { ${SERIF_VAR}: ${families.serif}; ${SANS_VAR}: ${families.sans}; `
            + `font-family: ${SERIF}; }` : '',
        // Text that declares no language is the book's: a Japanese book's
        // <em> takes the sesame marks.
        families ? jlreqCSS([':root'], /^ja\b/i.test(language) ? ':root em' : 'em:lang(ja)') : '',
        hyphenationCSS(language),
    ].filter(Boolean).join('\n')
}

export { OUR_STYLE }
