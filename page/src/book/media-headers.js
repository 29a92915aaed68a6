// SPDX-License-Identifier: MIT
// What an image or a font will cost once the engine decodes it, read from
// the file's own headers before the engine sees the file. A few bytes of
// header can promise gigabytes: a PNG whose IHDR says 20000 × 20000 is a
// 1.6 GB bitmap to the decoder however small its data, and a WOFF font's
// table directory says how much the engine reserves before it inflates a
// single table. The engine believes those numbers, so they are read here
// first, the way its decoders read them.
//
// Each reader takes the first bytes of a file (`bytes`, a Uint8Array) and
// answers from them alone. Where the answer lies further into the file
// than the bytes given, the result says `more: true`; the caller then
// hands over more of the file, or all of it.

const u16be = (b, i) => (b[i] << 8) | b[i + 1]
const u32be = (b, i) => b[i] * 0x1000000 + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3])
const u16le = (b, i) => b[i] | (b[i + 1] << 8)
const u24le = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)
const u32le = (b, i) => b[i + 3] * 0x1000000 + (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16))
const i32le = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)
const tag = (b, i) => String.fromCharCode(b[i], b[i + 1], b[i + 2], b[i + 3])
const startsWith = (b, bytes, at = 0) => bytes.every((x, i) => b[at + i] === x)

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]

const size = (format, width, height) => ({ format, width, height })
const more = (format, known = {}) => ({ format, width: 0, height: 0, ...known, more: true })

// PNG (and APNG, whose frames must lie inside it): the IHDR chunk, which
// must come first.
const png = b => {
    if (b.length < 24) return more('png')
    if (tag(b, 12) !== 'IHDR') return size('png', 0, 0)
    return size('png', u32be(b, 16), u32be(b, 20))
}

// JPEG: the first start-of-frame segment, found by walking the segments
// from the start as a decoder does (APPn segments, EXIF thumbnails
// included, are skipped whole by their lengths).
const jpeg = b => {
    let i = 2
    for (;;) {
        while (i < b.length && b[i] !== 0xff) i++
        while (i < b.length && b[i] === 0xff) i++
        if (i >= b.length) return more('jpeg')
        const marker = b[i++]
        // Markers without a length: TEM, RSTn, a second SOI.
        if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue
        // A scan or the end before any frame: nothing will be decoded.
        if (marker === 0xd9 || marker === 0xda) return size('jpeg', 0, 0)
        if (i + 2 > b.length) return more('jpeg')
        const length = u16be(b, i)
        const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc
        if (frame) {
            if (i + 7 > b.length) return more('jpeg')
            return size('jpeg', u16be(b, i + 5), u16be(b, i + 3))
        }
        i += length
    }
}

// GIF: the logical screen, which the first frame enlarges when it does not
// fit (decoders show a first frame whole rather than cut it).
const gif = b => {
    if (b.length < 13) return more('gif')
    let width = u16le(b, 6)
    let height = u16le(b, 8)
    const flags = b[10]
    let i = 13 + (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0)
    for (;;) {
        if (i >= b.length) return more('gif', { width, height })
        const block = b[i]
        if (block === 0x21) {
            // An extension: its label, then sub-blocks until an empty one.
            i += 2
            while (i < b.length && b[i]) i += b[i] + 1
            i++
        } else if (block === 0x2c) {
            if (i + 9 > b.length) return more('gif', { width, height })
            width = Math.max(width, u16le(b, i + 1) + u16le(b, i + 5))
            height = Math.max(height, u16le(b, i + 3) + u16le(b, i + 7))
            return size('gif', width, height)
        } else return size('gif', width, height)
    }
}

// WebP: the canvas of an extended file (VP8X), else the size in the one
// lossy (VP8) or lossless (VP8L) bitstream.
const webp = b => {
    if (b.length < 16) return more('webp')
    const chunk = tag(b, 12)
    if (chunk === 'VP8X') {
        if (b.length < 30) return more('webp')
        return size('webp', u24le(b, 24) + 1, u24le(b, 27) + 1)
    }
    if (chunk === 'VP8 ') {
        if (b.length < 30) return more('webp')
        if (!startsWith(b, [0x9d, 0x01, 0x2a], 23)) return size('webp', 0, 0)
        return size('webp', u16le(b, 26) & 0x3fff, u16le(b, 28) & 0x3fff)
    }
    if (chunk === 'VP8L') {
        if (b.length < 25) return more('webp')
        if (b[20] !== 0x2f) return size('webp', 0, 0)
        const bits = u32le(b, 21)
        return size('webp', (bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1)
    }
    return size('webp', 0, 0)
}

// AVIF (ISO BMFF): the largest image spatial extents ('ispe') of any item,
// and the largest track of an image sequence ('tkhd'). A grid's own extents
// are among the items'. Boxes are walked by their sizes; a file that keeps
// its metadata after the media data needs to be read further.
const AVIF_BRANDS = new Set(['avif', 'avis'])
const CONTAINERS = new Set(['meta', 'iprp', 'ipco', 'moov', 'trak'])
const avif = b => {
    let width = 0
    let height = 0
    let needed = false
    const walk = (start, end) => {
        for (let i = start; i + 8 <= end;) {
            let boxSize = u32be(b, i)
            const type = tag(b, i + 4)
            let header = 8
            if (boxSize === 1) {
                if (i + 16 > b.length) return (needed = true)
                boxSize = u32be(b, i + 8) * 0x100000000 + u32be(b, i + 12)
                header = 16
            } else if (boxSize === 0) boxSize = Math.max(end, b.length) - i
            if (boxSize < header) return
            const boxEnd = i + boxSize
            const body = i + header
            if (CONTAINERS.has(type)) {
                if (boxEnd > b.length) needed = true
                walk(body + (type === 'meta' ? 4 : 0), Math.min(boxEnd, b.length))
            } else if (type === 'ispe') {
                if (body + 12 > b.length) return (needed = true)
                width = Math.max(width, u32be(b, body + 4))
                height = Math.max(height, u32be(b, body + 8))
            } else if (type === 'tkhd') {
                const at = body + (b[body] === 1 ? 88 : 76)
                if (at + 8 > b.length) return (needed = true)
                width = Math.max(width, Math.floor(u32be(b, at) / 65536))
                height = Math.max(height, Math.floor(u32be(b, at + 4) / 65536))
            }
            i = boxEnd
            if (i > b.length && !width) needed = true
        }
    }
    walk(0, b.length)
    return needed ? more('avif', { width, height }) : size('avif', width, height)
}

// BMP: the DIB header's size; a negative height is a top-down bitmap.
const bmp = b => {
    if (b.length < 26) return more('bmp')
    if (u32le(b, 14) === 12) return size('bmp', u16le(b, 18), u16le(b, 20))
    return size('bmp', Math.abs(i32le(b, 18)), Math.abs(i32le(b, 22)))
}

// ICO and CUR: every image the directory lists, by its own header where it
// has one (a PNG inside an icon is decoded at its IHDR's size, whatever the
// directory says), and the largest of them.
const ico = b => {
    const count = b.length >= 6 ? u16le(b, 4) : 0
    if (b.length < 6 + 16 * count || !count) return more('ico')
    let best = size('ico', 0, 0)
    let needed = false
    for (let k = 0; k < count; k++) {
        const e = 6 + 16 * k
        let w = b[e] || 256
        let h = b[e + 1] || 256
        const at = u32le(b, e + 12)
        if (at + 24 > b.length) needed = true
        else if (startsWith(b, PNG, at)) {
            const inner = png(b.subarray(at))
            w = Math.max(w, inner.width)
            h = Math.max(h, inner.height)
        } else if (u32le(b, at) >= 40) {
            w = Math.max(w, Math.abs(i32le(b, at + 4)))
            h = Math.max(h, Math.ceil(Math.abs(i32le(b, at + 8)) / 2))
        }
        if (w * h > best.width * best.height) best = size('ico', w, h)
    }
    return needed ? more('ico', best) : best
}

/**
 * The format and size in pixels of the image in `b` (its first bytes):
 * {format, width, height}, with `more: true` when its header lies beyond
 * `b`; null when `b` starts like none of the formats the engine decodes.
 * SVG is text, and measured by svgSize.
 */
export const imageSize = b => {
    if (startsWith(b, PNG)) return png(b)
    if (startsWith(b, [0xff, 0xd8, 0xff])) return jpeg(b)
    if (startsWith(b, [0x47, 0x49, 0x46, 0x38]) && (b[4] === 0x37 || b[4] === 0x39) && b[5] === 0x61) return gif(b)
    if (b.length >= 12 && tag(b, 0) === 'RIFF' && tag(b, 8) === 'WEBP') return webp(b)
    if (b.length >= 12 && tag(b, 4) === 'ftyp') {
        const end = Math.min(u32be(b, 0), b.length)
        for (let i = 8; i + 4 <= end; i += 4) if (i !== 12 && AVIF_BRANDS.has(tag(b, i))) return avif(b)
        return null
    }
    if (b[0] === 0x42 && b[1] === 0x4d && b.length >= 18) return bmp(b)
    if (startsWith(b, [0, 0]) && (b[2] === 1 || b[2] === 2) && b[3] === 0) return ico(b)
    return null
}

// ---- fonts ---------------------------------------------------------------

// Tables are padded to four bytes; lengths may pass 2^31, past bitwise
// arithmetic.
const padded = n => Math.ceil(n / 4) * 4

const SFNT = new Set(['\0\x01\0\0', 'OTTO', 'true', 'typ1'])

// WOFF 1: the engine reserves totalSfntSize, then inflates each table into
// a buffer of its origLength. A table must lie inside the file and never
// claim to shrink as it inflates.
const woff = (b, fileSize) => {
    if (b.length < 44) return { format: 'woff', more: true }
    const count = u16be(b, 12)
    if (b.length < 44 + 20 * count) return { format: 'woff', more: true }
    let tables = 12 + 16 * count
    for (let k = 0; k < count; k++) {
        const e = 44 + 20 * k
        const offset = u32be(b, e + 4)
        const compressed = u32be(b, e + 8)
        const original = u32be(b, e + 12)
        if (offset + compressed > fileSize || compressed > original)
            return { format: 'woff', decoded: 0, broken: true }
        tables += padded(original)
    }
    return { format: 'woff', decoded: Math.max(u32be(b, 16), tables) }
}

// UIntBase128 of WOFF 2: at most five bytes, no leading zeros, 32 bits.
const base128 = (b, i) => {
    let value = 0
    for (let n = 0; n < 5; n++) {
        if (i + n >= b.length) return null
        const byte = b[i + n]
        if (n === 0 && byte === 0x80) return { value: NaN, next: i + 1 }
        if (value > 0x1ffffff) return { value: NaN, next: i + n }
        value = value * 128 + (byte & 0x7f)
        if (!(byte & 0x80)) return { value, next: i + n + 1 }
    }
    return { value: NaN, next: i + 5 }
}

// WOFF 2: the font rebuilt (totalSfntSize, or the tables' original lengths
// summed when they say more) and, while it is rebuilt, the one Brotli
// stream of all the tables inflated.
const woff2 = b => {
    if (b.length < 48) return { format: 'woff2', more: true }
    const count = u16be(b, 12)
    let i = 48
    let original = 0
    let stream = 0
    for (let k = 0; k < count; k++) {
        if (i >= b.length) return { format: 'woff2', more: true }
        const flags = b[i++]
        const known = flags & 0x3f
        if (known === 0x3f) i += 4
        const orig = base128(b, i)
        if (!orig) return { format: 'woff2', more: true }
        i = orig.next
        const version = flags >> 6
        // glyf and loca (10 and 11) are transformed unless version 3; the
        // rest only when the version is not 0.
        const glyfOrLoca = known === 10 || known === 11
        const transformed = glyfOrLoca ? version !== 3 : version !== 0
        let length = orig.value
        if (transformed) {
            const t = base128(b, i)
            if (!t) return { format: 'woff2', more: true }
            i = t.next
            length = t.value
        }
        if (Number.isNaN(orig.value) || Number.isNaN(length)) return { format: 'woff2', decoded: 0, broken: true }
        original += padded(orig.value)
        stream += length
    }
    return { format: 'woff2', decoded: Math.max(u32be(b, 16), 12 + 16 * count + original) + stream }
}

/**
 * The format of the font in `b` (its first bytes) and the bytes the engine
 * holds once it has it in hand (`decoded`); `broken` when its directory
 * cannot be right, `more: true` when the directory lies beyond `b`; null
 * when `b` is no font. `fileSize` is the whole file's size: an OpenType or
 * TrueType file is used as it is.
 */
export const fontSize = (b, fileSize = b.length) => {
    if (b.length < 4) return null
    const signature = tag(b, 0)
    if (signature === 'wOFF') return woff(b, fileSize)
    if (signature === 'wOF2') return woff2(b)
    if (SFNT.has(signature) || signature === 'ttcf') return { format: signature === 'OTTO' ? 'otf' : 'ttf', decoded: fileSize }
    return null
}

// ---- SVG -------------------------------------------------------------------

// CSS absolute units in CSS pixels; font-relative ones at the engine's
// default size of 16px.
const UNITS = { '': 1, px: 1, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6, pt: 4 / 3, pc: 16,
    em: 16, rem: 16, ex: 8, ch: 8 }
const LENGTH = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)\s*([a-z]*|%)\s*$/i

// A length attribute: px, NaN for a percentage or no value (no intrinsic
// size), Infinity for what cannot be read (an entity reference, say).
const svgLength = value => {
    if (value == null) return NaN
    const m = LENGTH.exec(value)
    if (!m) return /^\s*$/.test(value) ? NaN : Infinity
    if (m[2] === '%') return NaN
    const unit = UNITS[m[2].toLowerCase()]
    return unit === undefined ? Infinity : Math.abs(parseFloat(m[1]) * unit)
}

const ROOT_TAG = /<([^\s<>/!?"'=]+)((?:\s+[^\s<>/="']+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*\/?>/y
const ATTRIBUTE = /([^\s<>/="']+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g

// Where the root element's start tag begins: past a byte order mark, the
// XML declaration, comments, processing instructions and the document
// type declaration (with its internal subset).
const rootStart = text => {
    let i = text.charCodeAt(0) === 0xfeff ? 1 : 0
    for (;;) {
        i = text.indexOf('<', i)
        if (i < 0) return -1
        if (text.startsWith('<?', i)) i = text.indexOf('?>', i) + 2
        else if (text.startsWith('<!--', i)) i = text.indexOf('-->', i) + 3
        else if (text.startsWith('<!', i)) {
            const subset = text.indexOf('[', i)
            const close = text.indexOf('>', i)
            i = subset >= 0 && subset < close ? text.indexOf(']', subset) : close
            if (i >= 0) i = text.indexOf('>', i) + 1
        } else return i
        if (i <= 0) return -1
    }
}

// The size of the replaced element with no size of its own (CSS 2).
const DEFAULT_WIDTH = 300
const DEFAULT_HEIGHT = 150

/**
 * The intrinsic size in CSS pixels the engine draws the SVG document
 * `text` at where nothing else sizes it (a background, an image without
 * a size): the root's width and height, one of them from the other and
 * the viewBox's proportions, the default object size for the rest.
 * {width, height}, with `unreadable: true` when a length cannot be read;
 * null when the text holds no root element.
 */
export const svgSize = text => {
    const start = rootStart(text)
    if (start < 0) return null
    ROOT_TAG.lastIndex = start
    const m = ROOT_TAG.exec(text)
    if (!m) return null
    const attrs = {}
    for (const a of m[2].matchAll(ATTRIBUTE)) if (!(a[1] in attrs)) attrs[a[1]] = a[2] ?? a[3]
    let width = svgLength(attrs.width)
    let height = svgLength(attrs.height)
    const unreadable = width === Infinity || height === Infinity
    if (unreadable) return { width: 0, height: 0, unreadable }
    const box = (attrs.viewBox ?? '').trim().split(/[\s,]+/).map(Number)
    const ratio = box.length === 4 && box[2] > 0 && box[3] > 0 ? box[3] / box[2] : NaN
    if (Number.isNaN(width) && !Number.isNaN(height) && ratio) width = height / ratio
    if (Number.isNaN(height) && !Number.isNaN(width) && ratio) height = width * ratio
    return {
        width: Number.isNaN(width) ? DEFAULT_WIDTH : Math.ceil(width),
        height: Number.isNaN(height) ? DEFAULT_HEIGHT : Math.ceil(height),
    }
}
