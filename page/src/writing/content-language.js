// SPDX-License-Identifier: MIT
// The language book text is written in, as its document declares it, and
// the direction a language is written in. Only what the content declares
// counts: the package's language is never taken for it (EPUB RS 3.3).

export const XML_NS = 'http://www.w3.org/XML/1998/namespace'

// The longest language tag taken for one. BCP 47 asks for room for 35
// characters, and real tags with a script, a region and a variant stay
// under 20; a longer value is no language anyone reads, yet every lookup
// keyed by it (the engine's fonts and hyphenation, Intl, :lang()) pays for
// its whole length: a tag of half a megabyte slowed opening by seconds.
export const MAX_LANGUAGE_TAG = 64

/** `tag` as a language, '' (unknown) when it is too long to be one. */
export const boundedLanguage = tag => typeof tag === 'string' && tag.length <= MAX_LANGUAGE_TAG ? tag : ''

/** The language `el` declares itself: xml:lang wins over lang in XHTML, as
 * in the engine; undefined when it declares none (an empty one counts). */
export const declaredLanguage = el => {
    if (el?.hasAttributeNS?.(XML_NS, 'lang')) return boundedLanguage(el.getAttributeNS(XML_NS, 'lang'))
    if (el?.hasAttribute?.('lang')) return boundedLanguage(el.getAttribute('lang'))
    return undefined
}

/** Gives each element of `doc` that declares its language by xml:lang
 * alone (XHTML) the same lang: the engine styles such text in its language,
 * but what it tells screen readers is read from lang, so a German paragraph
 * of an English book would otherwise be read with the English voice. */
export const langFromXmlLang = doc => {
    for (const el of doc.querySelectorAll('[*|lang]:not([lang])')) {
        if (el.hasAttributeNS(XML_NS, 'lang')) el.setAttribute('lang', el.getAttributeNS(XML_NS, 'lang'))
    }
}

// Inline elements of text whose language can change in mid-line.
const PHRASING = 'span, i, em, b, strong, cite, q, abbr, dfn, mark, small, u, s, bdi, bdo, time, var, samp, kbd, code'
// What a run exposed as one piece of text would hide from a screen reader.
const INNER_OBJECTS = 'a, button, input, select, textarea, img, svg, math, video, audio, iframe, [role], [tabindex]'

/** Runs of another language inside a line (a French phrase in an English
 * paragraph) are exposed as text of their own: the engine tells screen
 * readers the language of a paragraph only, so the phrase would be read
 * with the paragraph's voice. WebKit's role "text" makes the run an object
 * with its own language, its text still part of the paragraph's; runs with
 * a role of their own, or holding links, pictures or controls, are left. */
export const markInlineLanguages = doc => {
    const declaring = PHRASING.split(', ').map(name => `${name}[*|lang]`).join(', ')
    for (const el of doc.body?.querySelectorAll(declaring) ?? []) {
        const lang = declaredLanguage(el)
        if (!lang || el.hasAttribute('role') || el.querySelector(INNER_OBJECTS)) continue
        if (lang.toLowerCase() === languageAt(el.parentElement).toLowerCase()) continue
        el.setAttribute('role', 'text')
    }
}

/** The language of the text at `node`: the nearest declaration around it,
 * '' when there is none or the nearest one is empty (unknown). */
export const languageAt = node => {
    for (let el = node?.nodeType === 1 ? node : node?.parentElement; el; el = el.parentElement) {
        const lang = declaredLanguage(el)
        if (lang !== undefined) return lang
    }
    return ''
}

// Where the engine cannot tell a language's script direction.
const RTL_LANGUAGES = /^(ar|arc|ckb|dv|fa|he|iw|ji|ks|ku-arab|nqo|ps|sd|syr|ug|ur|yi)(-|$)|-(arab|hebr|thaa|syrc|nkoo|adlm|rohg)(-|$)/i

/** 'rtl' or 'ltr' for the language tag `lang`; null when unknown. */
export const languageDirection = lang => {
    if (!lang || lang.length > MAX_LANGUAGE_TAG) return null
    try {
        const locale = new Intl.Locale(lang)
        const dir = (locale.getTextInfo?.() ?? locale.textInfo)?.direction
        if (dir) return dir
    } catch {
        return null
    }
    return RTL_LANGUAGES.test(lang) ? 'rtl' : null
}

/** Whether `lang` is written from right to left (false when unknown). */
export const isRtlLanguage = lang => languageDirection(lang) === 'rtl'
