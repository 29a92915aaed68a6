// SPDX-License-Identifier: MIT
// The reader's settings turned into CSS for book documents, and the parts of
// styling that must look at a loaded document (vertical glyphs, the
// publisher's style sheets, writing mode hidden on a wrapper).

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
    maxColumns: 2,
    zoom: 'fit-page',       // fixed layout: 'fit-page' | 'fit-width' | number
})

const OUR_STYLE = 'data-quirelle'

// Placed before the book's styles: defaults a book may override.
const beforeCSS = () => `
:where(html:lang(ja)), :where(html:lang(ja-JP)), :where(html:lang(ja-jp)) {
    font-family: "Noto Serif CJK JP", "Noto Serif JP", serif;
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
    if (fixedLayout) return parts.join('\n')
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
body { font-family: serif; line-height: ${s.lineHeight || 1.7}; }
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

/** Turns the book's own style sheets on or off, leaving the reader's. */
export const setPublisherStyles = (doc, on) => {
    for (const sheet of Array.from(doc.styleSheets)) {
        const owner = sheet.ownerNode
        if (owner?.hasAttribute?.(OUR_STYLE)) continue
        sheet.disabled = !on
    }
    for (const el of doc.querySelectorAll('[style]')) {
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
 * direction, and turns on the font's vertical glyph forms in vertical text.
 * WebKit bug 273477: with the Skia renderer WebKitGTK 2.50 does not pick the
 * vertical forms by itself, so 。、「」ー stand as in horizontal text.
 */
export const prepareDocument = doc => {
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
        rules.push('html { font-feature-settings: "vert" 1; }')
        // Horizontal islands inside vertical text keep horizontal glyphs.
        for (const selector of horizontalSelectors(doc))
            rules.push(`${selector} { font-feature-settings: normal; }`)
        rules.push('[style*="horizontal-tb"] { font-feature-settings: normal; }')
    }
    style.textContent = rules.join('\n')
    ;(doc.head ?? doc.documentElement).append(style)
    return { vertical, mode }
}

// Selectors of the book's rules that make text horizontal again inside
// vertical text: horizontal writing mode, or upright combined numbers
// (tate-chu-yoko), whose glyphs are laid out horizontally.
const horizontalSelectors = doc => {
    const found = []
    const visit = rules => {
        for (const rule of rules) {
            if (rule.cssRules && !rule.selectorText) { visit(rule.cssRules); continue }
            const st = rule.style
            if (!st || !rule.selectorText) continue
            const wm = st.getPropertyValue('writing-mode') || st.getPropertyValue('-webkit-writing-mode')
            const tcy = st.getPropertyValue('text-combine-upright') || st.getPropertyValue('-webkit-text-combine')
            if (/horizontal/i.test(wm) || /all|horizontal|digits/i.test(tcy)) found.push(rule.selectorText)
        }
    }
    for (const sheet of Array.from(doc.styleSheets)) {
        try { visit(sheet.cssRules) } catch { /* unreadable sheet */ }
    }
    return found
}

export { OUR_STYLE }
