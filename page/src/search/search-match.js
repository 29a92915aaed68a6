// SPDX-License-Identifier: MIT
// Matching text the way a reader means a query: letters in full-width or
// half-width forms are the letters themselves (ＡＢＣ is ABC, ｶﾀｶﾅ is
// カタカナ), Latin letters match whatever their case and accents (café,
// cafe, CAFÉ), runs of white space are one space, and invisible formatting
// characters (soft hyphens, zero-width joiners) are not there at all. Kana
// stay as they are otherwise: hiragana is not katakana, が is not か, ァ is
// not ア.
//
// Text is folded one original character at a time, and every folded
// character remembers which original characters it came from, so a match
// in the folded text maps back to exactly the characters a highlight must
// cover, an accent or a half-width sound mark included. Pure functions: no
// DOM, so that they can be checked on their own.

const LATIN = /\p{Script=Latin}/u
const MARK = /\p{M}/u
const FORMAT = /\p{Cf}/u
const SPACE = /\s/u
// Lines of Japanese and Chinese text break without a space between them:
// a line break in the markup between two such characters is no space.
const WIDE = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u3000-\u303f\uff00-\uffef]/u
// Half-width (semi-)voiced sound marks follow their kana as separate
// characters; with NFKC the pair becomes one full-width kana.
const SOUND_MARK = /[\uff9e\uff9f]/
// Full-width and half-width forms (U+FF00–U+FFEF) and the Latin ligatures
// are only other shapes of ordinary characters. The rest of NFKC is left
// out: it would also turn ① into 1 and ㍻ into 平成.
const isCompat = cp => (cp >= 0xff00 && cp <= 0xffef) || (cp >= 0xfb00 && cp <= 0xfb06)
// Letters whose stroke or shape is not a combining mark under NFD, and the
// Greek final sigma, which lowercasing keeps apart from σ.
const BASE_LETTERS = { 'ø': 'o', 'ł': 'l', 'đ': 'd', 'ħ': 'h', 'ß': 'ss', 'ς': 'σ' }

const foldLetters = text => {
    let out = ''
    for (const ch of text) {
        const folded = LATIN.test(ch)
            ? ch.normalize('NFD').toLowerCase().normalize('NFD').replace(/\p{M}/gu, '')
            : ch.toLowerCase()
        for (const c of folded) out += BASE_LETTERS[c] ?? c
    }
    return out
}

const isAsciiLetter = u => (u >= 0x41 && u <= 0x5a) || (u >= 0x61 && u <= 0x7a)
const isPrintableAscii = u => u > 0x20 && u < 0x7f
// Hiragana, katakana and the unified ideographs, without the combining
// sound marks and the characters common to both kana (・ ー ゠), which fold
// the same but are not wide to the rule on line breaks.
const isPlainWide = u => (u >= 0x3041 && u <= 0x3096) || (u >= 0x309d && u <= 0x309f)
    || (u >= 0x30a1 && u <= 0x30fa) || (u >= 0x30fd && u <= 0x30ff) || (u >= 0x4e00 && u <= 0x9fff)
const isSoundMark = u => u === 0xff9e || u === 0xff9f

// Where a run of units from `o` that fold to themselves ends: printable
// ASCII with single spaces between, or plain kana and kanji. The unit
// before a half-width sound mark is left out: the two compose.
const ASCII_RUN = /[!-~]+(?: [!-~]+)*/y
const WIDE_RUN = /[\u3041-\u3096\u309d-\u309f\u30a1-\u30fa\u30fd-\u30ff\u4e00-\u9fff]+/y
const selfFoldingRun = (str, o) => {
    const first = str.charCodeAt(o)
    const run = isPrintableAscii(first) ? ASCII_RUN : isPlainWide(first) ? WIDE_RUN : null
    if (!run) return o
    run.lastIndex = o
    run.test(str)
    let end = run.lastIndex
    if (isSoundMark(str.charCodeAt(end))) end--
    return end
}

/**
 * Folds `strs` (the text nodes of a document, in order) into one string.
 * `breaks[i]` true: a block boundary comes before strs[i]; it folds to a
 * line feed, which no folded query holds, so no match runs across blocks.
 * Returns {text, startOf, endOf}: for a UTF-16 unit of `text`, the span
 * [startOf(u), endOf(u)) of the original characters it came from, as
 * offsets into the concatenation of `strs`.
 */
export const foldText = (strs, breaks = [], { quick = true } = {}) => {
    const out = []
    // Where the folded units came from, by pieces: from unit pieceUnit[k]
    // on, either each unit is the original one at pieceStart[k] and on
    // (pieceEnd[k] -1: most text), or every unit came from the characters
    // [pieceStart[k], pieceEnd[k]) (a character folded to others).
    let pieceUnit = new Int32Array(256)
    let pieceStart = new Int32Array(256)
    let pieceEnd = new Int32Array(256)
    let pieces = 0
    let units = 0
    const piece = (start, end) => {
        // Following on from a piece of units that are their own characters.
        if (end < 0 && pieces && pieceEnd[pieces - 1] < 0
            && pieceStart[pieces - 1] + units - pieceUnit[pieces - 1] === start) return
        if (pieces === pieceUnit.length) {
            const grown = a => { const b = new Int32Array(a.length * 2); b.set(a); return b }
            pieceUnit = grown(pieceUnit)
            pieceStart = grown(pieceStart)
            pieceEnd = grown(pieceEnd)
        }
        pieceUnit[pieces] = units
        pieceStart[pieces] = start
        pieceEnd[pieces++] = end
    }
    // The last piece of folded text: what it came from and where its units
    // begin, so that an accent after it can still change it.
    let lastText = null, lastSource, lastStart = 0, lastLatin = false, lastWide = false, lastUnit = 0
    const push = (text, source, start, end, latin, wide) => {
        lastUnit = units
        out.push(text)
        piece(start, text.length === 1 && end === start + 1 ? -1 : end)
        units += text.length
        lastText = text
        lastSource = source
        lastStart = start
        lastLatin = latin
        lastWide = wide
    }
    // Units that fold to themselves, one for one from `start` on.
    const pushRun = (text, start) => {
        out.push(text)
        piece(start, -1)
        units += text.length
    }
    // The last piece again, changed (an accent joined it).
    const redo = (text, end) => {
        out.pop()
        units = lastUnit
        while (pieces && pieceUnit[pieces - 1] >= units) pieces--
        push(text, lastSource, lastStart, end, lastLatin, lastWide)
    }
    let space = null
    let base = 0
    const emitSpace = wide => {
        if (space && lastText !== null && lastText !== '\n'
            && !(space.newline && lastWide && wide))
            push(' ', undefined, space.start, space.end, false, false)
        space = null
    }
    for (const [i, str] of strs.entries()) {
        if (breaks[i] && lastText !== null && lastText !== '\n') {
            push('\n', undefined, base, base, false, false)
            space = null
        }
        for (let o = 0; o < str.length;) {
            const unit = str.charCodeAt(o)
            // Runs of printable ASCII (with single spaces) and of kana and
            // kanji fold unit for unit: the bulk of every book, folded a
            // run at a time. The run's last character goes on alone, so
            // that a mark after it can still join it.
            if (quick) {
                const end = selfFoldingRun(str, o)
                if (end - o > 2) {
                    const wide = unit > 0x7f
                    emitSpace(wide)
                    const body = str.slice(o, end - 1)
                    pushRun(wide ? body : body.toLowerCase(), base + o)
                    const last = str.charCodeAt(end - 1)
                    const ch = str[end - 1]
                    const letter = isAsciiLetter(last)
                    push(letter ? ch.toLowerCase() : ch, ch, base + end - 1, base + end, letter, wide)
                    o = end
                    continue
                }
            }
            // Printable ASCII folds by itself: the common case, kept quick.
            if (unit > 0x20 && unit < 0x7f) {
                const next = str.charCodeAt(o + 1)
                if (next !== 0xff9e && next !== 0xff9f) {
                    const letter = (unit >= 0x41 && unit <= 0x5a) || (unit >= 0x61 && unit <= 0x7a)
                    const ch = str[o]
                    emitSpace(false)
                    push(letter ? ch.toLowerCase() : ch, ch, base + o, base + o + 1, letter, false)
                    o++
                    continue
                }
            }
            const cp = str.codePointAt(o)
            const len = cp > 0xffff ? 2 : 1
            const ch = str.slice(o, o + len)
            let end = o + len
            if (SPACE.test(ch)) {
                if (space) space.end = base + end
                else space = { start: base + o, end: base + end, newline: false }
                if (ch === '\n' || ch === '\r') space.newline = true
                o = end
                continue
            }
            if (FORMAT.test(ch)) {
                o = end
                continue
            }
            if (MARK.test(ch) && lastText !== null && lastText !== '\n' && !space) {
                // An accent on a Latin letter is ignored but highlighted
                // with its letter; other marks compose with their base
                // where Unicode has the composed character.
                if (lastLatin) {
                    redo(lastText, base + end)
                    o = end
                    continue
                }
                const composed = (lastSource + ch).normalize('NFC')
                if ([...composed].length === 1) {
                    lastSource = composed
                    redo(foldLetters(composed), base + end)
                    o = end
                    continue
                }
            }
            const next = str.slice(end, end + 1)
            let source = ch
            if (SOUND_MARK.test(next)) {
                source = (ch + next).normalize('NFKC')
                end += 1
            } else if (isCompat(cp)) {
                source = ch.normalize('NFKC')
            }
            const wide = WIDE.test(ch)
            emitSpace(wide)
            push(foldLetters(source), source, base + o, base + end, LATIN.test(source), wide)
            o = end
        }
        base += str.length
    }
    // The piece that holds unit `u`: the last one starting at or before it.
    const pieceOf = u => {
        let lo = 0
        let hi = pieces - 1
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1
            if (pieceUnit[mid] <= u) lo = mid
            else hi = mid - 1
        }
        return lo
    }
    const startOf = u => {
        const k = pieceOf(u)
        return pieceEnd[k] < 0 ? pieceStart[k] + u - pieceUnit[k] : pieceStart[k]
    }
    const endOf = u => {
        const k = pieceOf(u)
        return pieceEnd[k] < 0 ? pieceStart[k] + u - pieceUnit[k] + 1 : pieceEnd[k]
    }
    return { text: out.join(''), startOf, endOf }
}

/** A query folded as text is, without white space at either end. */
export const foldQuery = query => foldText([String(query ?? '')]).text.trim()

// Where a global offset falls among strings of the given lengths (the
// text nodes of a document): a start goes to the string that holds the
// character at it, an end to the one that holds the character before it,
// so a range never starts or ends on an empty edge of a node. Returns
// [string, offset in it].
export const locatorOf = lengths => {
    const offsets = new Float64Array(lengths.length)
    let sum = 0
    for (let i = 0; i < lengths.length; i++) {
        offsets[i] = sum
        sum += lengths[i]
    }
    return (at, isEnd) => {
        let lo = 0
        let hi = lengths.length - 1
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1
            const start = offsets[mid]
            if (isEnd ? start < at : start <= at) lo = mid
            else hi = mid - 1
        }
        // Skip empty strings to the one that really holds the character.
        while (!isEnd && lo < lengths.length - 1 && at - offsets[lo] >= lengths[lo]) lo++
        return [lo, at - offsets[lo]]
    }
}

/**
 * Every match of `query` in `strs`, in order and not overlapping, as the
 * spans of original text they cover: [start, end, start, end, ...] as
 * offsets into the concatenation of `strs`. `folded`: what foldText gave
 * for them, where it is kept.
 */
export const findSpans = (strs, query, { breaks, needle = foldQuery(query), folded } = {}) => {
    if (!needle || !(folded || strs.length)) return new Int32Array(0)
    const { text, startOf, endOf } = folded ?? foldText(strs, breaks)
    let out = new Int32Array(64)
    let n = 0
    let lastStart = -1
    for (let i = text.indexOf(needle); i !== -1; i = text.indexOf(needle, i + needle.length)) {
        const start = startOf(i)
        // One original character may fold to several (ß to ss): a query
        // matching inside it twice is still one place in the book.
        if (start === lastStart) continue
        lastStart = start
        if (n + 2 > out.length) {
            const grown = new Int32Array(out.length * 2)
            grown.set(out)
            out = grown
        }
        out[n++] = start
        out[n++] = endOf(i + needle.length - 1)
    }
    return out.slice(0, n)
}

/**
 * Every match of `query` in `strs`, in order and not overlapping, each as
 * {startIndex, startOffset, endIndex, endOffset} into `strs`.
 */
export const findMatches = (strs, query, { breaks } = {}) => {
    const spans = findSpans(strs, query, { breaks })
    const locate = locatorOf(strs.map(s => s.length))
    const out = []
    for (let k = 0; k < spans.length; k += 2) {
        const [startIndex, startOffset] = locate(spans[k], false)
        const [endIndex, endOffset] = locate(spans[k + 1], true)
        out.push({ startIndex, startOffset, endIndex, endOffset })
    }
    return out
}

const CONTEXT_BEFORE = 40
const CONTEXT_AFTER = 60
const squash = s => s.replace(/\s+/g, ' ')

/**
 * The words around a match, for the list of results: {pre, match, post},
 * from the match's own block only, cut with an ellipsis when long.
 */
export const makeExcerpt = (strs, { startIndex, startOffset, endIndex, endOffset }, breaks = []) => {
    let pre = strs[startIndex].slice(0, startOffset)
    for (let i = startIndex; i > 0 && !breaks[i] && pre.length < CONTEXT_BEFORE * 2; i--)
        pre = strs[i - 1] + pre
    let post = strs[endIndex].slice(endOffset)
    for (let i = endIndex + 1; i < strs.length && !breaks[i] && post.length < CONTEXT_AFTER * 2; i++)
        post += strs[i]
    const match = startIndex === endIndex
        ? strs[startIndex].slice(startOffset, endOffset)
        : strs[startIndex].slice(startOffset) + strs.slice(startIndex + 1, endIndex).join('')
            + strs[endIndex].slice(0, endOffset)
    pre = squash(pre).trimStart()
    post = squash(post).trimEnd()
    const cutPre = [...pre]
    const cutPost = [...post]
    return {
        pre: cutPre.length > CONTEXT_BEFORE ? `…${cutPre.slice(-CONTEXT_BEFORE).join('')}` : pre,
        match: squash(match),
        post: cutPost.length > CONTEXT_AFTER ? `${cutPost.slice(0, CONTEXT_AFTER).join('')}…` : post,
    }
}
