// SPDX-License-Identifier: MIT
// Runs of Chinese, Japanese and Korean text that Japanese typesetting
// (JLReq, the W3C's "Requirements for Japanese Text Layout") sets apart from
// the characters around them, and that CSS alone cannot reach in this
// engine. Each is wrapped in an element of the reader's (RUN), which CFIs
// look through (patch 0025), so a place in the book stays the same place:
//
// - Western words and numbers in a vertical line. WebKitGTK 2.50 paints the
//   upright glyphs of a vertical line about an eighth of an em further down
//   the line than their boxes, and sideways glyphs where their boxes are: the
//   character before a Latin run is painted over its first letter, and a gap
//   opens after it. Shifted by the same amount (a margin before it given
//   back after it: moved relatively, each run would take a layer of its
//   own), the run lines up with the text around it again. Next to kana or
//   kanji it also takes JLReq 3.2.6's quarter em (an eighth of its own
//   beside the engine's text-autospace, which puts none at a line's edge).
// - Tate-chu-yoko (JLReq 3.2.3, 3.2.5): one or two half-width digits, and
//   ! ? in ones and twos, between Japanese characters of a vertical line are
//   set upright in one cell. Three digits or more stay sideways.
// - Consecutive punctuation (JLReq 3.1.4): of two brackets, stops or commas
//   in a row the half em of space between them goes: 。」 and 」「 take 1.5
//   em, 。」「 2 em. The engine has no text-spacing-trim; in horizontal lines
//   the font's "halt" does it. Vertical lines are shaped without the fonts'
//   "vhal" advances, so the mark's advance is cut by a negative margin
//   (physical: the engine drops logical inline margins of inline boxes in
//   vertical lines), kept on one line with the mark after it. (Letter-
//   spacing would paint the glyph out of its box; a box half an em long
//   would stand in the accessibility tree as an object of its own.)
// - A 2-em dash (――) is one unit (no line breaks inside it), two ems long.
//   In a vertical line the font's vertical dash is drawn an em long on an
//   advance of half an em, over the character before it and past the
//   line's end; turned sideways, the horizontal dash takes its own em each.
// - A kanji's variation selector (see IVS), and “ ” kept with the text
//   they quote.
// - Emphasis marks (JLReq 3.3.9, 傍点): the engine draws text-emphasis marks
//   between the characters of a vertical line and far above a horizontal
//   one, so the reader draws them itself, one per character, centred on it,
//   on the side text-emphasis-position names.
//
// What to wrap is worked out on the text of each block as a whole (a run may
// end where an inline element begins); a run that crosses an element's edge
// is left as it is.

export const RUN = 'data-quirelle-run'
export const MARK = 'data-quirelle-mark'
export const EMPHASIS = 'data-quirelle-emphasis'

// Western characters: set sideways in a vertical line by default
// (Vertical_Orientation R of UAX #50 among the characters books use), and
// spaced from kana and kanji. Latin-1 signs that stand upright (§ © ® ± ×
// ÷ ¼ ½ ¾) are left out.
const WEST = '\\u0021-\\u007E\\u00A1-\\u00A6\\u00A8\\u00AA-\\u00AD\\u00AF\\u00B0\\u00B2-\\u00BB\\u00BF-\\u00D6'
    + '\\u00D8-\\u00F6\\u00F8-\\u052F\\u1E00-\\u1FFF'
const WEST_CHAR = new RegExp(`[${WEST}]`, 'u')
const WEST_RUN = new RegExp(`[${WEST}]+(?: [${WEST}]+)*`, 'gu')
const ALNUM = /[\p{L}\p{N}]/u
// Kana, kanji, hangul and the full-width forms.
const CJK = /[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\p{sc=Hangul}\p{sc=Bopomofo}\u3000-\u303F\u30FB\u30FC\uFF01-\uFF60\uFF61-\uFF9F\u3200-\u33FF\uFE30-\uFE4F]/u
// What a Western word is spaced from: kanji, kana and the full-width forms.
// (A Korean particle is written straight after the word it follows.)
const SPACED_FROM = /[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\p{sc=Bopomofo}\u3005-\u3007\u30FC\uFF10-\uFF5A]/u
const UPRIGHT = /^(?:[0-9]{1,2}|[!?]{1,2})$/

// JLReq's character classes for consecutive punctuation.
const OPENING = new Set('「『（［｛〔〈《【〘〖〝｟')
const CLOSING = new Set('」』）］｝〕〉》】〙〗〟｠')
const STOPS = new Set('。．、，')
const DASH = /[―—]{2,}/gu
// Ideographic variation selectors (葛󠄀): the engine draws a kanji with one
// as an empty box, whatever the face. Set apart from it, the selector is
// passed over and the kanji drawn in its usual form.
const IVS = /[\u{E0100}-\u{E01EF}]+/gu

/**
 * The runs to set in `text`, the text of one block. `vertical`: the text is
 * in vertical lines, upright; `tcy`: digits and marks may be set upright.
 * Returns [{start, end, kinds}], in order, not overlapping; kinds are the
 * tokens of the wrapper: 'latin' (with 'shift' in vertical lines, 'before'
 * and 'after' for the space on each side), 'tcy', 'trim' (a mark set
 * half-width), 'keep' (kept on one line; `inner` runs inside it, offsets
 * from its start), 'dash', 'ivs'; 'v' for a run in a vertical line.
 */
export const findRuns = (text, { vertical = false, tcy = true } = {}) => {
    const runs = []
    for (const m of text.matchAll(WEST_RUN)) {
        const start = m.index
        const end = start + m[0].length
        const before = text[start - 1] ?? ''
        const after = text[end] ?? ''
        if (vertical && tcy && UPRIGHT.test(m[0]) && !/\s/.test(before) && !/\s/.test(after)
            && !WEST_CHAR.test(before) && !WEST_CHAR.test(after)) {
            runs.push({ start, end, kinds: ['tcy'] })
            continue
        }
        const kinds = ['latin']
        if (vertical) kinds.push('shift', 'v')
        if (SPACED_FROM.test(before) && ALNUM.test(m[0][0])) kinds.push('before')
        if (SPACED_FROM.test(after) && ALNUM.test(m[0].at(-1))) kinds.push('after')
        if (vertical || kinds.length > 1) runs.push({ start, end, kinds })
    }
    // Consecutive punctuation: where the half em between two marks goes.
    const trims = []
    for (let i = 0; i + 1 < text.length; i++) {
        const p = text[i]
        const q = text[i + 1]
        if (((CLOSING.has(p) || STOPS.has(p)) && (OPENING.has(q) || CLOSING.has(q) || STOPS.has(q)))
            || (OPENING.has(p) && OPENING.has(q))) trims.push(i)
    }
    if (!vertical) {
        for (const i of trims) {
            // The font's half-width forms: a closing mark's space is after
            // its glyph, an opening bracket's before it.
            const at = OPENING.has(text[i]) ? i + 1 : i
            runs.push({ start: at, end: at + 1, kinds: ['trim'] })
        }
    } else {
        // Each mark's advance cut by half with a negative margin, kept on
        // one line with the mark after it: where a line may break after
        // the cut (before an opening bracket) the engine's line breaking
        // forgets the cut. Marks in a row share a run.
        for (let k = 0; k < trims.length;) {
            let j = k
            while (j + 1 < trims.length && trims[j + 1] === trims[j] + 1) j++
            const start = trims[k]
            const end = trims[j] + 2
            runs.push({
                start, end, kinds: ['keep'],
                inner: trims.slice(k, j + 1).map(i => ({ start: i - start, end: i - start + 1, kinds: ['trim', 'v'] })),
            })
            k = j + 1
        }
    }
    for (const m of text.matchAll(DASH))
        runs.push({ start: m.index, end: m.index + m[0].length, kinds: vertical ? ['dash', 'v'] : ['dash'] })
    for (const m of text.matchAll(IVS)) runs.push({ start: m.index, end: m.index + m[0].length, kinds: ['ivs'] })
    // “ ‘ open a quotation and ” ’ close one in Japanese text too, but the
    // engine's line breaking takes them as either: one is kept with the
    // character it quotes, so that it neither ends nor starts a line.
    for (const m of text.matchAll(/[“‘](?=[^\s])|(?<=[^\s])[”’]/gu)) {
        const open = m[0] === '“' || m[0] === '‘'
        const start = open ? m.index : m.index - 1
        const other = text[open ? m.index + 1 : m.index - 1]
        if (CJK.test(other) && !CLOSING.has(other) && !OPENING.has(other)) runs.push({ start, end: start + 2, kinds: ['keep'] })
    }
    runs.sort((a, b) => a.start - b.start || b.end - a.end)
    // A run that overlaps an earlier one is dropped, or for two that only
    // keep text together, joined to it.
    const out = []
    const plainKeep = r => r.kinds.length === 1 && r.kinds[0] === 'keep' && !r.inner
    for (const r of runs) {
        const last = out.at(-1)
        if (!last || r.start >= last.end) out.push(r)
        else if (plainKeep(r) && plainKeep(last)) last.end = Math.max(last.end, r.end)
    }
    return out
}

// The marks of text-emphasis-style (CSS Text Decoration 3).
const SHAPES = {
    dot: ['•', '◦'], circle: ['●', '○'], 'double-circle': ['◉', '◎'], triangle: ['▲', '△'], sesame: ['﹅', '﹆'],
}

/** The mark a computed text-emphasis-style draws, or null for none. */
export const emphasisMark = style => {
    const value = (style ?? '').trim()
    if (!value || value === 'none') return null
    const string = /^(["'])(.*)\1$/.exec(value)
    if (string) return string[2] ? Array.from(string[2])[0] : null
    const words = value.split(/\s+/)
    const shape = words.find(w => SHAPES[w]) ?? 'circle'
    return SHAPES[shape][words.includes('open') ? 1 : 0]
}

/** The side of its character a mark stands on, from the computed
 * text-emphasis-position: 'over' or 'under' in horizontal lines, 'right'
 * or 'left' in vertical ones. */
export const emphasisSide = (position, vertical) => {
    const words = (position ?? '').split(/\s+/)
    if (vertical) return words.includes('left') ? 'left' : 'right'
    return words.includes('under') ? 'under' : 'over'
}

// Characters that take an emphasis mark: letters and digits, not
// punctuation, spaces or symbols (CSS Text Decoration 3, 3.3).
const MARKED = /^[\p{L}\p{N}]/u

const BLOCK = new Set(['p', 'li', 'dt', 'dd', 'td', 'th', 'caption', 'figcaption', 'blockquote', 'pre', 'h1', 'h2',
    'h3', 'h4', 'h5', 'h6', 'div', 'section', 'article', 'aside', 'header', 'footer', 'nav', 'body', 'main',
    'address', 'figure', 'table', 'tr', 'ul', 'ol', 'dl', 'hgroup', 'details', 'summary', 'br', 'hr'])
// Text that is not set in lines of the page's, or is the reader's to set
// some other way.
const SKIP = 'rt, rp, script, style, svg, math, textarea, select, option, button, input, [data-quirelle-run]'

const blockOf = el => {
    for (let e = el; e; e = e.parentElement) if (BLOCK.has(e.localName)) return e
    return null
}

// The text nodes of `body` in order, with the block each belongs to.
const textNodes = body => {
    const doc = body.ownerDocument
    const list = []
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT, {
        acceptNode: n => n.nodeType === 1
            ? (n.matches(SKIP) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP)
            : NodeFilter.FILTER_ACCEPT,
    })
    for (let n = walker.nextNode(); n; n = walker.nextNode()) list.push(n)
    return list
}

const wrapper = (doc, kinds) => {
    const el = doc.createElementNS('http://www.w3.org/1999/xhtml', 'span')
    el.setAttribute(RUN, kinds.join(' '))
    return el
}

// Wraps [start, end) of each run of `node` (offsets into its text), last
// first so that earlier offsets stay good.
const wrapRuns = (node, runs, make) => {
    for (const r of runs.slice().reverse()) {
        if (r.end < node.length) node.splitText(r.end)
        const target = r.start > 0 ? node.splitText(r.start) : node
        const el = make(r, target)
        target.parentNode.insertBefore(el, target)
        el.append(target)
        if (r.inner) wrapRuns(target, r.inner, make)
    }
}

// The elements whose text may be emphasized: every <em> (the reader's own
// rule gives Japanese ones sesame marks), and those a book's rule or style
// attribute about emphasis reaches (with their descendants, which inherit
// it). Reading the style of every text's element instead would cost a long
// chapter a good part of its layout.
const emphasisRoots = doc => {
    const roots = new Set(doc.getElementsByTagName('em'))
    for (const el of doc.querySelectorAll('[style*="emphasis" i]')) roots.add(el)
    const rules = (list, out) => {
        for (const rule of list) {
            if (rule.selectorText && /emphasis/i.test(rule.style?.cssText ?? '')) out.push(rule.selectorText)
            if (rule.cssRules) rules(rule.cssRules, out)
            if (rule.styleSheet) {
                try { rules(rule.styleSheet.cssRules, out) } catch { out.push('*') }
            }
        }
        return out
    }
    for (const sheet of Array.from(doc.styleSheets)) {
        if (sheet.disabled || sheet.ownerNode?.hasAttribute?.('data-quirelle')) continue
        let selectors
        try { selectors = rules(sheet.cssRules, []) } catch { selectors = ['*'] }
        for (const selector of selectors) {
            try {
                for (const el of doc.querySelectorAll(selector)) roots.add(el)
            } catch { /* a selector of another engine's */ }
        }
    }
    return roots
}

const isVertical = cs => /^(vertical|tb)/i.test(cs.writingMode)
const emphasisStyle = cs => cs.getPropertyValue('-webkit-text-emphasis-style') || cs.getPropertyValue('text-emphasis-style')

/**
 * Wraps the runs of `doc` (a document whose root or text is Chinese,
 * Japanese or Korean) that its lines need set apart; `tcy`: 'auto' to set
 * digits and marks upright where the book has not, 'book' to leave that to
 * the book. Returns the rules the wrappers need (the emphasis marks' own
 * among them), for a style sheet of the reader's.
 */
export const markJapaneseRuns = (doc, { tcy = 'auto' } = {}) => {
    const view = doc.defaultView
    const body = doc.body
    if (!view || !body) return ''
    const nodes = textNodes(body)
    const styles = new Map()
    const style = el => {
        let cs = styles.get(el)
        if (!cs) styles.set(el, cs = view.getComputedStyle(el))
        return cs
    }

    // Emphasis first: its characters are wrapped one by one, and the runs
    // below are then found in the text around them.
    const marks = []
    const markIndex = new Map()
    const emphasized = new Set()
    const markPlans = []
    const roots = emphasisRoots(doc)
    const inRoot = node => {
        for (let e = node.parentElement; e; e = e.parentElement) if (roots.has(e)) return true
        return false
    }
    if (roots.size) {
        for (const node of nodes) {
            if (!inRoot(node)) continue
            const parent = node.parentElement
            if (!parent || !/[\p{L}\p{N}]/u.test(node.data)) continue
            const cs = style(parent)
            const mark = emphasisMark(emphasisStyle(cs))
            if (!mark) continue
            const vertical = isVertical(cs) && !/^sideways/i.test(cs.textOrientation)
            const side = emphasisSide(cs.getPropertyValue('-webkit-text-emphasis-position')
                || cs.getPropertyValue('text-emphasis-position'), vertical)
            const color = cs.getPropertyValue('-webkit-text-emphasis-color') || cs.color
            const key = `${mark}|${color}`
            if (!markIndex.has(key)) markIndex.set(key, marks.push({ mark, color }) - 1)
            // The element whose emphasis the reader now draws: the nearest
            // one that declares it (the one whose parent has none).
            let owner = parent
            while (owner.parentElement && emphasisMark(emphasisStyle(style(owner.parentElement)))) owner = owner.parentElement
            emphasized.add(owner)
            markPlans.push({ node, side, n: markIndex.get(key) })
        }
    }

    // The text of each node as the runs see it: a mark's character stays
    // in the text (its neighbours still see it), each wrapped alone.
    const marked = new Map()
    for (const { node, side, n } of markPlans) {
        const runs = []
        const chars = Array.from(node.data)
        let at = 0
        chars.forEach(ch => {
            const len = ch.length
            // A combining mark or variation selector stays with its base.
            if (/[\p{M}\uFE00-\uFE0F]/u.test(ch) && !/[\u{E0100}-\u{E01EF}]/u.test(ch) && runs.length && runs.at(-1).end === at) {
                runs.at(-1).end += len
            } else if (MARKED.test(ch) && !WEST_CHAR.test(ch)) {
                runs.push({ start: at, end: at + len })
            }
            at += len
        })
        if (!runs.length) continue
        marked.set(node, { runs, side, n })
    }
    const markedNodes = []
    for (const [node, { runs, side, n }] of marked) {
        wrapRuns(node, runs, (r, text) => {
            const el = wrapper(doc, ['mark', side])
            el.setAttribute(MARK, String(n))
            markedNodes.push(text)
            return el
        })
    }
    for (const el of emphasized) el.setAttribute(EMPHASIS, '')

    // The other runs, on the text of each block (the marks' characters
    // included, so that a stop beside a marked character is seen).
    const all = textNodes(body)
    const inMark = new Set(markedNodes)
    for (const n of markedNodes) all.push(n)
    const ordered = markedNodes.length ? sortInDocumentOrder(all) : all
    let block = null
    let text = ''
    let spans = []
    const flush = () => {
        if (spans.length) setBlock(text, spans)
        text = ''
        spans = []
    }
    const setBlock = (blockText, parts) => {
        const need = /[\u0021-\u007E\u00A1-\u052F\u1E00-\u1FFF。．、，」』）］｝〕〉》】〙〗〟｠「『（［｛〔〈《【〘〖〝｟―—“”‘’]|[\u{E0100}-\u{E01EF}]/u
        if (!need.test(blockText)) return
        // Each node's context: vertical, upright, and not combined already.
        const modes = new Map()
        const modeOf = node => {
            let m = modes.get(node.parentElement)
            if (!m) {
                const cs = style(node.parentElement)
                const combined = cs.textCombineUpright && cs.textCombineUpright !== 'none'
                const vertical = isVertical(cs)
                m = {
                    skip: combined,
                    // A book that sets Western text flush against kana and
                    // kanji (text-autospace: no-autospace) keeps it so.
                    spaced: cs.getPropertyValue('text-autospace') !== 'no-autospace',
                    vertical: vertical && !/^(sideways|upright)/i.test(cs.textOrientation),
                    sideways: vertical && /^(sideways|upright)/i.test(cs.textOrientation),
                }
                modes.set(node.parentElement, m)
            }
            return m
        }
        // The vertical and horizontal runs differ: found for each mode the
        // nodes of this block are in.
        const byMode = new Map()
        for (const part of parts) {
            if (inMark.has(part.node)) continue
            const m = modeOf(part.node)
            if (m.skip || m.sideways) continue
            const key = m.vertical ? 'v' : 'h'
            if (!byMode.has(key)) byMode.set(key, findRuns(blockText, { vertical: m.vertical, tcy: tcy === 'auto' }))
            const runs = byMode.get(key).filter(r => r.start >= part.start && r.end <= part.end)
            const kindsOf = r => m.spaced ? r.kinds : r.kinds.filter(k => k !== 'before' && k !== 'after')
            if (runs.length) wrapRuns(part.node, runs.map(r => ({ ...r, start: r.start - part.start, end: r.end - part.start })),
                r => wrapper(doc, kindsOf(r)))
        }
    }
    for (const node of ordered) {
        const b = blockOf(node.parentElement)
        if (b !== block) {
            flush()
            block = b
        }
        spans.push({ node, start: text.length, end: text.length + node.data.length })
        text += node.data
    }
    flush()
    return marksCSS(marks)
}

const sortInDocumentOrder = nodes => nodes.sort((a, b) =>
    a === b ? 0 : (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1))

const cssString = s => `"${s.replace(/[\\"]/g, c => `\\${c}`)}"`

const marksCSS = marks => marks.map(({ mark, color }, i) =>
    `[${MARK}="${i}"]::after { content: ${cssString(mark)} / ""; color: ${color}; }`).join('\n')

/** The wrappers' rules. A mark is an inline box of no advance after its
 * character, moved back onto it (by relative offsets: this engine places
 * absolutely positioned boxes inside vertical inline ones on the wrong
 * side), in its own em, half the text's. The mark's glyph is upright text
 * too, painted down the line as its character is. */
export const JAPANESE_RUNS_CSS = `
[${RUN}] { text-indent: 0; }
[${RUN}~="before"] { margin-left: 0.125em; }
[${RUN}~="after"] { margin-right: 0.125em; }
[${RUN}~="shift"] { margin-top: 0.13em; margin-bottom: -0.13em; }
[${RUN}~="shift"][${RUN}~="before"] { margin-left: 0; margin-top: 0.255em; }
[${RUN}~="shift"][${RUN}~="after"] { margin-right: 0; margin-bottom: -0.005em; }
[${RUN}~="tcy"] { -webkit-text-combine: horizontal; text-combine-upright: all; text-autospace: no-autospace; }
[${RUN}~="trim"] { font-feature-settings: "halt" !important; }
[${RUN}~="trim"][${RUN}~="v"] { font-feature-settings: "vert" !important; margin-bottom: -0.5em; }
[${RUN}~="keep"] { white-space: nowrap; }
[${RUN}~="dash"][${RUN}~="v"] {
    text-orientation: sideways; font-feature-settings: normal !important; margin-top: 0.13em; margin-bottom: -0.13em;
}
[${EMPHASIS}], [${EMPHASIS}] * { -webkit-text-emphasis-style: none !important; text-emphasis-style: none !important; }
[${RUN}~="mark"] { white-space: nowrap; }
[${RUN}~="mark"]::after {
    display: inline-block; inline-size: 0; position: relative; font-size: 0.5em; line-height: 1;
    font-style: normal; font-weight: normal; text-indent: 0; text-decoration: none; pointer-events: none;
    -webkit-user-select: none; user-select: none; -webkit-text-combine: none; text-combine-upright: none;
}
[${RUN}~="over"]::after { left: -1.2em; top: -2.05em; font-feature-settings: normal; }
[${RUN}~="under"]::after { left: -1.5em; top: 1.1em; font-feature-settings: normal; }
[${RUN}~="right"]::after { top: -1.37em; left: 1.5em; }
[${RUN}~="left"]::after { top: -1.37em; left: -1.5em; }
`
