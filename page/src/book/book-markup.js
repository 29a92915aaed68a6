// SPDX-License-Identifier: MIT
// Makes a book's (X)HTML, SVG and other XML documents inert before they are
// shown. The page's content security policy already stops every script and
// network request; this removes the same things from the markup as a second
// wall, so that a fault in one of the two does not hand a book the reader,
// and so that link clicks never meet a javascript: URL. It also applies the
// EPUB CSS rewrites to <style> elements and style attributes, and flattens
// nesting so deep that laying the chapter out would freeze the reader.
//
// Elements are judged by namespace and local name, never by how the book
// spelled them: <h:script xmlns:h="http://www.w3.org/1999/xhtml"> is a script.
// URLs are judged as the engine's URL parser reads them (URL Standard):
// ASCII tab and newline anywhere are dropped, leading and trailing C0
// controls and spaces trimmed, and the scheme compared without case.

import { rewriteEpubCSS } from './epub-css.js'
import {
    documentBudget, measureBytes, decodeDataURL, encodeDataURL, placeholderURL, NO_FONT_URL,
} from './media-budgets.js'
import { svgSize } from './media-headers.js'
import { MAX_LANGUAGE_TAG } from '../writing/content-language.js'
import { TEXT } from '../locale/messages.js'

const XHTML = 'application/xhtml+xml'
const HTML = 'text/html'
const SVG = 'image/svg+xml'
const XML = 'application/xml'

// Types the engine shows as a document of its own, in which scripts could
// run: (X)HTML, SVG and any other XML, with or without parameters. The book
// loader hands the three it reads itself over as text, any other (a frame's
// application/xml, say) as the file's Blob.
const DOCUMENT_TYPE = /^\s*(?:text\/html|[a-z0-9.+-]+\/(?:[a-z0-9.-]+\+)?(?:xml|xsl))\s*(?:;|$)/i
export const MARKUP_TYPES = {
    has: type => typeof type === 'string' && DOCUMENT_TYPE.test(type),
}

// The parser that reads a document of `type` as the engine does.
const parserType = type => {
    const essence = type.split(';')[0].trim().toLowerCase()
    return essence === HTML || essence === XHTML || essence === SVG ? essence : XML
}

const NS = {
    XHTML: 'http://www.w3.org/1999/xhtml',
    SVG: 'http://www.w3.org/2000/svg',
    MATHML: 'http://www.w3.org/1998/Math/MathML',
    XLINK: 'http://www.w3.org/1999/xlink',
}

// How deep a chapter's elements may nest. Layout time grows with the depth
// of every element, summed: a chapter of 100,000 nested elements took from
// tens of seconds to minutes to lay out in columns. Books written by people
// stay far below both limits: the deepest chapter seen nests 24 levels, the
// heaviest sums to 250,000 levels over 20,000 elements. Elements deeper
// than MAX_DEPTH (half of where the engine's own HTML parser stops nesting)
// are unwrapped into the one at that depth; a chapter whose levels sum to
// more than NESTING_BUDGET (some 0.7 s of layout) is unwrapped from
// SHALLOW_DEPTH.
export const MAX_DEPTH = 256
export const NESTING_BUDGET = 2_000_000
export const SHALLOW_DEPTH = 32

// How many elements SVG <use> may add to a document. Each use is a copy of
// what it refers to, and copies of copies multiply: nine levels of ten
// uses are a billion elements from a few hundred bytes, which the engine
// builds until the memory runs out. Figures that reuse a glyph or a symbol
// add a few thousand.
export const USE_INSTANCES = 100_000

// data: URLs of these types show media and nothing else, wherever they are.
// Any XML type (+xml too) is a document to the engine, with scripts of its
// own; SVG images are allowed as images, never as a document to go to.
const SAFE_DATA = String.raw`(?![^,;]*(?:xml|html|svg))(?:image\/|audio\/|video\/|font\/|text\/(?:css|plain)[;,\s]|application\/(?:octet-stream|x?-?font|vnd\.ms-(?:opentype|fontobject)))`
const SAFE_DATA_TYPE = new RegExp(`^(?:${SAFE_DATA})`, 'i')

// A scheme as it may be spelled in markup: ASCII tab and newline (literal,
// since character references are caught on their own) between any letters.
const loose = word => word.split('').join(String.raw`[\t\n\r]*`) + String.raw`[\t\n\r]*:`

// Parsing twice costs time on long chapters; most documents need no change.
// Whatever cleanDocument removes or rewrites must be caught here (or by
// needsWork, which adds what an expression cannot judge), or it goes through
// untouched. This is on the raw text, so it errs on the side of parsing: a
// match in running text only costs a parse. (Separate expressions run in
// half the time of one alternation in the engine.)
const QUICK_CHECKS = [
    // Elements removed or judged, with or without a namespace prefix.
    String.raw`<(?:[^\s<>/:!?"'=]+:)?(?:script|base|embed|object|applet|i?frame|noscript)(?=[\s/>])`,
    // Event handler attributes: after a space, a "/", the quote that closes
    // the previous value (HTML reads <img src="a"onerror=…> so), or a prefix.
    // One written without a value (HTML's <p onclick>) is empty and does
    // nothing; it goes only when the document is cleaned for another reason.
    String.raw`[\s/"':]on[^\s/>=]*\s*=`,
    // SVG animation of an event handler attribute.
    String.raw`attributename\s*=\s*["']?\s*(?:[^\s"'<>=:]*:)?on`,
    `(?:${loose('javascript')}|${loose('vbscript')})`,
    `${loose('data')}(?!\\s*(?:${SAFE_DATA}))`,
    // Character references that could spell a scheme, a colon or the tab and
    // newline that URL parsers drop: any ASCII one, and the named ones.
    String.raw`&#(?:x0*[0-7]?[0-9a-f](?![0-9a-f])|0*(?:1[01]\d|12[0-7]|\d\d?)(?!\d))|&(?:tab|newline|colon)`,
    // Declarations that add attributes or markup as the document is parsed.
    String.raw`<!(?:ENTITY|ATTLIST)|<\?xml-stylesheet`,
    // Media that would start with sound as a section loads (the view lets
    // the reader's own audio play without a gesture).
    'http-equiv|srcdoc|-epub-|autoplay',
    // Absolute font sizes in a <style> element or a style attribute, which
    // are scaled with the reader's text (epub-css.js).
    String.raw`font-size\s*:\s*(?:[+-]?[\d.]+(?:px|pt|pc|in|cm|mm|q)\b|(?:xx?x?-)?(?:small|large)\b|medium\b)`,
    // SVG references, whose copies are counted.
    String.raw`<(?:[^\s<>/:!?"'=]+:)?use(?=[\s/>])`,
    // A language tag too long to be one (lang, xml:lang).
    String.raw`lang\s*=\s*(?:"[^"]{${MAX_LANGUAGE_TAG + 1}}|'[^']{${MAX_LANGUAGE_TAG + 1}})`,
].map(source => new RegExp(source, 'i'))

export const NEEDS_WORK = { test: text => QUICK_CHECKS.some(check => check.test(text)) }

// A book's page needs style sheets from <link>, nothing else: prefetch,
// preconnect, dns-prefetch and the like would reach the network. A style
// sheet keeps only the rel values that make it one ("alternate stylesheet"
// for EPUB alternate style sheets).
const splitRel = rel => rel.toLowerCase().split(/[\t\n\f\r ]+/).filter(Boolean)
const styleSheetRel = tokens => tokens.includes('stylesheet')
    && tokens.every(t => t === 'stylesheet' || t === 'alternate')

// A <link> is left alone only when it is plainly a style sheet: one rel,
// and quoted values. Anything else is looked at parsed.
const LINK_TAG = /<(?:[^\s<>/:!?"'=]+:)?link(?=[\s/>])[^>]*>?/gi
const PLAIN_LINK = /^<(?:[^\s<>/:!?"'=]+:)?link((?:\s+[^\s<>/="']+\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*\/?>$/i
const ATTRIBUTE = /([^\s<>/="']+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g
const plainStyleLink = tag => {
    const m = PLAIN_LINK.exec(tag)
    if (!m) return false
    const rels = Array.from(m[1].matchAll(ATTRIBUTE)).filter(a => a[1].toLowerCase() === 'rel')
    return rels.length === 1 && styleSheetRel(splitRel(rels[0][2] ?? rels[0][3]))
}

// In XML, markup is exact: each "<" outside comments, CDATA sections and
// processing instructions opens or closes a tag, and attribute values hold no
// "<". Anything this does not recognise is left to the parser.
const XML_TOKEN = new RegExp([
    '!--[\\s\\S]*?-->', String.raw`!\[CDATA\[[\s\S]*?\]\]>`, String.raw`\?[\s\S]*?\?>`,
    '!DOCTYPE[^>[]*>', String.raw`(\/)[^>]*>`,
    String.raw`[^\s<>/!?"'=]+(?:\s+[^\s<>/="']+\s*=\s*(?:"[^"<]*"|'[^'<]*'))*\s*(\/?)>`,
].map(s => `(?:${s})`).join('|'), 'y')

const countOf = (text, char) => {
    let n = 0
    for (let i = text.indexOf(char); i >= 0; i = text.indexOf(char, i + 1)) n++
    return n
}

/** How deep elements nest in XML text: the deepest level and the levels of
 * all elements summed; null when the text is not plain well-formed markup
 * (the parser then decides). */
export const xmlNesting = text => {
    let level = 0
    let depth = 0
    let load = 0
    for (let i = text.indexOf('<'); i >= 0; i = text.indexOf('<', XML_TOKEN.lastIndex)) {
        XML_TOKEN.lastIndex = i + 1
        const m = XML_TOKEN.exec(text)
        if (!m) return null
        if (m[1]) level--
        else if (m[2] != null) {
            load += level + 1
            depth = Math.max(depth, level + 1)
            if (m[2] === '') level++
        }
    }
    return { depth, load }
}

const tooDeep = ({ depth, load }) => depth > MAX_DEPTH || load > NESTING_BUDGET

// Whether the parsed document could nest too deep. Every element of an XML
// document has its own start tag. The HTML parser makes elements of its own
// (html, head, body, table rows, copies of formatting elements), but never
// more than three for one tag in the text; beyond a small document the HTML
// is parsed and measured rather than guessed at.
const mayBeTooDeep = (text, type) => {
    const tags = countOf(text, '<')
    if (type === HTML) return tags * 4 + 8 > MAX_DEPTH
    if (tags <= MAX_DEPTH) return false
    const nesting = xmlNesting(text)
    return !nesting || tooDeep(nesting)
}

// ---- data: URLs ---------------------------------------------------------
//
// An image or font inline in a data: URL reaches the engine without passing
// the book loader, so it is judged here against the section's budget
// (media-budgets.js). A URL is read from the text as the URL parser reads
// it; what could only be read another way (character references, CSS
// escapes) is parsed first, or judged after unescaping, never guessed at.

const DATA_SCHEME = new RegExp(loose('data'), 'gi')
const HAS_DATA = new RegExp(loose('data'), 'i')
// What may stand before a URL: the start of a value, of a url() or of a
// srcset candidate (";" ends &quot; in a serialized style attribute).
const URL_START = /[\s"'(=,;]/
// In markup text a URL also stops at a reference ("&"); in an attribute's
// value or a style sheet, references are already resolved.
const URL_STOP = { markup: /[\s"'()<>&]/, css: /[\s"'()]/ }

const countData = text => {
    let n = 0
    for (const _ of text.matchAll(DATA_SCHEME)) n++
    return n
}

/** Every data: URL in `text` (markup or CSS): {start, end, url, exact}. A
 * quoted URL runs to its closing quote (past CSS escapes), any other to
 * the first character no URL holds unescaped. `exact` is false when the
 * URL holds an escape or a reference that the text alone does not resolve. */
export const dataURLsIn = function* (text, { markup = false } = {}) {
    const stop = markup ? URL_STOP.markup : URL_STOP.css
    for (const m of text.matchAll(DATA_SCHEME)) {
        const start = m.index
        if (start > 0 && !URL_START.test(text[start - 1])) continue
        const quote = text[start - 1] === '"' || text[start - 1] === "'" ? text[start - 1] : null
        let end = start + m[0].length
        if (quote) {
            while (end < text.length && text[end] !== quote) end += text[end] === '\\' ? 2 : 1
        } else while (end < text.length && !stop.test(text[end])) end++
        end = Math.min(end, text.length)
        const url = text.slice(start, end)
        // "&" ends a URL before a serialized quote; any other reference
        // leaves the URL unread.
        const reference = markup && text[end] === '&'
            && !/^&(?:quot|apos|#0*3[49]|#x0*2[27]);/i.test(text.slice(end, end + 10))
        yield { start, end, url, exact: !reference && !(markup ? /[\\&]/ : /\\/).test(url) }
    }
}

// CSS escapes resolved (CSS Syntax 3 §4.3.7), for reading what a style
// sheet means rather than how it is spelled.
export const cssUnescape = text => text.replace(/\\(?:([0-9a-fA-F]{1,6})(?:\r\n|[ \t\n\r\f])?|(\r\n|[\n\r\f])|([\s\S]))/g,
    (_, hex, newline, char) => {
        if (newline) return ''
        if (char) return char
        const cp = parseInt(hex, 16)
        return cp === 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ? '\ufffd' : String.fromCodePoint(cp)
    })

// A data: URL that only CSS escapes spell: no book needs one.
const hiddenData = text => text.includes('\\') && countData(cssUnescape(text)) > countData(text)

const SVG_DATA = /^image\/svg\+xml(?:;|$)/
const CSS_DATA = /^text\/css(?:;|$)/
// Data inside data, as far as it is followed.
const MAX_NESTED = 4

// What a data: URL found in text costs: a measureBytes answer; {markup:
// true} for a document or style sheet, which is cleaned rather than
// measured; {unread: true} when its content cannot be decoded.
const dataCost = url => {
    if (!/,/.test(url)) return null
    const data = decodeDataURL(url)
    if (!data) return { unread: true }
    if (SVG_DATA.test(data.type) || CSS_DATA.test(data.type)) return { markup: true }
    return measureBytes(data.bytes)
}

// The data: URLs of `text` judged without parsing it: `work` when one
// must be replaced or cannot be judged from the text; else the costs to
// count (`inline`).
const quickDataCheck = (text, budget) => {
    // A presentation attribute is CSS too: mask="url(d\61ta:…)".
    if (hiddenData(text)) return { work: true, inline: [] }
    if (!HAS_DATA.test(text)) return { work: false, inline: [] }
    const inline = []
    for (const { url, exact } of dataURLsIn(text, { markup: true })) {
        if (!exact) return { work: true, inline }
        const cost = dataCost(url)
        if (cost?.unread || cost?.markup) return { work: true, inline }
        if (cost) inline.push(cost)
    }
    return { work: !budget.fits(inline), inline }
}

const utf8 = new TextEncoder()

/** The data: URL `url` as the engine may have it: the same URL when it is
 * within the budget, a picture saying why for an image that is not, a URL
 * that loads nothing for a font that is not; an SVG image or style sheet
 * inside is cleaned and bounded in its turn. */
export const boundDataURL = (url, budget = documentBudget(), nested = 0) => {
    const data = decodeDataURL(url)
    if (!data) return url
    if (SVG_DATA.test(data.type) || CSS_DATA.test(data.type)) {
        if (nested >= MAX_NESTED) return NO_FONT_URL
        const text = new TextDecoder().decode(data.bytes)
        if (CSS_DATA.test(data.type)) {
            const css = boundCSS(text, budget, nested + 1)
            return css === text ? url : encodeDataURL('text/css', utf8.encode(css))
        }
        const size = svgSize(text)
        const reason = size && budget.admit({ kind: 'image', ...size })
        if (reason) return placeholderURL(reason)
        const svg = cleanMarkup(text, SVG, nested + 1, budget)
        return svg === text ? url : encodeDataURL('image/svg+xml', utf8.encode(svg))
    }
    const measured = measureBytes(data.bytes)
    const reason = budget.admit(measured)
    if (!reason) return url
    if (measured.kind === 'font') {
        console.warn('a font left out:', reason)
        return NO_FONT_URL
    }
    return placeholderURL(reason)
}

/** A style sheet (a file, a <style> element or a style attribute) with
 * its data: URLs bounded (boundDataURL). A data: URL that only CSS escapes
 * spell takes the whole sheet with it. */
export const boundCSS = (css, budget = documentBudget(), nested = 0) => {
    if (typeof css !== 'string' || (!HAS_DATA.test(css) && !css.includes('\\'))) return css
    if (hiddenData(css)) {
        console.warn('a style sheet left out: a data: URL written with escapes')
        return ''
    }
    let out = ''
    let last = 0
    for (const { start, end, url } of dataURLsIn(css)) {
        const plain = url.includes('\\') ? cssUnescape(url) : url
        const bounded = boundDataURL(plain, budget, nested)
        if (bounded === plain) continue
        out += css.slice(last, start) + bounded
        last = end
    }
    return last ? out + css.slice(last) : css
}

// Every <style> element's text, and whether one holds a CSS escape (which
// could spell a data: URL the text does not show).
const escapedStyle = text => {
    if (!text.includes('\\')) return false
    if (/style\s*=\s*(?:"[^"]*\\|'[^']*\\)/i.test(text)) return true
    for (const m of text.matchAll(/<(?:[^\s<>/:!?"'=]+:)?style[\s>]/gi)) {
        const close = text.indexOf('</', m.index)
        if (text.slice(m.index, close < 0 ? text.length : close).includes('\\')) return true
    }
    return false
}

// What the quick check decides: `work` when the text must be parsed and
// cleaned; `inline` the costs of data: URLs to count when it is not.
const quickCheck = (text, type, budget) => {
    if (NEEDS_WORK.test(text)) return { work: true }
    for (const [tag] of text.matchAll(LINK_TAG)) if (!plainStyleLink(tag)) return { work: true }
    if (mayBeTooDeep(text, type) || escapedStyle(text)) return { work: true }
    return quickDataCheck(text, budget)
}

/** Whether cleanMarkup has anything to do with the text: when false, the
 * text is shown as it is. `budget` is the section's (media-budgets.js). */
export const needsWork = (text, type, budget = documentBudget()) => quickCheck(text, type, budget).work

// ---- URLs ---------------------------------------------------------------

/** A URL attribute's value as the URL parser reads it. */
export const normalizeURL = value => value.replace(/[\t\n\r]/g, '')
    // eslint-disable-next-line no-control-regex
    .replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '')

const schemeOf = url => /^([a-z][a-z0-9+.-]*):/i.exec(url)?.[1].toLowerCase() ?? ''

const dataType = url => {
    const header = url.slice(url.indexOf(':') + 1).split(',')[0]
    let type = header
    try { type = decodeURIComponent(header) } catch { /* judged as written */ }
    return type.trim()
}

// Where a URL is used: a frame's document, a place a click goes to, or a
// resource shown inside the page (image, style sheet, font, media).
const FRAME = 'frame'
const LINK = 'link'
const RESOURCE = 'resource'

/** Whether a URL found in a book may stay. `own` is the start of the blob:
 * URLs the reader makes for the book's files. */
export const urlAllowed = (value, use = RESOURCE, own = ownBlobPrefix()) => {
    const url = normalizeURL(value)
    const scheme = schemeOf(url)
    if (scheme === 'javascript' || scheme === 'vbscript') return false
    if (use === FRAME) {
        if (!scheme) return true
        if (scheme === 'blob') return !!own && url.startsWith(own)
        if (scheme === 'about') return /^about:(?:blank|srcdoc)(?:[?#]|$)/i.test(url)
        if (scheme !== 'http' && scheme !== 'https') return false
        // The reader's own page in a frame would run the reader's scripts.
        try { return new URL(url).origin !== globalThis.location?.origin } catch { return false }
    }
    if (scheme !== 'data') return true
    const type = dataType(url)
    return SAFE_DATA_TYPE.test(type + ',') || (use === RESOURCE && /^image\/svg\+xml(?:[;\s]|$)/i.test(type))
}

const ownBlobPrefix = () => {
    const origin = globalThis.location?.origin
    return origin && origin !== 'null' ? `blob:${origin}/` : ''
}

// Attributes whose value is a URL (by local name, in any namespace).
const URL_ATTRIBUTES = new Set(['href', 'src', 'action', 'formaction', 'data', 'poster', 'background',
    'srcset', 'ping', 'cite', 'longdesc', 'lowsrc', 'dynsrc', 'codebase', 'manifest', 'icon'])
const LIST_ATTRIBUTES = new Set(['srcset', 'ping'])
const ANIMATIONS = new Set(['set', 'animate', 'animateMotion', 'animateTransform', 'animateColor'])

const relTokens = el => splitRel(el.getAttribute('rel') ?? '')

const isHTML = (el, ...names) => el.namespaceURI === NS.XHTML && names.includes(el.localName)

const useOf = (el, name) => {
    if (name === 'action' || name === 'formaction') return LINK
    if (name === 'src' && isHTML(el, 'iframe', 'frame')) return FRAME
    if (name === 'href' && (isHTML(el, 'a', 'area') || el.namespaceURI === NS.MATHML
        || (el.namespaceURI === NS.SVG && el.localName === 'a'))) return LINK
    return RESOURCE
}

const valueAllowed = (name, value, use) => LIST_ATTRIBUTES.has(name)
    ? value.split(/[,\s]+/).every(candidate => urlAllowed(candidate, use))
    : urlAllowed(value, use)

// ---- cleaning -------------------------------------------------------------

// Whether an element goes as a whole.
const removable = (el, type) => {
    const name = el.localName
    if (name.toLowerCase() === 'script') return true
    if (el.namespaceURI === NS.XHTML) switch (name) {
        case 'base': case 'embed': case 'object': case 'applet':
            return true
        // The engine reads <noscript> in a shown page as text and the parser
        // here as markup; what it holds is never shown, so it goes.
        case 'noscript':
            return type === HTML
        // Refresh, cookies, prefetch control: a shown book page has no use
        // for any of them.
        case 'meta':
            return Array.from(el.attributes).some(a => a.localName.toLowerCase() === 'http-equiv')
        case 'iframe': case 'frame': {
            const src = el.getAttribute('src')
            return src != null && !urlAllowed(src, FRAME)
        }
        case 'link':
            return !relTokens(el).includes('stylesheet')
    }
    if (el.namespaceURI === NS.SVG && ANIMATIONS.has(name)) {
        const target = (el.getAttribute('attributeName') ?? '').trim().split(':').pop().toLowerCase()
        if (target.startsWith('on')) return true
        if (URL_ATTRIBUTES.has(target)) return ['to', 'from', 'by', 'values'].some(a => {
            const v = el.getAttribute(a)
            return v != null && v.split(';').some(value => !urlAllowed(value, LINK))
        })
    }
    return false
}

// A URL attribute's value with its data: URLs bounded: a list (srcset)
// that holds one past its budget goes whole.
const boundURLValue = (name, value, budget, nested) => {
    if (!HAS_DATA.test(value)) return value
    if (!LIST_ATTRIBUTES.has(name)) return boundDataURL(value, budget, nested)
    for (const { url } of dataURLsIn(value)) if (boundDataURL(url, budget, nested) !== url) return null
    return value
}

// Cleans one element's attributes; returns how many it changed.
const cleanAttributes = (el, nested, budget) => {
    let changes = 0
    const set = (attr, value) => {
        if (value === attr.value) return
        if (value == null) el.removeAttributeNode(attr)
        else attr.value = value
        changes++
    }
    for (const attr of Array.from(el.attributes)) {
        // An HTML parse keeps a prefixed name ("xl:href") as the local name:
        // it is judged both whole and by what follows the prefix.
        const full = attr.localName.toLowerCase()
        const bare = full.split(':').pop()
        const name = URL_ATTRIBUTES.has(full) ? full : bare
        if (full.startsWith('on') || bare.startsWith('on')) {
            el.removeAttributeNode(attr)
            changes++
        } else if (URL_ATTRIBUTES.has(name)) {
            if (!valueAllowed(name, attr.value, useOf(el, name))) set(attr, null)
            else set(attr, boundURLValue(name, attr.value, budget, nested))
        } else if (name === 'style') {
            set(attr, boundCSS(rewriteEpubCSS(attr.value), budget, nested))
        } else if (name === 'srcdoc') {
            set(attr, nested < 4 ? cleanMarkup(attr.value, HTML, nested + 1, budget) : '')
        } else if (bare === 'autoplay') {
            // Muted media may still start by itself, as the engine allows
            // anywhere; with sound, a book's media waits for the reader.
            if (!el.hasAttribute('muted')) set(attr, null)
        } else if (name === 'lang') {
            // lang and xml:lang: a value too long to be a language tag is
            // no language (empty: unknown), before the engine keys anything
            // by it.
            if (attr.value.length > MAX_LANGUAGE_TAG) set(attr, '')
        } else if (HAS_DATA.test(attr.value) || attr.value.includes('\\')) {
            // Presentation attributes are CSS values: mask="url(data:…)".
            set(attr, boundCSS(attr.value, budget, nested))
        }
    }
    if (isHTML(el, 'link')) {
        // A style sheet keeps only what makes it one.
        const rel = relTokens(el)
        const kept = rel.filter(t => t === 'stylesheet' || t === 'alternate')
        if (kept.length !== rel.length) {
            el.setAttribute('rel', kept.join(' '))
            changes++
        }
    }
    if ((el.namespaceURI === NS.XHTML || el.namespaceURI === NS.SVG) && el.localName === 'style') {
        const css = boundCSS(rewriteEpubCSS(el.textContent), budget, nested)
        if (css !== el.textContent) {
            el.textContent = css
            changes++
        }
    }
    return changes
}

// Elements that show something of their own (or, for style, apply) without
// holding other elements; every other element in what is flattened gives way
// to what it holds.
const SHOWN_EMPTY = new Set(['img', 'br', 'hr', 'wbr', 'image', 'video', 'audio', 'canvas', 'input', 'style'])

// Unwraps everything below `el` but text and SHOWN_EMPTY elements: the
// words stay, in order, one level down. Returns how many elements went.
// What stays is gathered first and moved through a fragment: moving nodes
// one by one deep in the tree costs a walk up to the root for each.
const flatten = el => {
    const kept = []
    let removed = 0
    let node = el.firstChild
    while (node) {
        if (node.nodeType === 1 && (node.firstElementChild || !SHOWN_EMPTY.has(node.localName))) {
            removed++
            if (node.firstChild) {
                node = node.firstChild
                continue
            }
        } else if (node.nodeType === 1 || node.nodeType === 3 || node.nodeType === 4) kept.push(node)
        while (node !== el && !node.nextSibling) node = node.parentNode
        node = node === el ? null : node.nextSibling
    }
    if (!removed) return 0
    const fragment = el.ownerDocument.createDocumentFragment()
    el.textContent = ''
    for (const n of kept) fragment.append(n)
    el.append(fragment)
    el.normalize()
    return removed
}

// Visits every element of `root` (template contents too: they are markup
// the engine may still attach, as declarative shadow roots) with its depth,
// parents before children. `visit` returns false when it removed the
// element.
const walk = (root, visit) => {
    const pending = [[root, 0]]
    while (pending.length) {
        const [top, topDepth] = pending.pop()
        let parent = top
        let depth = topDepth + 1
        let el = top.firstElementChild
        for (;;) {
            if (!el) {
                if (parent === top) break
                el = parent.nextElementSibling
                parent = parent.parentNode
                depth--
                continue
            }
            const next = el.nextElementSibling
            if (!visit(el, depth)) {
                el = next
                continue
            }
            if (el.namespaceURI === NS.XHTML && el.localName === 'template' && el.content)
                pending.push([el.content, depth])
            const child = el.firstElementChild
            if (child) {
                parent = el
                el = child
                depth++
            } else el = el.nextElementSibling
        }
    }
}

// An XML document's style sheet instructions: CSS ones stay; XSLT would
// make a new document out of the book's, past this cleaning.
const cleanInstructions = doc => {
    let changes = 0
    for (const node of Array.from(doc.childNodes)) {
        if (node.nodeType !== 7 || node.target !== 'xml-stylesheet') continue
        const type = /type\s*=\s*["']([^"']*)["']/.exec(node.data)?.[1].trim().toLowerCase() ?? ''
        if (type === '' || type === 'text/css') continue
        node.remove()
        changes++
    }
    return changes
}

// ---- SVG references -------------------------------------------------------

/**
 * How many elements the engine builds for each element reached from
 * `roots`: the element itself, what its children build and, for a
 * reference (SVG <use>), once more what the referenced element builds (SVG
 * 2 §5.6: a use element holds a copy of it). `children(el)` lists an
 * element's children, `target(el)` the element it refers to (null for
 * none). Each element is counted once however often it is referred to. A
 * reference that leads back into itself builds nothing (the engine refuses
 * it); such references are listed in `cycles`. Returns {sizes, elements,
 * cycles}: the map of sizes, how many distinct elements were reached, and
 * the elements whose reference closes a cycle.
 */
export const instantiatedSizes = (roots, { children, target }) => {
    const sizes = new Map()
    const cycles = []
    const onPath = new Set()
    for (const root of roots) {
        if (sizes.has(root)) continue
        const stack = [{ el: root, parts: null, at: 0, size: 1 }]
        onPath.add(root)
        while (stack.length) {
            const top = stack[stack.length - 1]
            if (!top.parts) {
                top.parts = Array.from(children(top.el))
                const ref = target(top.el)
                if (ref) top.parts.push(ref)
            }
            if (top.at < top.parts.length) {
                const next = top.parts[top.at++]
                if (sizes.has(next)) top.size += sizes.get(next)
                else if (onPath.has(next)) cycles.push(top.el)
                else {
                    onPath.add(next)
                    stack.push({ el: next, parts: null, at: 0, size: 1 })
                }
                continue
            }
            stack.pop()
            onPath.delete(top.el)
            sizes.set(top.el, top.size)
            if (stack.length) stack[stack.length - 1].size += top.size
        }
    }
    return { sizes, elements: sizes.size, cycles }
}

const isUse = el => el.namespaceURI === NS.SVG && el.localName === 'use'

// The element a <use> refers to in its own document: href (SVG 2), else
// xlink:href; a reference to another file is bounded when that file is.
const useTarget = (doc, el) => {
    if (!isUse(el)) return null
    const href = (el.getAttribute('href') ?? el.getAttributeNS(NS.XLINK, 'href') ?? '').trim()
    if (!href.startsWith('#')) return null
    let id = href.slice(1)
    try { id = decodeURIComponent(id) } catch { /* as written */ }
    return doc.getElementById(id) ?? doc.getElementById(href.slice(1))
}

// Removes the <use> elements that close a cycle, and all of them when what
// they build together passes USE_INSTANCES. Returns {removed, dropped}:
// how many went, and whether the bound took them.
const boundReferences = doc => {
    const uses = doc.getElementsByTagNameNS?.(NS.SVG, 'use')
    if (!uses?.length || !doc.documentElement) return { removed: 0, dropped: false }
    const { sizes, elements, cycles } = instantiatedSizes([doc.documentElement],
        { children: el => el.children, target: el => useTarget(doc, el) })
    const extra = sizes.get(doc.documentElement) - elements
    if (extra > USE_INSTANCES) {
        const all = Array.from(uses)
        for (const el of all) el.remove()
        console.warn(`SVG references left out: they would build ${extra} elements`)
        return { removed: all.length, dropped: true }
    }
    for (const el of cycles) el.remove()
    return { removed: cycles.length, dropped: false }
}

/** Cleans a parsed document in place. Returns {changes, flattened,
 * referencesDropped}: how many things were removed or rewritten, whether
 * nesting was flattened and whether SVG references were left out.
 * `budget` is the document's part of its section's (media-budgets.js). */
export const cleanDocument = (doc, type, nested = 0, budget = documentBudget()) => {
    let changes = cleanInstructions(doc)
    let unwrapped = 0
    let load = 0
    walk(doc, (el, depth) => {
        if (removable(el, type)) {
            el.remove()
            changes++
            return false
        }
        changes += cleanAttributes(el, nested, budget)
        load += depth
        // Below the limit only template contents still nest: the tree itself
        // was flattened at it.
        if (depth >= MAX_DEPTH && el.firstElementChild) unwrapped += flatten(el)
        return true
    })
    if (load > NESTING_BUDGET) walk(doc, (el, depth) => {
        if (depth >= SHALLOW_DEPTH && el.firstElementChild) unwrapped += flatten(el)
        return true
    })
    const references = boundReferences(doc)
    return {
        changes: changes + unwrapped + references.removed,
        flattened: unwrapped > 0,
        referencesDropped: references.dropped,
    }
}

// Tells the reader that what is shown is not the chapter's own: its
// structure flattened, or its figures drawn without their references.
const addSimplifiedNotice = (doc, { title, detail: words } = TEXT.simplified, kind = 'simplified') => {
    const body = doc.body ?? (doc.documentElement?.namespaceURI === NS.XHTML ? doc.documentElement : null)
    if (!body) return
    const box = doc.createElementNS(NS.XHTML, 'div')
    box.setAttribute('role', 'note')
    box.setAttribute('lang', 'ja')
    box.setAttribute('data-quirelle-notice', kind)
    box.setAttribute('style', 'display:block; margin:0 0 1em; padding:.6em .8em; border:2px solid #8a6d00;'
        + ' color:#5c4a00; background:#fff8e0; font:14px/1.5 sans-serif; white-space:normal;'
        + ' writing-mode:horizontal-tb; direction:ltr; text-align:start; break-inside:avoid')
    const heading = doc.createElementNS(NS.XHTML, 'strong')
    heading.textContent = title
    const detail = doc.createElementNS(NS.XHTML, 'div')
    detail.textContent = words
    box.append(heading, detail)
    body.prepend(box)
}

const parse = (text, type) => {
    const doc = new DOMParser().parseFromString(text, type)
    if (type === HTML || !doc.querySelector('parsererror')) return { doc, type }
    // Not well-formed: read as HTML, as the engine's book loader does, and
    // give back well-formed markup, so what is shown is what was cleaned.
    return { doc: new DOMParser().parseFromString(text, HTML), type: HTML, xml: true }
}

const serialize = ({ doc, type, xml }, nested) => {
    if (xml || type !== HTML) return new XMLSerializer().serializeToString(doc)
    return (nested > 0 ? '' : '<!DOCTYPE html>\n') + doc.documentElement.outerHTML
}

// A file's text as the engine's parser decodes it: UTF-8 unless a UTF-16
// byte order mark says otherwise.
const decode = async blob => {
    const bytes = new Uint8Array(await blob.arrayBuffer())
    const label = bytes[0] === 0xfe && bytes[1] === 0xff ? 'utf-16be'
        : bytes[0] === 0xff && bytes[1] === 0xfe ? 'utf-16le' : 'utf-8'
    return new TextDecoder(label).decode(bytes)
}

/** Returns the markup cleaned, or the text itself when nothing in it needs
 * cleaning. Cleaned markup is parsed once more and cleaned again until it
 * stays as it is, so that nothing the serializer and parser make between
 * them (mutated markup) reaches the page. A Blob gives a promise of the
 * cleaned text, or of the Blob itself when it needs nothing. */
export const cleanMarkup = (text, type, nested = 0, budget = documentBudget()) => {
    if (globalThis.Blob && text instanceof Blob) return decode(text)
        .then(t => needsWork(t, parserType(type), budget) ? cleanMarkup(t, type, nested, budget) : text)
    if (typeof text !== 'string') return text
    type = parserType(type)
    const quick = quickCheck(text, type, budget)
    if (!quick.work) {
        for (const cost of quick.inline) budget.admit(cost)
        return text
    }
    let out = text
    let flattened = false
    let referencesDropped = false
    for (let round = 0; round < 4; round++) {
        // Each round judges the document's inline data afresh.
        if (nested === 0) budget.restart?.()
        const parsed = parse(out, type)
        const result = cleanDocument(parsed.doc, parsed.type, nested, budget)
        if (result.flattened && !flattened) {
            flattened = true
            addSimplifiedNotice(parsed.doc)
        }
        if (result.referencesDropped && !referencesDropped) {
            referencesDropped = true
            addSimplifiedNotice(parsed.doc, TEXT.references, 'references')
        }
        if (!result.changes && !parsed.xml) return out
        out = serialize(parsed, nested)
    }
    // Still changing: give the words alone.
    const doc = parse(out, type).doc
    const words = doc.documentElement?.textContent ?? ''
    const page = document.implementation.createHTMLDocument('')
    page.body.textContent = words
    return type === HTML ? '<!DOCTYPE html>\n' + page.documentElement.outerHTML
        : new XMLSerializer().serializeToString(page)
}

/**
 * Wraps an SVG document from the spine of a reflowable book in an XHTML
 * page. The paginator lays out pages in the columns of an HTML body; an SVG
 * document has none, and EPUB 3.3 allows SVG content documents in the spine.
 * Style sheets linked by xml-stylesheet instructions become <link> elements.
 */
export const wrapSvgDocument = (text, title = '') => {
    const doc = new DOMParser().parseFromString(text, SVG)
    const svg = doc.documentElement
    if (!svg || svg.localName !== 'svg' || doc.querySelector('parsererror')) return null
    const links = []
    for (let n = doc.firstChild; n; n = n.nextSibling) {
        if (n.nodeType !== Node.PROCESSING_INSTRUCTION_NODE || n.target !== 'xml-stylesheet') continue
        const href = /href\s*=\s*["']([^"']*)["']/.exec(n.data)?.[1]
        if (href) links.push(href)
    }
    const page = document.implementation.createDocument('http://www.w3.org/1999/xhtml', 'html', null)
    const html = page.documentElement
    const head = page.createElementNS(html.namespaceURI, 'head')
    const t = page.createElementNS(html.namespaceURI, 'title')
    t.textContent = title
    head.append(t)
    for (const href of links) {
        const link = page.createElementNS(html.namespaceURI, 'link')
        link.setAttribute('rel', 'stylesheet')
        link.setAttribute('href', href)
        head.append(link)
    }
    const style = page.createElementNS(html.namespaceURI, 'style')
    style.textContent = 'body { margin: 0; } body > svg { display: block; margin: auto; }'
    head.append(style)
    const body = page.createElementNS(html.namespaceURI, 'body')
    body.append(page.importNode(svg, true))
    html.append(head, body)
    return new XMLSerializer().serializeToString(page)
}
