// SPDX-License-Identifier: MIT
// Rewrites the EPUB-prefixed CSS that books still use (EPUB 3.3 keeps the
// `-epub-` aliases of the CSS Writing Modes and Text properties) into what
// WebKit understands. Every rewrite keeps the declaration's value and its
// `!important`. Properties WebKit knows only with `-webkit-` get both
// spellings so a later engine that drops the prefix still applies them.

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
].join('|'), 'gi')

/** Rewrites `-epub-` declarations and `-epub-fullwidth` in a style sheet or
 * a style attribute; text without `-epub-` is returned unchanged. */
export const rewriteEpubCSS = css => {
    if (!css || !/-epub-/i.test(css)) return css
    return css.replace(TOKENS, (match, transform, before, name, colon, value) => {
        if (transform != null) return `${transform}full-width`
        if (name == null) return match
        const rewrite = PROPERTIES[name.toLowerCase()]
        const trimmed = value.trimEnd()
        const tail = value.slice(trimmed.length)
        if (rewrite) return `${before}${rewrite(trimmed)}${tail}`
        return `${before}${name}${colon}${value}`
    })
}
