// SPDX-License-Identifier: MIT
// What is said when a section is read aloud: its text in reading order,
// sentence by sentence, each in the language its part of the text declares.
// A listener hears the text, not its apparatus: page-break markers, note
// references, notes kept out of the flow and hidden content are passed by,
// and ruby is said as its reading, in place of its base and once.
//
// The walk yields pieces (a slice of a text node, or a whole ruby element
// with its reading); the pieces of one block are joined per language and
// cut into sentences. Every sentence keeps where each of its characters came
// from, so its whole range, or a word's, can be marked in the document.

import { languageAt } from '../writing/content-language.js'
import { epubTypes, roles } from '../notes/note-links.js'

// Japanese sentences end at these, with the closing brackets and quotes
// that follow them: 「はい。」と言った。 is 「はい。」 and と言った。
const JA_STOPS = '。！？!?‼⁇⁈⁉．'
const JA_CLOSERS = '」』）)】〕〉》〙〗｝］\\]〟"”’\''
const JA_SENTENCE = new RegExp(`[^${JA_STOPS}]*(?:[${JA_STOPS}]+[${JA_CLOSERS}]*|$)`, 'gu')
// A piece of text worth saying has a letter or a digit: "＊＊＊" and "——"
// between scenes are not read.
const SAYABLE = /[\p{L}\p{N}]/u

const primary = lang => String(lang ?? '').toLowerCase().split(/[-_]/)[0]

const segmenters = new Map()
const sentenceSegmenter = lang => {
    const key = String(lang ?? '')
    if (!segmenters.has(key)) {
        const make = tag => {
            try { return new Intl.Segmenter(tag, { granularity: 'sentence' }) } catch { return null }
        }
        segmenters.set(key, make(key || undefined) ?? make(undefined))
    }
    return segmenters.get(key)
}

/** The sentences of `text` in `lang` as [start, end) offsets, covering the
 * text without gaps (the spaces after a sentence belong to it). */
export const splitSentences = (text, lang) => {
    const spans = []
    if (!text) return spans
    if (primary(lang) === 'ja') {
        for (const m of text.matchAll(JA_SENTENCE)) {
            if (m[0].length) spans.push([m.index, m.index + m[0].length])
        }
        return spans
    }
    const seg = sentenceSegmenter(lang)
    if (!seg) return [[0, text.length]]
    for (const { index, segment } of seg.segment(text)) spans.push([index, index + segment.length])
    return spans
}

const sameLang = (a, b) => String(a ?? '').toLowerCase() === String(b ?? '').toLowerCase()

/**
 * The sentences of one block's `pieces` ({text, lang, ...source}): runs of
 * one language are cut into sentences, with spaces collapsed and the ends
 * trimmed. Each sentence is {text, lang, parts, at}: `parts` are the pieces
 * it covers with the span of each ({piece, from, to}), `at[i]` the piece
 * and offset of its i-th character (and of its end at `text.length`).
 */
export const sentencesOf = pieces => {
    const out = []
    let i = 0
    while (i < pieces.length) {
        const lang = pieces[i].lang
        let j = i
        while (j < pieces.length && sameLang(pieces[j].lang, lang)) j++
        const run = pieces.slice(i, j)
        i = j
        // Where each piece starts in the run's text.
        const starts = []
        let text = ''
        for (const p of run) {
            starts.push(text.length)
            text += p.text
        }
        const locate = offset => {
            let k = starts.length - 1
            while (k > 0 && starts[k] > offset) k--
            // The end of one piece, not the start of the next, for an end.
            return { k, offset: offset - starts[k] }
        }
        // Line breaks in the markup are spaces on the page, not the ends of
        // paragraphs the segmenter would take them for.
        for (const [s, e] of splitSentences(text.replace(/\s/g, ' '), lang)) {
            const sentence = spokenSentence(text, s, e)
            if (!sentence || !SAYABLE.test(sentence.said)) continue
            const at = sentence.map.map(offset => {
                const { k, offset: o } = locate(offset)
                return { piece: run[k], offset: o }
            })
            const first = locate(sentence.map[0])
            const last = locate(Math.max(sentence.map[0], sentence.map.at(-1) - 1))
            const parts = []
            for (let k = first.k; k <= last.k; k++) {
                const from = k === first.k ? first.offset : 0
                const to = k === last.k ? last.offset + 1 : run[k].text.length
                parts.push({ piece: run[k], from, to })
            }
            out.push({ text: sentence.said, lang, parts, at })
        }
    }
    return out
}

// The sentence [s, e) of `text` as said: white space collapsed to one
// space, none at either end; `map[i]` is the offset in `text` of the i-th
// character said, and map[said.length] that of the end.
const spokenSentence = (text, s, e) => {
    let said = ''
    const map = []
    let space = false
    for (let k = s; k < e; k++) {
        const ch = text[k]
        if (/\s/.test(ch)) {
            space = said.length > 0
            continue
        }
        if (space) {
            said += ' '
            map.push(k - 1)
            space = false
        }
        said += ch
        map.push(k)
    }
    if (!said) return null
    map.push(map.at(-1) + 1)
    return { said, map }
}

// ---- the document --------------------------------------------------------

const SKIP = new Set(['script', 'style', 'head', 'title', 'template', 'noscript', 'rp', 'rt', 'rtc',
    'parsererror', 'svg', 'math', 'img', 'video', 'audio', 'object', 'iframe', 'input', 'select', 'textarea'])
// Elements that flow within a line: everything else ends a block, and no
// sentence runs across a block's edge.
const INLINE = new Set(['a', 'abbr', 'b', 'bdi', 'bdo', 'cite', 'code', 'data', 'del', 'dfn', 'em', 'font',
    'i', 'ins', 'kbd', 'label', 'mark', 'q', 'rb', 'ruby', 's', 'samp', 'small', 'span', 'strong', 'sub',
    'sup', 'time', 'tt', 'u', 'var', 'wbr', 'nobr', 'big'])
const PAGE_BREAK = el => epubTypes(el).has('pagebreak') || roles(el).has('doc-pagebreak')
const NOTE_REF = el => epubTypes(el).has('noteref') || roles(el).has('doc-noteref')

/** Whether a listener would not want `el` read: markers and references
 * of the print edition, notes kept out of the flow (and the reader's list
 * of them, which is for screen readers), and what is not shown. */
export const passedBy = el => {
    if (SKIP.has(el.localName)) return true
    if (el.hasAttribute('hidden') || el.getAttribute('aria-hidden') === 'true') return true
    if (el.hasAttribute('data-quirelle-hidden-note') || el.hasAttribute('data-quirelle-notice')) return true
    if (PAGE_BREAK(el) || NOTE_REF(el)) return true
    const style = el.ownerDocument?.defaultView?.getComputedStyle?.(el)
    return !!style && (style.display === 'none' || style.visibility === 'hidden')
}

// The reading of a ruby element: each base followed by its annotation is
// said as the annotation, a base without one as itself. Only the first
// level of annotation counts (a second one is usually a gloss).
const rubyReading = ruby => {
    let text = ''
    let base = ''
    let annotated = false
    const direct = Array.from(ruby.children).some(c => c.localName === 'rt')
    for (const child of ruby.childNodes) {
        if (child.nodeType === 3 || child.nodeType === 4) {
            base += child.nodeValue
        } else if (child.nodeType === 1) {
            const name = child.localName
            if (name === 'rt' || (name === 'rtc' && !direct && !annotated)) {
                const rt = name === 'rt' ? child.textContent : Array.from(child.children)
                    .filter(c => c.localName === 'rt').map(c => c.textContent).join('')
                text += rt.trim() ? rt.trim() : base
                base = ''
                annotated = true
            } else if (name !== 'rp' && name !== 'rtc' && !passedBy(child)) {
                base += child.localName === 'ruby' ? rubyReading(child) : child.textContent
            }
        }
    }
    return annotated ? text + base : null
}

const BLOCK_EDGE = Symbol('block')

/**
 * The pieces of `doc`'s body from `from` (a Range whose start is the
 * point, or null for the start): {text, lang, node, start} for text,
 * {text, lang, ruby} for a ruby said as its reading; BLOCK_EDGE between
 * blocks. `lang` is the language the text declares, else `bookLang`.
 */
function* piecesOf(doc, from, bookLang) {
    const root = doc.body ?? doc.documentElement
    if (!root) return
    const langs = new Map()
    const langOf = el => {
        if (!langs.has(el)) langs.set(el, languageAt(el) || bookLang || '')
        return langs.get(el)
    }
    // Until the start point is passed, each node is checked against it.
    let before = !!from
    const endsBefore = node => {
        if (!before) return false
        try {
            return from.comparePoint(node, node.nodeType === 1 ? node.childNodes.length : node.length) < 0
        } catch {
            return false
        }
    }
    const stack = [root]
    while (stack.length) {
        const node = stack.pop()
        if (node === BLOCK_EDGE) {
            yield BLOCK_EDGE
            continue
        }
        if (node.nodeType === 3 || node.nodeType === 4) {
            if (endsBefore(node)) continue
            let start = 0
            if (before && from.startContainer === node) start = from.startOffset
            before = false
            const text = node.nodeValue.slice(start)
            if (text) yield { text, lang: langOf(node.parentElement), node, start }
            continue
        }
        if (node.nodeType !== 1 || (node !== root && passedBy(node)) || endsBefore(node)) continue
        if (node.localName === 'br') {
            yield BLOCK_EDGE
            continue
        }
        if (node.localName === 'ruby') {
            const reading = rubyReading(node)
            if (reading != null) {
                before = false
                if (reading) yield { text: reading, lang: langOf(node), ruby: node }
                continue
            }
        }
        const block = !INLINE.has(node.localName)
        if (block) {
            yield BLOCK_EDGE
            stack.push(BLOCK_EDGE)
        }
        for (let c = node.lastChild; c; c = c.previousSibling) stack.push(c)
    }
}

// A point in the document for a piece and an offset into its text; a ruby
// is taken whole.
const pointOf = ({ piece, offset }, end) => {
    if (piece.ruby) {
        const parent = piece.ruby.parentNode
        const i = Array.prototype.indexOf.call(parent.childNodes, piece.ruby)
        return [parent, end ? i + 1 : i]
    }
    return [piece.node, piece.start + offset]
}

/** The document range of characters [from, to) of `sentence` (the whole
 * sentence by default). */
export const rangeOf = (doc, sentence, from = 0, to = sentence.text.length) => {
    const a = Math.max(0, Math.min(from, sentence.text.length - 1))
    const b = Math.max(a + 1, Math.min(to, sentence.text.length))
    const range = doc.createRange()
    const start = sentence.at[a]
    // The end is just after the last character said.
    const last = sentence.at[b - 1]
    range.setStart(...pointOf(start, false))
    if (last.piece.ruby) range.setEnd(...pointOf(last, true))
    else range.setEnd(last.piece.node, last.piece.start + last.offset + 1)
    return range
}

/**
 * The sentences of `doc` from `from` (a Range, an Element, or null for the
 * start of the section), lazily, one block at a time: {text, lang, range,
 * at}. `bookLang` is the language of text that declares none.
 */
export function* sentences(doc, { from = null, bookLang = '' } = {}) {
    let start = from
    if (start && start.nodeType === 1) {
        start = doc.createRange()
        start.setStartBefore(from)
    }
    if (start?.collapse) {
        start = start.cloneRange()
        start.collapse(true)
    }
    let block = []
    const flush = function* () {
        const pieces = block
        block = []
        for (const s of sentencesOf(pieces)) {
            try {
                s.range = rangeOf(doc, s)
            } catch {
                s.range = null
            }
            yield s
        }
    }
    for (const piece of piecesOf(doc, start, bookLang)) {
        if (piece === BLOCK_EDGE) yield* flush()
        else block.push(piece)
    }
    yield* flush()
}
