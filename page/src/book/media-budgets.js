// SPDX-License-Identifier: MIT
// How much of the engine's memory a section's images and fonts may take
// once decoded, judged before the engine has them (media-headers.js reads
// what each will cost). The archive's budgets bound what a book inflates
// to; these bound what the engine makes of it: a 2 KB PNG can ask for a
// 1.6 GB bitmap, and a small WOFF for gigabytes of font tables.
//
// An image past its budget is replaced by a picture that says why; a font
// past its budget is left out, and its text falls back to another face.
// Each section has an account of its own (SectionBudget): what the reader
// sees at once is a section, and the engine lets go of a section's images
// when it is left.

import { imageSize, fontSize } from './media-headers.js'
import { TEXT } from '../locale/messages.js'

const MiB = 1 << 20

// Real books stay well inside: a full-page scan of a picture book is 3 to
// 15 million pixels, a double spread of an art book up to 30 million, a
// full CJK font 15 to 25 MB once rebuilt. A decoded pixel costs 4 bytes,
// and the engine may hold more than one copy while it draws.
export const DECODE_BUDGET = {
    // Pixels of one image (about 200 MB decoded), and of a section's
    // images together.
    imagePixels: 50_000_000,
    sectionPixels: 150_000_000,
    // Bytes of one font as the engine holds it, and of a section's fonts.
    fontBytes: 64 * MiB,
    sectionFontBytes: 192 * MiB,
}

/** What the bytes `b` (the first of a file of `fileSize` bytes) cost when
 * decoded: {kind: 'image', format, width, height} or {kind: 'font',
 * format, decoded, broken}, with `more` while the answer lies further
 * into the file; null for anything else. */
export const measureBytes = (b, fileSize = b.length) => {
    const image = imageSize(b)
    if (image) return { kind: 'image', ...image }
    const font = fontSize(b, fileSize)
    return font ? { kind: 'font', ...font } : null
}

const PREFIX = 64 * 1024

/** measureBytes for a Blob, reading no more of it than the headers need. */
export const measureBlob = async blob => {
    for (let n = Math.min(PREFIX, blob.size); ; n = Math.min(blob.size, n * 16)) {
        const measured = measureBytes(new Uint8Array(await blob.slice(0, n).arrayBuffer()), blob.size)
        if (!measured?.more || n >= blob.size) return measured
    }
}

const costOf = m => m?.kind === 'image' ? { pixels: m.width * m.height, fontBytes: 0 }
    : m?.kind === 'font' ? { pixels: 0, fontBytes: m.decoded ?? 0 } : { pixels: 0, fontBytes: 0 }

/**
 * One section's account. Resources are judged once by name (a section
 * loaded again gets the same answers); what a document holds inline (data:
 * URLs) is counted afresh each time the document is cleaned, through the
 * document's own part of the account (document()).
 */
export class SectionBudget {
    #budget
    #named = new Map()
    #spent = { pixels: 0, fontBytes: 0 }
    #inline = new Map()

    constructor(budget = DECODE_BUDGET) {
        this.#budget = budget
    }

    // Why `m` may not be decoded on top of `spent`; null when it may.
    #refusal(m, spent) {
        const b = this.#budget
        if (m?.kind === 'image') {
            if (m.unreadable) return TEXT.withheld.unreadable
            const pixels = m.width * m.height
            if (pixels > b.imagePixels) return TEXT.withheld.tooLarge(m.width, m.height, b.imagePixels)
            if (spent.pixels + pixels > b.sectionPixels) return TEXT.withheld.sectionFull(b.sectionPixels)
        } else if (m?.kind === 'font') {
            if (m.broken) return 'the font directory is inconsistent'
            if (m.decoded > b.fontBytes) return `the font needs ${m.decoded} bytes, over ${b.fontBytes}`
            if (spent.fontBytes + m.decoded > b.sectionFontBytes)
                return `the section's fonts would pass ${b.sectionFontBytes} bytes`
        }
        return null
    }

    #total() {
        const total = { ...this.#spent }
        for (const part of this.#inline.values()) {
            total.pixels += part.pixels
            total.fontBytes += part.fontBytes
        }
        return total
    }

    #charge(measured, into) {
        const reason = this.#refusal(measured, this.#total())
        if (!reason) {
            const cost = costOf(measured)
            into.pixels += cost.pixels
            into.fontBytes += cost.fontBytes
        }
        return reason
    }

    /** Judges the resource `name` (measured by measureBytes) and counts it
     * when it may be decoded. Returns null then, else why not: words for
     * the reader when it is an image. */
    admit(measured, name) {
        if (this.#named.has(name)) return this.#named.get(name)
        const reason = this.#charge(measured, this.#spent)
        this.#named.set(name, reason)
        return reason
    }

    /** Whether every one of `list` would be admitted, counting nothing. */
    fits(list) {
        const spent = this.#total()
        for (const m of list) {
            if (this.#refusal(m, spent)) return false
            const cost = costOf(m)
            spent.pixels += cost.pixels
            spent.fontBytes += cost.fontBytes
        }
        return true
    }

    /** The part of the account for what the document `key` holds inline,
     * emptied now and at each restart() (the document cleaned again):
     * {admit(measured), fits(list), restart()}. */
    document(key) {
        const part = { pixels: 0, fontBytes: 0 }
        this.#inline.set(key, part)
        return {
            admit: measured => this.#charge(measured, part),
            fits: list => this.fits(list),
            restart: () => Object.assign(part, { pixels: 0, fontBytes: 0 }),
        }
    }
}

/** A document's budget on an account of its own (a document judged
 * outside any section). */
export const documentBudget = () => new SectionBudget().document('')

// ---- the picture shown instead ------------------------------------------

const escapeXML = s => s.replace(/[<>&"']/g, c => `&#${c.charCodeAt(0)};`)

// Lines of at most `width` units: a CJK character is one, others half.
const wrap = (text, width) => {
    const lines = []
    let line = ''
    let used = 0
    for (const c of text) {
        const w = c.codePointAt(0) < 0x300 ? 0.55 : 1
        if (used + w > width && line) {
            lines.push(line)
            line = ''
            used = 0
        }
        line += c
        used += w
    }
    if (line) lines.push(line)
    return lines
}

/** An SVG picture that stands where an image was withheld, saying why. */
export const placeholderImage = reason => {
    const lines = [TEXT.withheld.title, ...wrap(reason, 22)]
    const height = 24 + lines.length * 20
    const text = lines.map((l, i) => `<text x="14" y="${30 + i * 20}"${i ? '' : ' font-weight="bold"'}>${escapeXML(l)}</text>`)
    return '<svg xmlns="http://www.w3.org/2000/svg" width="340" height="' + height + '" viewBox="0 0 340 ' + height
        + '" role="img" lang="ja">'
        + `<title>${escapeXML(`${TEXT.withheld.title}: ${reason}`)}</title>`
        + `<rect x="1" y="1" width="338" height="${height - 2}" rx="4" fill="#fff8e0" stroke="#8a6d00" stroke-width="2"/>`
        + `<g font-family="sans-serif" font-size="13" fill="#5c4a00">${text.join('')}</g></svg>`
}

// ---- data: URLs ---------------------------------------------------------

const utf8 = new TextEncoder()

/** A data: URL's media type and bytes as the engine's fetch reads them
 * (tab and newline dropped anywhere, percent escapes decoded, forgiving
 * Base64); null when `url` is no data: URL or its Base64 is not valid. */
export const decodeDataURL = url => {
    // eslint-disable-next-line no-control-regex
    const u = url.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '')
    const m = /^data:([^,]*),/i.exec(u)
    if (!m) return null
    const base64 = /;[\u0020]*base64[\u0020]*$/i.test(m[1])
    const type = m[1].replace(/;[\u0020]*base64[\u0020]*$/i, '').trim().toLowerCase()
    const raw = utf8.encode(u.slice(m[0].length))
    const bytes = new Uint8Array(raw.length)
    let n = 0
    const hex = c => (c >= 0x30 && c <= 0x39) || ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x66)
    for (let i = 0; i < raw.length; i++) {
        if (raw[i] === 0x25 && hex(raw[i + 1]) && hex(raw[i + 2])) {
            bytes[n++] = parseInt(String.fromCharCode(raw[i + 1], raw[i + 2]), 16)
            i += 2
        } else bytes[n++] = raw[i]
    }
    const data = bytes.subarray(0, n)
    if (!base64) return { type, bytes: data }
    let text = ''
    for (let i = 0; i < data.length; i += 8192) {
        const part = data.subarray(i, i + 8192)
        if (part.some(c => c > 0x7f)) return null
        text += String.fromCharCode(...part)
    }
    let binary
    try {
        binary = atob(text)
    } catch {
        return null
    }
    const out = new Uint8Array(binary.length)
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
    return { type, bytes: out }
}

/** `bytes` as a data: URL of `type`, in Base64, which needs no escaping in
 * any attribute or style sheet. */
export const encodeDataURL = (type, bytes) => {
    let binary = ''
    for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192))
    return `data:${type};base64,${btoa(binary)}`
}

/** The placeholder for a withheld image, as a data: URL. */
export const placeholderURL = reason => encodeDataURL('image/svg+xml', utf8.encode(placeholderImage(reason)))

// A font left out: a URL that loads nothing, so the text falls back.
export const NO_FONT_URL = 'data:,'
