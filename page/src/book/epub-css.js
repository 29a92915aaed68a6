// SPDX-License-Identifier: MIT
// Rewrites the CSS that books bring (style sheets, <style> elements and
// style attributes alike) into what the reader shows as the book means it:
//
// - The EPUB-prefixed properties that books still use (EPUB 3.3 keeps the
//   `-epub-` aliases of the CSS Writing Modes and Text properties) become
//   what WebKit understands. Every rewrite keeps the declaration's value and
//   its `!important`. Properties WebKit knows only with `-webkit-` get both
//   spellings so a later engine that drops the prefix still applies them.
// - The generic families `serif` and `sans-serif` in font-family and font
//   are named through custom properties that the reader sets by the
//   language of the text (cjk-fonts.js), falling back to the generic family
//   itself, so Japanese text in `serif` is set in Mincho.
// - An absolute font-size (a keyword such as `medium`, or px, pt and the
//   other physical units) is multiplied by the reader's text scale: the
//   reader's 文字の大きさ sets the root's size, which relative sizes follow
//   and absolute ones would not, so a caption in `medium` stayed small
//   while the text around it grew. At 100 % the size is the book's own.

import { SERIF_VAR, SANS_VAR } from '../writing/cjk-fonts.js'

/** The custom property holding the reader's text scale (1 = the book's). */
export const TEXT_SCALE_VAR = '--quirelle-text-scale'

const BOTH = value => name => `-webkit-${name}: ${value}; ${name}: ${value}`

// Prefixed name -> function(value) giving replacement declarations.
const PROPERTIES = {
    'writing-mode': v => `-webkit-writing-mode: ${v}; writing-mode: ${v}`,
    'text-orientation': v => {
        const value = v.replace(/\bsideways-right\b/i, 'sideways')
            .replace(/\bvertical-right\b/i, 'mixed')
            .replace(/\brotate-right\b/i, 'sideways')
            .replace(/\brotate-normal\b/i, 'sideways')
        return `-webkit-text-orientation: ${value}; text-orientation: ${value}`
    },
    'text-combine': v => /horizontal/i.test(v)
        ? `-webkit-text-combine: horizontal; text-combine-upright: all${important(v)}`
        : `text-combine-upright: none${important(v)}`,
    'text-combine-horizontal': v => /\ball\b/i.test(v)
        ? `-webkit-text-combine: horizontal; text-combine-upright: all${important(v)}`
        : `text-combine-upright: ${v}`,
    'line-break': v => BOTH(v)('line-break'),
    'word-break': v => `word-break: ${v}`,
    'text-align-last': v => `text-align-last: ${v}`,
    'hyphens': v => BOTH(v)('hyphens'),
    'text-emphasis': v => BOTH(v)('text-emphasis'),
    'text-emphasis-style': v => BOTH(v)('text-emphasis-style'),
    'text-emphasis-color': v => BOTH(v)('text-emphasis-color'),
    'text-emphasis-position': v => BOTH(emphasisPosition(v))('text-emphasis-position'),
    'text-underline-position': v => BOTH(v)('text-underline-position'),
    'ruby-position': v => `ruby-position: ${v}`,
    'ruby-align': v => `ruby-align: ${v}`,
}

const important = v => /!\s*important/i.test(v) ? ' !important' : ''

// EPUB books write positions as in CSS Text Decoration 3 ("over right");
// a lone "over"/"under" means the right side in vertical text.
const emphasisPosition = v => {
    const bare = v.replace(/!\s*important/i, '').trim()
    const imp = important(v)
    if (/^(over|under)$/i.test(bare)) return `${bare} right${imp}`
    return v
}

// Comments and strings come first in the alternation so that nothing inside
// them is taken for a declaration: a commented-out `-epub-` declaration with
// no semicolon would otherwise be rewritten across the comment's end and
// swallow the rule after it. They are given back unchanged.
const TOKENS = new RegExp([
    String.raw`\/\*[\s\S]*?(?:\*\/|$)`,
    String.raw`"(?:[^"\\\n]|\\[\s\S])*"?`,
    String.raw`'(?:[^'\\\n]|\\[\s\S])*'?`,
    String.raw`(text-transform\s*:\s*)-epub-fullwidth`,
    String.raw`(^|[{;\s])-epub-([a-z-]+)(\s*:\s*)([^;}]*)`,
    String.raw`(^|[{;\s])(font-family|font-size|font)(\s*:\s*)([^;}]*)`,
].join('|'), 'gi')

// Splits at `separator` outside strings and parentheses.
const splitTopLevel = (text, separator) => {
    const parts = []
    let depth = 0, quote = null, start = 0
    for (let i = 0; i < text.length; i++) {
        const c = text[i]
        if (quote) {
            if (c === '\\') i++
            else if (c === quote) quote = null
        } else if (c === '"' || c === "'") quote = c
        else if (c === '(') depth++
        else if (c === ')') depth = Math.max(0, depth - 1)
        else if (!depth && (separator === ' ' ? /\s/.test(c) : c === separator)) {
            parts.push(text.slice(start, i))
            start = i + 1
        }
    }
    parts.push(text.slice(start))
    return parts
}

const GENERIC = { 'serif': `var(${SERIF_VAR}, serif)`, 'sans-serif': `var(${SANS_VAR}, sans-serif)` }

// A family list item that is a generic family on its own (not a word of an
// unquoted name such as `Source Serif Pro`) is routed through the reader.
const routeItem = item => {
    const name = item.trim()
    const generic = GENERIC[name.toLowerCase()]
    return generic ? item.replace(name, generic) : item
}

// In the font shorthand the first list item holds style, weight, size and
// line height before the first family: the family is what follows the size.
const SIZE = /^([+-]?[\d.]+(?:[a-z]+|%)|xx-small|x-small|small|medium|large|x-large|xx-large|xxx-large|larger|smaller|(calc|min|max|clamp|var)\(.*\))(\/.*)?$/i
const routeShorthandHead = item => {
    const words = splitTopLevel(item.trim(), ' ').filter(Boolean)
    let i = words.findIndex(w => SIZE.test(w))
    if (i < 0) return item
    if (words[i + 1]?.startsWith('/')) i += words[i + 1] === '/' ? 2 : 1
    const family = words.slice(i + 1).join(' ')
    const generic = GENERIC[family.toLowerCase()]
    if (!generic || i + 2 !== words.length) return item
    const at = item.lastIndexOf(family)
    return item.slice(0, at) + generic + item.slice(at + family.length)
}

const routeGenericFamilies = (property, value) => {
    const imp = /\s*!\s*important\s*$/i.exec(value)
    const body = imp ? value.slice(0, imp.index) : value
    const items = splitTopLevel(body, ',')
    const routed = property.toLowerCase() === 'font'
        ? [routeShorthandHead(items[0]), ...items.slice(1).map(routeItem)]
        : items.map(routeItem)
    return routed.join(',') + (imp ? imp[0] : '')
}

// The engine's sizes of the keywords at its default 16px.
const KEYWORD_PX = { 'xx-small': 9, 'x-small': 10, 'small': 13, 'medium': 16, 'large': 18, 'x-large': 24,
    'xx-large': 32, 'xxx-large': 48 }
const ABSOLUTE = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:px|pt|pc|in|cm|mm|q)$/i

const scaledSize = value => {
    const imp = /\s*!\s*important\s*$/i.exec(value)
    const body = (imp ? value.slice(0, imp.index) : value).trim()
    const px = Object.hasOwn(KEYWORD_PX, body.toLowerCase()) ? KEYWORD_PX[body.toLowerCase()] : null
    const size = px != null ? `${px}px` : ABSOLUTE.test(body) ? body : null
    if (!size) return value
    const tail = value.slice(value.indexOf(body) + body.length)
    return `calc(${size} * var(${TEXT_SCALE_VAR}, 1))${tail}`
}

/** Rewrites `-epub-` declarations, `-epub-fullwidth` and the generic
 * families of font-family and font in a style sheet or a style attribute;
 * text with none of them is returned unchanged. */
export const rewriteEpubCSS = css => {
    if (!css || !/-epub-|font/i.test(css)) return css
    return css.replace(TOKENS, (match, transform, before, name, colon, value, fontBefore, font, fontColon, fontValue) => {
        if (transform != null) return `${transform}full-width`
        if (font?.toLowerCase() === 'font-size') return `${fontBefore}${font}${fontColon}${scaledSize(fontValue)}`
        if (font != null) return `${fontBefore}${font}${fontColon}${routeGenericFamilies(font, fontValue)}`
        if (name == null) return match
        const rewrite = PROPERTIES[name.toLowerCase()]
        const trimmed = value.trimEnd()
        const tail = value.slice(trimmed.length)
        if (rewrite) return `${before}${rewrite(trimmed)}${tail}`
        return `${before}${name}${colon}${value}`
    })
}
