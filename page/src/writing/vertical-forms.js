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
 * Returns the number of elements in vertical lines.
 */
export const applyVerticalForms = doc => {
    const view = doc.defaultView
    if (!view || !doc.documentElement) return 0
    const style = sheetOf(doc)
    for (const el of doc.querySelectorAll(`[${MARK}]`)) el.removeAttribute(MARK)
    style.textContent = ''

    const els = elementsOf(doc)
    const index = new Map(els.map((el, i) => [el, i]))
    let vertical = 0
    const nodes = els.map(el => {
        const cs = view.getComputedStyle(el)
        const wants = wantsVerticalForms(cs)
        if (wants) vertical++
        return { parent: index.get(el.parentElement) ?? -1, value: cs.fontFeatureSettings, wants }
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
