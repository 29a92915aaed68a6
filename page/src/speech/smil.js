// SPDX-License-Identifier: MIT
// A book's media overlays (EPUB Media Overlays 3.3) read into a flat list of
// fragments in playing order: each names its text (a document and an id in
// it) and the clip of audio that speaks it, and carries what the reader may
// skip or escape around it. Knows nothing of the screen or of playback, so
// its rules can be tried on their own.
//
// An overlay document is as untrusted as the rest of the book: the loader
// has already bounded its size and entities; here its nesting and the number
// of fragments are bounded too, and the tree is walked with a stack of our
// own so that no depth of markup reaches the script engine's call stack.

export const SMIL_NS = 'http://www.w3.org/ns/SMIL'
export const OPS_NS = 'http://www.idpf.org/2007/ops'

export const OVERLAY_LIMITS = {
    // An hour-long chapter read sentence by sentence has a few thousand.
    fragments: 50000,
    // seq within seq: real books nest a table's rows and cells, a few levels.
    depth: 64,
    // Bytes of one overlay document.
    bytes: 8 * 1024 * 1024,
}

export class OverlayError extends Error {
    name = 'OverlayError'
}

// SMIL 3.0 clock values: full (h:mm:ss.f), partial (mm:ss.f) and timecounts
// with an optional metric (h, min, s, ms; seconds when none). Minutes and
// seconds of a clock are 0–59; books written by hand give one-digit minutes,
// which are read as meant. Older overlays prefix "npt=".
const FULL = /^(\d+):([0-5]?\d):([0-5]?\d(?:\.\d+)?)$/
const PARTIAL = /^([0-5]?\d):([0-5]?\d(?:\.\d+)?)$/
const TIMECOUNT = /^(\d+(?:\.\d*)?|\.\d+)(h|min|s|ms)?$/
const METRIC = { h: 3600, min: 60, s: 1, ms: 0.001 }

/** Seconds in a SMIL clock value, or null when it is none. */
export const parseClock = value => {
    if (typeof value !== 'string') return null
    const text = value.trim().replace(/^npt=/, '')
    let m
    if ((m = FULL.exec(text))) return +m[1] * 3600 + +m[2] * 60 + +m[3]
    if ((m = PARTIAL.exec(text))) return +m[1] * 60 + +m[2]
    if ((m = TIMECOUNT.exec(text))) return +m[1] * METRIC[m[2] ?? 's']
    return null
}

// What the reader may choose not to hear (EPUB Media Overlays 3.3,
// skippability), grouped as the reader chooses them.
export const SKIPPABLE = {
    pagebreak: 'pagebreak',
    note: 'note', footnote: 'note', endnote: 'note', rearnote: 'note', noteref: 'note',
    sidebar: 'aside', annotation: 'aside', marginalia: 'aside', practice: 'aside', help: 'aside',
}
export const DEFAULT_SKIP = new Set(['pagebreak', 'note'])

// Structures a listener may leave for what follows them (escapability).
export const ESCAPABLE = new Set([
    'table', 'table-row', 'table-cell', 'list', 'list-item', 'figure', 'aside',
])

const typesOf = el => (el.getAttributeNS(OPS_NS, 'type') ?? '').split(/\s+/).filter(Boolean)

const childElements = el => Array.from(el.children ?? [])
    .filter(c => c.namespaceURI === SMIL_NS || c.namespaceURI == null)

// A book's path for `href` written in the file at `base`; null for a
// reference out of the book.
export const resolvePath = (href, base) => {
    if (!href) return null
    const root = 'http://book.invalid/'
    let url
    try {
        url = new URL(href, new URL(base.split('/').map(encodeURIComponent).join('/'), root))
    } catch { return null }
    if (url.origin !== new URL(root).origin) return null
    let path
    try { path = decodeURIComponent(url.pathname.slice(1)) } catch { return null }
    return { path, fragment: url.hash ? decodeURIComponent(url.hash.slice(1)) : '' }
}

/**
 * Reads an overlay document (`doc`, parsed, from `base` in the book) into
 * `{ fragments, structures }`. Each fragment: `{ index, text: path, id,
 * audio: path, begin, end, types, skip: [kinds], escape: [structure...] }`,
 * `end` null for the end of the file, `escape` the escapable structures it
 * lies in, outermost first. Throws an OverlayError past the limits.
 */
export const readOverlay = (doc, base, limits = OVERLAY_LIMITS) => {
    const root = doc?.documentElement
    if (!root || root.localName !== 'smil') throw new OverlayError(`${base}: not an overlay document`)
    const body = childElements(root).find(c => c.localName === 'body')
    if (!body) return { fragments: [], structures: 0 }
    const fragments = []
    let structures = 0
    // Each entry: the element and what it inherits from its ancestors.
    const stack = [{ el: body, depth: 0, skip: [], escape: [] }]
    while (stack.length) {
        const { el, depth, skip, escape } = stack.pop()
        if (depth > limits.depth) throw new OverlayError(`${base}: nested deeper than ${limits.depth}`)
        const types = typesOf(el)
        const ownSkip = types.map(t => SKIPPABLE[t]).filter(Boolean)
        const mySkip = ownSkip.length ? [...new Set([...skip, ...ownSkip])] : skip
        const myEscape = types.some(t => ESCAPABLE.has(t)) ? [...escape, ++structures] : escape
        if (el.localName === 'par') {
            const kids = childElements(el)
            const text = kids.find(c => c.localName === 'text')
            const audio = kids.find(c => c.localName === 'audio')
            const target = resolvePath(text?.getAttribute('src'), base)
            if (!target) continue
            if (fragments.length >= limits.fragments)
                throw new OverlayError(`${base}: more than ${limits.fragments} fragments`)
            const source = audio ? resolvePath(audio.getAttribute('src'), base) : null
            const begin = parseClock(audio?.getAttribute('clipBegin')) ?? 0
            let end = parseClock(audio?.getAttribute('clipEnd'))
            if (end != null && end <= begin) end = null
            fragments.push({
                index: fragments.length,
                text: target.path,
                id: target.fragment,
                audio: source?.path ?? null,
                begin,
                end,
                types,
                skip: mySkip,
                escape: myEscape,
            })
        } else if (el.localName === 'seq' || el === body) {
            const kids = childElements(el).filter(c => c.localName === 'seq' || c.localName === 'par')
            for (let i = kids.length - 1; i >= 0; i--)
                stack.push({ el: kids[i], depth: depth + 1, skip: mySkip, escape: myEscape })
        }
    }
    return { fragments, structures }
}

/** Whether the reader's choice `skip` (a set of kinds) passes over `f`. */
export const skipped = (f, skip) => f.skip.some(k => skip.has(k))

/** The index of the next fragment to play after `i` (before it when `step`
 * is -1), passing over those the reader skips and those with no audio;
 * -1 when there is none. */
export const stepFrom = (fragments, i, skip, step = 1) => {
    for (let j = i + step; j >= 0 && j < fragments.length; j += step)
        if (fragments[j].audio && !skipped(fragments[j], skip)) return j
    return -1
}

/** The first fragment after the outermost escapable structure that `i`
 * lies in; `i`'s own successor when it lies in none. */
export const escapeFrom = (fragments, i, skip) => {
    const outer = fragments[i]?.escape[0]
    if (outer == null) return stepFrom(fragments, i, skip)
    let j = i
    while (j < fragments.length && fragments[j].escape.includes(outer)) j++
    return stepFrom(fragments, j - 1, skip)
}

// Clips closer than this are one stretch of sound: played through, not
// sought, so that no gap or click falls between them.
const JOIN = 0.05

/** Whether `b` goes on where `a` ends in the same audio file. */
export const continues = (a, b) => !!a && !!b && a.audio === b.audio && a.end != null
    && Math.abs(b.begin - a.end) < JOIN

const OPF_NS = 'http://www.idpf.org/2007/opf'

// One class name, as the book's own style sheet would name it.
const className = name => /^-?[_a-zA-Z][\w-]{0,63}$/.test(name) ? name : ''

/** What a book says of its narration, from its package document (`opf`):
 * the total duration (seconds, or null), the narrators, and the classes its
 * style sheets give the fragment being read and the document while playing. */
export const narrationInfo = opf => {
    const meta = {}
    for (const el of opf?.getElementsByTagNameNS?.(OPF_NS, 'meta') ?? []) {
        const property = el.getAttribute('property')
        if (!property?.startsWith('media:') || el.hasAttribute('refines')) continue
        ;(meta[property] ??= []).push(el.textContent.trim())
    }
    return {
        duration: parseClock(meta['media:duration']?.[0] ?? ''),
        narrators: (meta['media:narrator'] ?? []).filter(Boolean).slice(0, 8).map(n => n.slice(0, 200)),
        activeClass: className(meta['media:active-class']?.[0] ?? ''),
        playbackActiveClass: className(meta['media:playback-active-class']?.[0] ?? ''),
    }
}

/** The same for an open book session. */
export const overlayInfo = session => narrationInfo(session?.book?.resources?.opf)

/** A duration as a listener reads it: 1:02:03, 2:03. */
export const formatDuration = seconds => {
    if (!Number.isFinite(seconds) || seconds < 0) return ''
    const s = Math.round(seconds)
    const two = n => String(n).padStart(2, '0')
    const h = Math.floor(s / 3600)
    const m = Math.floor(s / 60) % 60
    return h ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`
}
