// SPDX-License-Identifier: MIT
// Chinese, Japanese and Korean text takes a little space between ideographs
// or kana and Latin letters or digits (text-autospace, JLREQ 3.2.3). WebKit
// looks at every character boundary of every line of a block that has it,
// which makes laying out a long chapter several times slower, though most
// of its paragraphs hold no Latin letter or digit at all. Only blocks that
// hold one take it: the space falls between such characters, so a block
// without them looks the same either way.

export const AUTOSPACE = 'data-quirelle-autospace'

// Letters and digits that autospace sets apart from ideographs: those of
// the alphabetic scripts and the ASCII and other non-fullwidth digits.
const SPACED = /[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}\p{Nd}]/u
const FULLWIDTH = /[\uFF10-\uFF19\uFF21-\uFF3A\uFF41-\uFF5A]/gu

/** Whether a text holds a letter or digit that autospace would set apart. */
export const needsAutospace = text => SPACED.test(text) && SPACED.test(text.replace(FULLWIDTH, ''))

const BLOCK = 'p, li, dt, dd, td, th, caption, figcaption, blockquote, pre, h1, h2, h3, h4, h5, h6, div, section, '
    + 'article, aside, header, footer, nav, body'

/** Marks the block around each text of `doc` that needs autospace. */
export const markAutospace = doc => {
    const body = doc.body
    if (!body) return 0
    const marked = new Set()
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!needsAutospace(n.data)) continue
        const block = n.parentElement?.closest(BLOCK)
        if (block && !marked.has(block)) {
            marked.add(block)
            block.setAttribute(AUTOSPACE, '')
        }
    }
    return marked.size
}

/** The rules: none at the roots (selectors) of documents in these
 * languages, the normal spacing in the blocks marked above. They weigh
 * nothing: a book's own rule wins. */
export const autospaceCSS = roots => `
${roots.map(r => `:where(${r})`).join(', ')} { text-autospace: no-autospace; }
${roots.map(r => `:where(${r} [${AUTOSPACE}])`).join(', ')} { text-autospace: normal; }`
