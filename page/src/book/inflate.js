// SPDX-License-Identifier: MIT
// Raw deflate (RFC 1951) inflated by the engine's DecompressionStream, with
// what it inflates to judged piece by piece. No DOM: the search worker runs
// it too (search-worker.js), for the zip loader's loadTextWith.

// The engine inflates each chunk it is given whole before anyone sees the
// output, and deflate inflates up to about a thousandfold: a 256 KB chunk
// could become 260 MB at once, past any budget. Compressed data is handed
// over in slices instead, so that an entry overshoots its budget by 17 MB
// at most. Larger slices were measured no faster: the inflater's cost is
// in the bytes, not the calls.
export const SLICE = 16 * 1024

/**
 * Inflates `parts` (Uint8Arrays of compressed data, in order), handing
 * each piece of output to `take`, which may throw to stop (or return a
 * promise to wait on). A slice is fed only once the output of the one
 * before has been taken, so nothing inflates past a refusal.
 */
export const inflateRaw = async (parts, take) => {
    const inflater = new DecompressionStream('deflate-raw')
    const writer = inflater.writable.getWriter()
    const reader = inflater.readable.getReader()
    const feed = (async () => {
        for (const part of parts)
            for (let i = 0; i < part.length; i += SLICE) await writer.write(part.subarray(i, i + SLICE))
        await writer.close()
    })()
    // Its failure is the reader's too, and is met there.
    feed.catch(() => {})
    try {
        for (;;) {
            const { done, value } = await reader.read()
            if (done) break
            await take(value)
        }
        await feed
    } catch (e) {
        reader.cancel(e).catch(() => {})
        writer.abort(e).catch(() => {})
        throw e
    }
}

/** What inflateText answers when the data inflates past its limit. */
export class InflatedPastLimit extends Error {
    constructor(size) {
        super(`inflated past its limit (${size} bytes and on)`)
        this.name = 'InflatedPastLimit'
        this.size = size
    }
}

/**
 * The text of compressed UTF-8 `parts`, decoded as the zip loader's
 * loadText decodes it: {text, size} with `size` the bytes inflated.
 * Throws InflatedPastLimit as soon as more than `limit` bytes come out.
 * `pause`, where given, is awaited every `every` bytes: inflating runs as
 * a chain of promise jobs, which input on the page's thread cannot
 * interrupt.
 */
export const inflateText = async (parts, limit, { pause = null, every = 8 << 20 } = {}) => {
    const decoder = new TextDecoder('utf-8')
    const pieces = []
    let size = 0
    let paused = 0
    await inflateRaw(parts, chunk => {
        size += chunk.length
        if (size > limit) throw new InflatedPastLimit(size)
        pieces.push(decoder.decode(chunk, { stream: true }))
        if (pause && size - paused >= every) {
            paused = size
            return pause()
        }
    })
    pieces.push(decoder.decode())
    return { text: pieces.join(''), size }
}
