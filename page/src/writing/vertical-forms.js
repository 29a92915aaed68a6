// SPDX-License-Identifier: MIT
// Vertical glyph forms in vertical text. Set upright in a vertical line,
// 、。「」ー… and small kana need the font's vertical alternates (OpenType
// "vert"): stops in the upper right of their cells, brackets turned, the
// long vowel mark standing. WebKitGTK 2.50 shapes upright text in vertical
// lines without them, whatever the font and text-orientation, so the reader
// asks for the feature itself.
//
// It does so element by element, from the writing mode each element has
// once the cascade has run over the style sheets in force (an alternate
// style sheet is not among them), never from a guess made from the rules:
// a book may make `html` horizontal and `body` vertical, key the mode to a
// class, or set it on a wrapper. The reader's rule carries the element's own
// features along, so a book's font-feature-settings ("palt", "kern" ...)
// neither cancels the vertical forms nor is lost to them. Text set sideways
// or combined upright (tate-chu-yoko) is laid out horizontally and keeps its
// horizontal glyphs.

export const MARK = 'data-quirelle-features'
const SHEET = 'data-quirelle-vertical-forms'

export const isVerticalMode = mode => /^(vertical|sideways|tb)/i.test(mode ?? '')

/** Whether text with these computed styles is set upright in a vertical
 * line, where the vertical alternates belong. */
export const wantsVerticalForms = ({ writingMode, textOrientation, textCombineUpright }) =>
    /^(vertical|tb)/i.test(writingMode ?? '')
    && !/^sideways/i.test(textOrientation ?? '')
    && (!textCombineUpright || textCombineUpright === 'none')

// A computed font-feature-settings value: "normal", or a list such as
// `"palt", "kern" 0`.
const features = value => value && value !== 'normal'
    ? value.split(',').map(s => s.trim()).filter(Boolean) : []
const tagOf = feature => /^["']([^"']{4})["']/.exec(feature)?.[1] ?? ''
const isOff = feature => /\s(0|off)$/i.test(feature)

/** "on" when the value turns vertical alternates on, "off" when it turns
 * them off on purpose, else null. */
export const verticalFeature = value => {
    const vert = features(value).filter(f => tagOf(f) === 'vert').at(-1)
    return vert ? (isOff(vert) ? 'off' : 'on') : null
}

/** The value with vertical alternates added. */
export const withVerticalForms = value => value && value !== 'normal' ? `${value}, "vert"` : '"vert"'

/**
 * Decides which elements need the reader's rule. `nodes` are the elements in
 * document order, each {parent: index of its parent or -1, value: its
 * computed font-feature-settings under the book's styles alone, wants: from
 * wantsVerticalForms}. An element whose value equals its parent's is taken to
 * inherit it and so to follow whatever the parent ends up with.
 * Returns, per element, the value to set, or null where it is right as it is.
 */
export const planFeatures = nodes => {
    const final = []
    return nodes.map(({ parent, value, wants }, i) => {
        const inherits = parent >= 0 && nodes[parent].value === value
        const predicted = inherits ? final[parent] : value
        const want = wants && verticalFeature(value) !== 'off'
            ? (verticalFeature(predicted) === 'on' ? predicted : withVerticalForms(value))
            : value
        final[i] = want
        return want === predicted ? null : want
    })
}

/** Checks the values the cascade gave after marking: null where right, else
 * the value to set (marks are given to these too). */
const correction = (value, bookValue, wants) => {
    if (wants && verticalFeature(bookValue) !== 'off')
        return verticalFeature(value) === 'on' ? null : withVerticalForms(value)
    return value === bookValue ? null : bookValue
}

const elementsOf = doc => {
    const root = doc.documentElement
    if (!root) return []
    const body = doc.body
    const list = [root]
    if (body) list.push(body, ...body.querySelectorAll('*'))
    else for (const el of root.children) if (el !== doc.head) list.push(el, ...el.querySelectorAll('*'))
    return list
}

// What decides an element's glyph forms: its writing mode, orientation and
// font features, and `font` or `all`, which reset the features. An element
// that no rule or style attribute naming one of these reaches takes its
// parent's (all are inherited), so only the elements reached need their
// styles read: in a long vertical chapter, a few of tens of thousands.
const DECIDING = /writing-mode|text-orientation|text-combine|font-feature-settings|(^|[\s;{])(font|all)\s*:/i
// Where the engine's own style sheet may give other forms, or the text is
// not laid out in lines of the page's (SVG, MathML, form controls): every
// element is read.
const OWN_FORMS = 'svg, math, input, textarea, select, button'

// The style rules of a list, nested groups (@media, @supports, @layer) and
// imported sheets included; null when one of them cannot be read. `view` is
// the document's window: its rules are of its own classes.
const styleRules = (view, rules, out = []) => {
    for (const rule of rules) {
        if (rule instanceof view.CSSImportRule) {
            let inner
            try { inner = rule.styleSheet?.cssRules } catch { return null }
            if (inner && !styleRules(view, inner, out)) return null
        } else if (rule instanceof view.CSSStyleRule) {
            // Nested style rules select relative to this one: not followed.
            if (rule.cssRules?.length) return null
            out.push(rule)
        } else if (rule.cssRules && !styleRules(view, rule.cssRules, out)) return null
    }
    return out
}

/** The elements of `doc` whose glyph forms may differ from their parent's
 * (the root and body always among them), in document order; null when that
 * cannot be told and every element must be read. */
export const decidingElements = doc => {
    const root = doc.documentElement
    const view = doc.defaultView
    if (!root || !view || doc.querySelector(OWN_FORMS)) return null
    const found = new Set([root, doc.body].filter(Boolean))
    for (const sheet of Array.from(doc.styleSheets)) {
        if (sheet.disabled) continue
        let rules
        try { rules = styleRules(view, sheet.cssRules) } catch { return null }
        if (!rules) return null
        for (const rule of rules) {
            if (!DECIDING.test(rule.style.cssText)) continue
            try {
                for (const el of doc.querySelectorAll(rule.selectorText)) found.add(el)
            } catch {
                return null
            }
        }
    }
    for (const el of doc.querySelectorAll('[style]')) if (DECIDING.test(el.getAttribute('style'))) found.add(el)
    const all = elementsOf(doc)
    return found.size * 2 > all.length ? null : all.filter(el => found.has(el))
}

// Each element's nearest ancestor among `els`, as an index into it (-1 for
// none).
const parentsAmong = els => {
    const index = new Map(els.map((el, i) => [el, i]))
    return els.map(el => {
        for (let p = el.parentElement; p; p = p.parentElement) {
            const i = index.get(p)
            if (i != null) return i
        }
        return -1
    })
}

const sheetOf = doc => {
    let style = doc.querySelector(`style[${SHEET}]`)
    if (!style) {
        style = doc.createElement('style')
        style.setAttribute(SHEET, '')
        // Marked as the reader's so that "publisher styles off" leaves it.
        style.setAttribute('data-quirelle', '')
        ;(doc.head ?? doc.documentElement).append(style)
    }
    return style
}

/**
 * Gives every element of `doc` that is set upright in vertical lines the
 * font's vertical alternates, and takes them from horizontal islands inside
 * vertical text. Run again whenever the style sheets in force change.
 * Returns the number of the elements read that are in vertical lines (0
 * when there is no vertical text).
 */
export const applyVerticalForms = doc => {
    const view = doc.defaultView
    if (!view || !doc.documentElement) return 0
    const style = sheetOf(doc)
    for (const el of doc.querySelectorAll(`[${MARK}]`)) el.removeAttribute(MARK)
    style.textContent = ''

    // The elements in between inherit from the nearest one read, and are
    // planned as its children would be.
    const els = decidingElements(doc) ?? elementsOf(doc)
    const parents = parentsAmong(els)
    let vertical = 0
    const nodes = els.map((el, i) => {
        const cs = view.getComputedStyle(el)
        const wants = wantsVerticalForms(cs)
        if (wants) vertical++
        return { parent: parents[i], value: cs.fontFeatureSettings, wants }
    })
    if (!vertical) return 0

    const values = []
    const rules = []
    const mark = (el, value) => {
        let n = values.indexOf(value)
        if (n < 0) {
            n = values.push(value) - 1
            rules.push(`[${MARK}="${n}"] { font-feature-settings: ${value} !important; }`)
        }
        el.setAttribute(MARK, String(n))
    }
    planFeatures(nodes).forEach((value, i) => value != null && mark(els[i], value))
    style.textContent = rules.join('\n')
    // The plan guesses inheritance from equal values; what the cascade made
    // of it is checked, and an element that declares the same value as its
    // parent is given its own rule.
    for (let pass = 0; pass < 3; pass++) {
        let changed = false
        els.forEach((el, i) => {
            const fix = correction(view.getComputedStyle(el).fontFeatureSettings, nodes[i].value, nodes[i].wants)
            if (fix == null) return
            mark(el, fix)
            changed = true
        })
        if (!changed) break
        style.textContent = rules.join('\n')
    }
    return vertical
}

export const FULL_WIDTH = 'data-quirelle-full-width'
const WIDTH_SHEET = 'data-quirelle-upright-widths'

/**
 * Letters and digits a book sets upright in vertical lines (text-orientation:
 * upright) take the font's full-width forms (OpenType "fwid"), each in a
 * cell of its own as Japanese typesetting sets them: WebKitGTK advances an
 * upright glyph by its horizontal width, so proportional letters, taller
 * than they are wide, run into each other ("EPUB"). Combined upright text
 * (tate-chu-yoko) and text turned sideways keep their own widths. Returns
 * the number of elements marked.
 */
export const applyUprightWidths = doc => {
    const view = doc.defaultView
    if (!view || !doc.documentElement) return 0
    for (const el of doc.querySelectorAll(`[${FULL_WIDTH}]`)) el.removeAttribute(FULL_WIDTH)
    const els = elementsOf(doc)
    const state = new Map()
    let marked = 0
    for (const el of els) {
        const cs = view.getComputedStyle(el)
        const want = /^(vertical|tb)/i.test(cs.writingMode) && cs.textOrientation === 'upright'
            && (!cs.textCombineUpright || cs.textCombineUpright === 'none')
        const inherited = state.get(el.parentElement) ?? false
        state.set(el, want)
        if (want === inherited) continue
        el.setAttribute(FULL_WIDTH, want ? 'on' : 'off')
        marked++
    }
    let style = doc.querySelector(`style[${WIDTH_SHEET}]`)
    if (marked && !style) {
        style = doc.createElement('style')
        style.setAttribute(WIDTH_SHEET, '')
        style.setAttribute('data-quirelle', '')
        style.textContent = `[${FULL_WIDTH}="on"] { font-variant-east-asian: full-width !important; }\n`
            + `[${FULL_WIDTH}="off"] { font-variant-east-asian: normal !important; }`
        ;(doc.head ?? doc.documentElement).append(style)
    }
    return marked
}
