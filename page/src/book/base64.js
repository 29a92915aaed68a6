// SPDX-License-Identifier: MIT
// Decodes the Base64 text of a book message (RFC 4648 alphabet, CR LF after
// every 76 characters) into bytes without freezing the page: the text is cut
// at line boundaries into slices, each slice is decoded in one go and the
// loop yields to the event loop between slices, so a 300 MB book keeps the
// page responsive while it decodes.

import { CorruptBookError } from './book-errors.js'

// Text that is not Base64 is a book damaged on its way to the page.
export class Base64Error extends CorruptBookError {}

// One slice is this many lines of 76 characters plus CR LF: ~16 MB of text,
// which the engine's native decoder takes in about 10 ms; fewer, larger
// slices keep a big book's decode close to one native call.
const LINES_PER_SLICE = 216000
const LINE = 78

// A turn of the event loop, without the clamping of nested timers: keys
// (Esc, 中止) are handled in between.
export const yieldToLoop = () => new Promise(resolve => {
    const channel = new MessageChannel()
    // Closed once used: an open port keeps a Node process (the unit tests)
    // from ending.
    channel.port1.onmessage = () => {
        channel.port1.close()
        resolve()
    }
    channel.port2.postMessage(null)
})

const hasNativeDecode = typeof Uint8Array.prototype.setFromBase64 === 'function'

// Forgiving decode (the HTML standard's algorithm also skips ASCII
// whitespace); used where Uint8Array.prototype.setFromBase64 is missing.
const decodeWithAtob = (text, into, offset) => {
    let binary
    try {
        binary = atob(text)
    } catch (e) {
        throw new Base64Error('invalid Base64 text', { cause: e })
    }
    const n = binary.length
    for (let i = 0; i < n; i++) into[offset + i] = binary.charCodeAt(i)
    return n
}

const decodeNative = (text, into, offset) => {
    try {
        const { read, written } = into.subarray(offset).setFromBase64(text)
        if (read !== text.length) throw new Error('output buffer too small')
        return written
    } catch (e) {
        throw new Base64Error('invalid Base64 text', { cause: e })
    }
}

// Every slice but the last must hold whole 4-character groups. Cutting just
// after a line feed does that for any line width that is a multiple of 4 (76
// here, 64 in PEM); text without line breaks is cut at a multiple of 4.
export const sliceEnd = (text, start, length) => {
    const end = start + length
    if (end >= text.length) return text.length
    const lf = text.lastIndexOf('\n', end - 1)
    if (lf > start) return lf + 1
    return start + length - (length % 4)
}

/**
 * @param {string} text Base64 with optional CR LF line breaks.
 * @param {{onProgress?: (fraction: number) => void, isCancelled?: () => boolean,
 *          native?: boolean, linesPerSlice?: number}} options
 * @returns {Promise<Uint8Array|null>} the bytes, or null when cancelled.
 * Throws Base64Error on text that is not Base64.
 */
export const decodeBase64 = async (text, options = {}) => {
    if (typeof text !== 'string') throw new Base64Error('file is not text')
    const { onProgress, isCancelled, native = hasNativeDecode, linesPerSlice = LINES_PER_SLICE } = options
    const decode = native ? decodeNative : decodeWithAtob
    // An upper bound: line breaks and padding only make the output smaller.
    const out = new Uint8Array(Math.floor(text.length / 4) * 3 + 3)
    const sliceLength = linesPerSlice * LINE
    let written = 0
    for (let start = 0; start < text.length;) {
        const end = sliceEnd(text, start, sliceLength)
        written += decode(text.slice(start, end), out, written)
        start = end
        if (start < text.length) {
            onProgress?.(start / text.length)
            await yieldToLoop()
            if (isCancelled?.()) return null
        }
    }
    onProgress?.(1)
    return out.subarray(0, written)
}
