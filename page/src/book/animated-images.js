// SPDX-License-Identifier: MIT
// Animated pictures told from still ones by their bytes, and a still copy
// of each. A page's scripts cannot reach inside an image: an animated GIF,
// PNG or WebP, or an SVG file that animates, goes on asking the engine for
// frames for as long as it is shown (20 of them keep a quarter to a whole
// core busy), and the engine has no switch that stops them. What the
// reader can do is show another picture in its place: layout/motion.js
// points what names an animated file at its still once the book's motion
// has had its time.
//
// The still is the picture the file itself starts with, cut from its own
// bytes: the same size, the same pixels, nothing decoded or encoded again,
// and the same whenever and wherever it is made, so a page left to its
// motion, a page opened under 控えめ and a page whose setting changed
// midway all end on the same picture. (The frame the engine happens to be
// on at the end is not known to the page and depends on when it was first
// painted.)
// - GIF: the file up to the end of its first image.
// - PNG (APNG): one frame, the first of the animation (acTL says one).
// - WebP: its first ANMF frame, in the same canvas.
// - SVG: the document without its SMIL elements and @keyframes rules: the
//   picture as it is drawn when nothing animates it, as a book's own
//   endless CSS animation shows the element's own style under 控えめ.
// A picture that is not animated is never copied: the book's own file is
// what the engine gets, byte for byte.

const tag = (b, i) => String.fromCharCode(b[i], b[i + 1], b[i + 2], b[i + 3])
const u32be = (b, i) => ((b[i] << 24) >>> 0) + (b[i + 1] << 16) + (b[i + 2] << 8) + b[i + 3]
const u32le = (b, i) => b[i] + (b[i + 1] << 8) + (b[i + 2] << 16) + ((b[i + 3] << 24) >>> 0)

// ---- GIF ------------------------------------------------------------------

const isGIF = b => b.length >= 13 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38

// Past a run of data sub-blocks (each led by its length, the run ended by
// a zero).
const subBlocks = (b, p) => {
    while (p < b.length && b[p] !== 0) p += b[p] + 1
    return p + 1
}

// Where the first image's data ends, and whether a second image follows.
const gifFrames = b => {
    let p = 13
    if (b[10] & 0x80) p += 3 * (2 << (b[10] & 7))
    let firstEnd = 0
    while (p < b.length) {
        const kind = b[p]
        if (kind === 0x21) p = subBlocks(b, p + 2)
        else if (kind === 0x2c) {
            if (firstEnd) return { firstEnd, more: true }
            const flags = b[p + 9]
            p += 10
            if (flags & 0x80) p += 3 * (2 << (flags & 7))
            // The LZW code size, then the data.
            firstEnd = subBlocks(b, p + 1)
            p = firstEnd
        } else break
    }
    return { firstEnd, more: false }
}

// ---- PNG ------------------------------------------------------------------

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
const isPNG = b => b.length >= 8 && PNG.every((v, i) => b[i] === v)

// Each chunk whose header `b` holds (the last one's data may lie past it).
const pngChunks = function* (b) {
    for (let p = 8; p + 8 <= b.length;) {
        const length = u32be(b, p)
        const end = p + 12 + length
        yield { kind: tag(b, p + 4), start: p, body: p + 8, length, end }
        p = end
    }
}

// The frames an APNG says it has (acTL comes before the image data), 0 for
// a plain PNG.
const apngFrames = b => {
    for (const c of pngChunks(b)) {
        if (c.kind === 'acTL' && c.length >= 8 && c.body + 8 <= b.length) return u32be(b, c.body)
        if (c.kind === 'IDAT') return 0
    }
    return 0
}

let crcTable = null
const crc32 = bytes => {
    if (!crcTable) {
        crcTable = new Uint32Array(256)
        for (let n = 0; n < 256; n++) {
            let c = n
            for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
            crcTable[n] = c >>> 0
        }
    }
    let c = 0xffffffff
    for (const v of bytes) c = crcTable[(c ^ v) & 255] ^ (c >>> 8)
    return (c ^ 0xffffffff) >>> 0
}

// The APNG with one frame, its first: the default image when it is that
// frame, else the first frame's own data (the default image stays, unshown,
// as in the file). Chunks after the image data (text, IEND) stay.
const apngStill = b => {
    const parts = [b.subarray(0, 8)]
    let controls = 0
    for (const c of pngChunks(b)) {
        if (c.kind === 'fcTL' && ++controls > 1) continue
        if (c.kind === 'fdAT' && controls > 1) continue
        if (c.kind === 'acTL') {
            const chunk = b.slice(c.start, c.end)
            chunk.set([0, 0, 0, 1], 8)
            const crc = crc32(chunk.subarray(4, 8 + c.length))
            chunk.set([crc >>> 24, (crc >>> 16) & 255, (crc >>> 8) & 255, crc & 255], 8 + c.length)
            parts.push(chunk)
        } else parts.push(b.subarray(c.start, c.end))
    }
    return parts
}

// ---- WebP -----------------------------------------------------------------

const isWebP = b => b.length >= 16 && tag(b, 0) === 'RIFF' && tag(b, 8) === 'WEBP'

const webpChunks = function* (b) {
    for (let p = 12; p + 8 <= b.length;) {
        const length = u32le(b, p + 4)
        const end = p + 8 + length + (length & 1)
        if (p + 8 + length > b.length) return
        yield { kind: tag(b, p), start: p, end: Math.min(end, b.length) }
        p = end
    }
}

const webpFrames = b => {
    let frames = 0
    for (const c of webpChunks(b)) if (c.kind === 'ANMF' && ++frames > 1) break
    return frames
}

// Every chunk but the frames after the first, in a RIFF of the new size.
const webpStill = b => {
    const parts = []
    let frames = 0
    let size = 4
    for (const c of webpChunks(b)) {
        if (c.kind === 'ANMF' && ++frames > 1) continue
        parts.push(b.subarray(c.start, c.end))
        size += c.end - c.start
    }
    const head = b.slice(0, 12)
    head.set([size & 255, (size >>> 8) & 255, (size >>> 16) & 255, size >>> 24], 4)
    return [head, ...parts]
}

// ---- SVG ------------------------------------------------------------------

const SVG_NS = 'http://www.w3.org/2000/svg'
const SMIL = new Set(['animate', 'set', 'animateMotion', 'animateTransform', 'animateColor'])
const SMIL_TAG = /<(?:[A-Za-z_][\w.-]*:)?(?:animate|animateMotion|animateTransform|animateColor|set)[\s/>]/
const KEYFRAMES = /@(?:-[a-z]+-)?keyframes\b/i

/** Whether the SVG document `text` animates itself. */
export const svgAnimates = text => SMIL_TAG.test(text) || KEYFRAMES.test(text)

// `css` without its @keyframes rules (a rule's braces counted; strings
// and comments inside a keyframe rule hold no braces in practice, and a
// miscount only leaves more of the sheet out of a still picture).
const withoutKeyframes = css => {
    let out = ''
    let from = 0
    const re = new RegExp(KEYFRAMES.source, 'gi')
    for (let m; (m = re.exec(css));) {
        const open = css.indexOf('{', m.index)
        if (open < 0) break
        let depth = 0
        let end = open
        for (; end < css.length; end++) {
            if (css[end] === '{') depth++
            else if (css[end] === '}' && --depth === 0) break
        }
        out += css.slice(from, m.index)
        from = end + 1
        re.lastIndex = from
    }
    return out + css.slice(from)
}

/** The SVG document `text` as it stands when nothing animates it. */
export const svgStill = text => {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml')
    if (!doc.documentElement || doc.getElementsByTagName('parsererror').length) return null
    for (const el of [...doc.getElementsByTagNameNS(SVG_NS, '*')])
        if (SMIL.has(el.localName)) el.remove()
        else if (el.localName === 'style' && KEYFRAMES.test(el.textContent)) el.textContent = withoutKeyframes(el.textContent)
    return new XMLSerializer().serializeToString(doc)
}

// ---- any ------------------------------------------------------------------

/** The kind of animated raster image `b` holds: 'gif', 'png' or 'webp'
 * when the file has more than one frame, else null. `b` may be only the
 * first bytes of a file: a PNG is known by its header chunks; a GIF or a
 * WebP needs enough of its frames. */
export const animatedRaster = b => {
    if (isGIF(b)) return gifFrames(b).more ? 'gif' : null
    if (isPNG(b)) return apngFrames(b) > 1 ? 'png' : null
    if (isWebP(b)) return webpFrames(b) > 1 ? 'webp' : null
    return null
}

/** The first frame of the animated raster image `b`, as parts of a file
 * of the same format; null when `b` is not one. */
export const rasterStill = b => {
    switch (animatedRaster(b)) {
        case 'gif': return [b.subarray(0, gifFrames(b).firstEnd), Uint8Array.of(0x3b)]
        case 'png': return apngStill(b)
        case 'webp': return webpStill(b)
        default: return null
    }
}

// Whether the first bytes `b` of a file could be an animated raster image;
// only these are read whole.
const mayAnimate = b => {
    if (isGIF(b)) return true
    if (isPNG(b)) return apngFrames(b) > 1
    // VP8X, with its animation flag.
    return isWebP(b) && tag(b, 12) === 'VP8X' && (b[20] & 2) !== 0
}

const HEAD = 64 * 1024

/** A still copy of the image `blob` (of media type `type`) when it is
 * animated, else null. An SVG may arrive as text. Reads no more of a
 * still picture than its header (a PNG's chunks up to its image data). */
export const stillImage = async (blob, type = '') => {
    if (typeof blob === 'string') {
        if (!/^image\/svg\+xml/i.test(type) || !svgAnimates(blob)) return null
        const still = svgStill(blob)
        return still == null ? null : new Blob([still], { type: 'image/svg+xml' })
    }
    if (!(blob instanceof Blob)) return null
    if (/^image\/svg\+xml/i.test(type) || /^image\/svg\+xml/i.test(blob.type))
        return stillImage(await blob.text(), 'image/svg+xml')
    let b = new Uint8Array(await blob.slice(0, HEAD).arrayBuffer())
    // A PNG whose image data starts past the head: the rest of its header
    // chunks.
    if (isPNG(b) && blob.size > HEAD && ![...pngChunks(b)].some(c => c.kind === 'IDAT' || c.kind === 'acTL'))
        b = new Uint8Array(await blob.arrayBuffer())
    if (!mayAnimate(b)) return null
    if (blob.size > b.length) b = new Uint8Array(await blob.arrayBuffer())
    const parts = rasterStill(b)
    return parts && new Blob(parts, { type: blob.type || type })
}

// URL of an animated file as the book's documents name it → URL of its
// still. Every open book's entries, each removed when its book closes.
const stillURLs = new Map()

/** The URL of the still of the animated image at `url`, if it has one. */
export const stillFor = url => stillURLs.get(url)

/** Whether any open book has an animated image. */
export const anyStills = () => stillURLs.size > 0

/**
 * One book's stills: made once per file, at its first load, and known by
 * each URL the file is given.
 */
export class StillImages {
    #pending = new Map()
    #byName = new Map()
    #urls = new Set()
    #made = []
    closed = false

    /** Looks at the file `name` on its way into a blob: URL; resolves once
     * its still, if it needs one, is made (once, however often the file is
     * loaded). */
    look(name, data, type) {
        let pending = this.#pending.get(name)
        if (!pending) this.#pending.set(name, pending = this.#make(name, data, type))
        return pending
    }

    async #make(name, data, type) {
        let still = null
        try {
            still = await stillImage(await data, type)
        } catch (e) {
            console.warn(`${name}: no still made:`, e?.message ?? e)
        }
        if (!still || this.closed) return
        const url = URL.createObjectURL(still)
        this.#made.push(url)
        this.#byName.set(name, url)
    }

    /** The file `name` was given `url`. */
    named(name, url) {
        const still = this.#byName.get(name)
        if (!still) return
        stillURLs.set(url, still)
        this.#urls.add(url)
    }

    close() {
        this.closed = true
        for (const url of this.#urls) stillURLs.delete(url)
        for (const url of this.#made) URL.revokeObjectURL(url)
        this.#urls.clear()
        this.#made = []
        this.#byName.clear()
        this.#pending.clear()
    }
}
