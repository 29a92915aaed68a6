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
