// SPDX-License-Identifier: MIT
// Hyphenation of justified text. Without it a justified line in a narrow
// column opens wide gaps between its words. WebKitGTK hyphenates text that
// has `hyphens: auto` with libhyphen and the system's dictionaries
// (/usr/share/hyphen), picked by the text's language; where it knows no
// language, or has no dictionary for it, it breaks lines as before.
//
// Only justified text takes it: ragged lines are left as the book set them,
// and so are headings, text whose `hyphens` the book chose, and Chinese,
// Japanese and Korean, whose lines break between characters and never take
// a hyphen. Which elements are justified only their computed style tells
// (the book's rules, or `align="justify"`), so each element where that
// changes is marked, and the reader's style sheet turns the mark into
// `hyphens`. Marks are made again whenever the book's styles are switched.
//
// The engine picks the dictionary from `lang`/`xml:lang` alone. Text that
// declares no language, in a document whose root declares none, is
// hyphenated by the book's language (the package's dc:language): the mark
// "book" carries it as `-webkit-locale`, which the engine reads for
// hyphenation, line breaking and shaping but which no `:lang()` selector,
// script or attribute sees. A language the content declares, even an empty
// one, is never overridden: such elements get the plain mark.

import { langMatches } from './cjk-fonts.js'
import { declaredLanguage, MAX_LANGUAGE_TAG } from './content-language.js'

export const HYPHENS_ATTR = 'data-quirelle-hyphens'

const XHTML_NS = 'http://www.w3.org/1999/xhtml'
const CJK = ['ja', 'zh', 'ko']
const HEADING = /^h[1-6]$/

/** Whether text in the language `tag` takes hyphens: it has a language,
 * and not one written in ideographs, kana or hangul. */
export const hyphenatable = tag => !!tag && !CJK.some(range => langMatches(tag, range))

/** `tag` when it has the shape of a language tag (RFC 5646), else null: the
 * package's language goes into a style sheet. */
export const languageTag = tag => typeof tag === 'string' && tag.length <= MAX_LANGUAGE_TAG
    && /^[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*$/.test(tag) ? tag : null

/** The reader's rules for the marks; `language` is the book's, for text
 * that declares none (omitted: that text keeps the engine's default). */
export const hyphenationCSS = language => {
    const auto = '-webkit-hyphens: auto; hyphens: auto;'
    const rules = [
        `:where([${HYPHENS_ATTR}="auto"]) { ${auto} }`,
        `:where([${HYPHENS_ATTR}="manual"]) { -webkit-hyphens: manual; hyphens: manual; }`,
    ]
    const tag = languageTag(language)
    if (tag && hyphenatable(tag)) rules.push(`:where([${HYPHENS_ATTR}="book"]) { ${auto} -webkit-locale: "${tag}"; }`)
    return rules.join('\n')
}

/**
 * Marks the elements of a laid-out document where hyphenation starts
 * ("auto", or "book" for text that declares no language when `language`,
 * the book's, takes hyphens) or stops ("manual"). A mark is only placed
 * where the element would otherwise inherit the opposite.
 */
export const markHyphenation = (doc, { language } = {}) => {
    const view = doc.defaultView
    const root = doc.documentElement
    if (!view || !root) return
    for (const el of Array.from(doc.querySelectorAll(`[${HYPHENS_ATTR}]`))) el.removeAttribute(HYPHENS_ATTR)
    const tag = languageTag(language)
    const bookTakesHyphens = !!tag && hyphenatable(tag)
    // Nothing in a language that takes hyphens, nothing to mark: the walk
    // below reads every element's style, a Japanese chapter's for nothing.
    if (!bookTakesHyphens && !Array.from(doc.querySelectorAll('[*|lang]'), declaredLanguage).some(hyphenatable))
        return
    const hyphensOf = style => style.hyphens || style.webkitHyphens || 'manual'
    // `lang` is the language in force (undefined: none declared above);
    // `on` whether a mark above already turned hyphens on here.
    const visit = (el, lang, on, parentHyphens) => {
        for (const child of Array.from(el.children)) {
            if (child.namespaceURI !== XHTML_NS || child.localName === 'head') continue
            const own = declaredLanguage(child)
            const l = own === undefined ? lang : own
            const style = view.getComputedStyle(child)
            const hyphens = hyphensOf(style)
            // `hyphens` set by the book, here or above, is the book's choice.
            if (hyphens !== 'manual' || parentHyphens !== 'manual') {
                visit(child, l, false, hyphens)
                continue
            }
            const wanted = style.textAlign === 'justify' && !HEADING.test(child.localName)
                && (l === undefined ? bookTakesHyphens : hyphenatable(l))
            if (wanted && !on) child.setAttribute(HYPHENS_ATTR, l === undefined ? 'book' : 'auto')
            else if (!wanted && on) child.setAttribute(HYPHENS_ATTR, 'manual')
            visit(child, l, wanted, hyphens)
        }
    }
    const rootStyle = view.getComputedStyle(root)
    visit(root, declaredLanguage(root), false, hyphensOf(rootStyle))
}
