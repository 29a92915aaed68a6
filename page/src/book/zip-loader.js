// SPDX-License-Identifier: MIT
// Reads an EPUB container (a ZIP archive, EPUB 3.3 OCF) straight from the
// decoded bytes in memory and offers it through the loader interface that
// foliate-js expects: loadText, loadBlob and getSize by path inside the zip.
// The bytes are read in place; nothing copies the whole book into a Blob.
//
// A book comes from anywhere. What an entry inflates to is counted while it
// inflates and the inflation stops the moment a budget is passed; the sizes
// the archive declares are never trusted. Entries whose names could point
// outside the book are left out, and XML reaches the caller only once its
// entity declarations are known to be harmless (xml-guard.js). A text may
// be inflated on another thread (loadTextWith, for the search worker) under
// the same budgets.

import {
    configure, ZipReader, Uint8ArrayReader,
} from '@zip.js/zip.js/lib/zip-core-native.js'
import { NotZipError, CorruptBookError, InflateLimitError } from './book-errors.js'
import { guardXML } from './xml-guard.js'
import { yieldToLoop } from './base64.js'
import { SLICE, inflateRaw, InflatedPastLimit } from './inflate.js'

// zip.js still inflates encrypted entries (see inflatesDirectly), in the
// same slices as inflate.js, for the same reason; stored data keeps zip.js's
// larger chunks.
class SlicedDecompressionStream {
    constructor(format) {
        const slicer = new TransformStream({
            transform(chunk, controller) {
                for (let i = 0; i < chunk.length; i += SLICE) controller.enqueue(chunk.subarray(i, i + SLICE))
            },
        })
        this.writable = slicer.writable
        this.readable = slicer.readable.pipeThrough(new DecompressionStream(format))
    }
}

// Workers would be created from blob: URLs, which the page's content
// security policy forbids; inflating uses the engine's DecompressionStream,
// which does not block the page anyway.
configure({ useWebWorkers: false, useCompressionStream: true, DecompressionStream: SlicedDecompressionStream })

export { NotZipError, InflateLimitError }

export class CorruptZipError extends CorruptBookError {}

const MiB = 1 << 20

// How far a book may inflate. Deflate can reach about 1000 times the size
// of its input; the text of real books reaches 5 to 20 times, repetitive
// markup (MathML, generated tables) up to about 50, and images and media
// about once. Relative budgets stop a small file from growing without end;
// the floors leave small entries and small books alone whatever their
// ratio (a page of padding compresses a thousandfold); the absolute ones
// bound what even a big book may add to the memory its own bytes already
// take.
export const BUDGET = {
    // Bytes inflated per compressed byte, for an entry and for the book.
    ratio: 100,
    // An entry may always reach this, a book this in all.
    entryFloor: MiB,
    bookFloor: 64 * MiB,
    // Beyond its compressed size, an entry grows at most this, and a book
    // at most this beyond its archive (stored media is never refused).
    entryGrowth: 256 * MiB,
    bookGrowth: 1024 * MiB,
    // An entry read as text is parsed into a DOM several times its size:
    // real chapters are a few MB.
    text: 64 * MiB,
}

const ZIP_MAGIC = [0x50, 0x4b, 0x03, 0x04]
const EMPTY_ZIP_MAGIC = [0x50, 0x4b, 0x05, 0x06]

export const looksLikeZip = bytes => bytes.length >= 4
    && (ZIP_MAGIC.every((b, i) => bytes[i] === b)
        || EMPTY_ZIP_MAGIC.every((b, i) => bytes[i] === b))

// Books in the wild reference files with different case or percent-encoding
// than the archive stores; an exact match is tried first.
const normalizeName = name => {
    let s = name
    try { s = decodeURIComponent(s) } catch { /* keep as is */ }
    return s.normalize('NFC').toLowerCase()
}

// An entry name that is no plain path inside the book: absolute, climbing
// out with "..", a drive letter, a backslash (a separator to some tools, so
// "..\x" climbs too), a control character (NUL ends the name for others).
// Such an entry is left out; a name that is no path to anything real can
// then neither reach out of the book nor stand in for a real file.
const UNSAFE_SEGMENT = /^\.{1,2}$|^$/
// eslint-disable-next-line no-control-regex
const UNSAFE_CHARACTER = /[\\\u0000-\u001f\u007f]/
export const isSafeName = name => {
    for (const s of [name, normalizeName(name)]) {
        if (UNSAFE_CHARACTER.test(s) || /^[a-z]:/i.test(s)) return false
        if (s.split('/').some(segment => UNSAFE_SEGMENT.test(segment))) return false
    }
    return true
}

const mb = n => `${(n / MiB).toFixed(n < 10 * MiB ? 1 : 0)} MB`

// Inflating runs as a chain of promise jobs, which keys cannot interrupt;
// every so many bytes it lets the event loop turn.
const YIELD_EVERY = 8 * MiB

// Markup may come as a blob (an image whose media type foliate-js does not
// rewrite): it starts with "<" after a byte order mark and spaces.
const looksLikeMarkup = chunk => {
    let i = chunk[0] === 0xef && chunk[1] === 0xbb && chunk[2] === 0xbf ? 3 : 0
    while (i < chunk.length && (chunk[i] === 0x20 || chunk[i] === 0x9 || chunk[i] === 0xa || chunk[i] === 0xd)) i++
    return chunk[i] === 0x3c
        || (chunk[0] === 0xfe && chunk[1] === 0xff) || (chunk[0] === 0xff && chunk[1] === 0xfe)
}

const decodeMarkup = chunks => {
    const [first] = chunks
    const encoding = first[0] === 0xfe && first[1] === 0xff ? 'utf-16be'
        : first[0] === 0xff && first[1] === 0xfe ? 'utf-16le' : 'utf-8'
    const decoder = new TextDecoder(encoding)
    return chunks.map(c => decoder.decode(c, { stream: true })).join('') + decoder.decode()
}

const concat = (chunks, size) => {
    if (chunks.length === 1 && chunks[0].length === size) return chunks[0]
    const out = new Uint8Array(size)
    let at = 0
    for (const c of chunks) {
        out.set(c, at)
        at += c.length
    }
    return out
}

// Deflated entries are inflated here (inflate.js) rather than through
// zip.js's chain of streams, which costs about a millisecond an entry on
// top of the inflating itself: a book of a few hundred chapters read for a
// search spent more time there than in the engine's inflater. Only plain
// deflate, unencrypted, is taken this way.
const DEFLATE = 8
const inflatesDirectly = entry => entry.compressionMethod === DEFLATE && !entry.encrypted

// Flags a local header must share with the central directory (as zip.js
// requires): encryption, data descriptor, strong encryption, UTF-8 names.
const SHARED_FLAGS = 0x1 | 0x8 | 0x40 | 0x800
const LOCAL_HEADER = 0x04034b50
const ZIP64_MARK = 0xffffffff

/**
 * The compressed bytes of `entry` in `bytes`, in place, found through its
 * local header and checked as zip.js checks it: the header is there, its
 * flags and method are the directory's, and without a data descriptor its
 * CRC and sizes, where given, are the directory's. What this does not
 * follow (Zip64 sizes) is left to zip.js, which hands the bytes over as
 * they are. Throws when the header is wrong: the entry is corrupt.
 */
const compressedParts = async (bytes, entry) => {
    const at = entry.offset
    if (entry.zip64 || !(at >= 0 && at + 30 <= bytes.length)) return zipCompressedParts(entry)
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length)
    if (view.getUint32(at, true) !== LOCAL_HEADER) throw new Error('local file header not found')
    const flags = view.getUint16(at + 6, true)
    if ((flags & SHARED_FLAGS) !== (entry.rawBitFlag & SHARED_FLAGS)
        || view.getUint16(at + 8, true) !== entry.compressionMethod)
        throw new Error('local file header does not match the directory')
    const crc = view.getUint32(at + 14, true)
    const compressed = view.getUint32(at + 18, true)
    const size = view.getUint32(at + 22, true)
    if (!(flags & 0x8)) {
        if (compressed === ZIP64_MARK || size === ZIP64_MARK) return zipCompressedParts(entry)
        if ((crc || compressed || size) && (crc !== entry.crc32 || compressed !== entry.compressedSize
            || size !== entry.uncompressedSize))
            throw new Error('local file header does not match the directory (CRC or sizes)')
    }
    const start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true)
    const end = start + entry.compressedSize
    if (end > bytes.length) throw new Error('entry data past the end of the archive')
    return [bytes.subarray(start, end)]
}

const zipCompressedParts = async entry => {
    const parts = []
    await entry.getData(new WritableStream({ write: chunk => { parts.push(chunk) } }), { passThrough: 'compressed' })
    return parts
}

/**
 * The loader for the book in `bytes`. `budget` (see BUDGET) is for tests.
 * `refused` holds the first entry refused for its size or its entities and
 * `failure` the first entry that could not be read at all: foliate-js
 * passes over some failed reads, and the session still wants to know.
 * `unsafe` lists the entries left out for their names. `signal` gives up
 * reading: an entry being inflated stops at the next turn of the loop.
 */
export const makeZipLoader = async (bytes, { budget = BUDGET, signal } = {}) => {
    if (!looksLikeZip(bytes)) throw new NotZipError('not a zip archive')
    let reader, entries
    try {
        // Entry names without the UTF-8 flag are still decoded as UTF-8:
        // EPUB 3.3 requires UTF-8 names, and CP437 would garble them.
        // Unsafe names are ours to judge: zip.js would refuse the archive.
        reader = new ZipReader(new Uint8ArrayReader(bytes),
            { filenameEncoding: 'utf-8', filenameValidation: 'tolerant' })
        entries = await reader.getEntries()
    } catch (e) {
        throw new CorruptZipError(e.message, { cause: e })
    }
    const map = new Map()
    const loose = new Map()
    const unsafe = []
    for (const entry of entries) {
        if (entry.directory) continue
        if (!isSafeName(entry.filename)) {
            unsafe.push(entry.filename)
            continue
        }
        map.set(entry.filename, entry)
        const key = normalizeName(entry.filename)
        if (!loose.has(key)) loose.set(key, entry)
    }
    const find = name => name == null ? null
        : map.get(name) ?? loose.get(normalizeName(name)) ?? null

    const bookLimit = Math.min(Math.max(budget.bookFloor, budget.ratio * bytes.length),
        bytes.length + budget.bookGrowth)
    // The most each entry has inflated to so far: an entry read again (a
    // chapter shown twice) counts once towards the book's budget.
    const inflated = new Map()
    let total = 0
    const refusals = new Map()
    const loader = { entries, unsafe, refused: null, failure: null }

    const pastEntryLimit = (entry, limit) => new InflateLimitError(
        `${entry.filename}: 展開すると ${mb(limit)} を超えます（圧縮時 ${mb(entry.compressedSize)}）`)
    const pastBookLimit = entry => new InflateLimitError(
        `${entry.filename}: 本全体の展開後の大きさが ${mb(bookLimit)} を超えます（本のファイル ${mb(bytes.length)}）`)
    // Counts `size` bytes of `entry` towards the book; false once the book
    // is past its budget.
    const count = (entry, size) => {
        const before = inflated.get(entry) ?? 0
        if (size <= before) return true
        total += size - before
        inflated.set(entry, size)
        return total <= bookLimit
    }
    // What texts being inflated elsewhere (loadTextWith) may still add.
    let reserved = 0

    const refuse = (entry, error) => {
        refusals.set(entry, error)
        loader.refused ??= error
        return error
    }

    // Hands the entry's data to `sink` chunk by chunk as it inflates;
    // returns its size.
    const read = async (entry, limit, sink) => {
        const refused = refusals.get(entry)
        if (refused) throw refused
        const name = entry.filename
        let size = 0
        let over = null
        let given = null
        let turned = 0
        const take = chunk => {
            if (signal?.aborted) throw (given = signal.reason)
            size += chunk.length
            if (size > limit) throw (over = pastEntryLimit(entry, limit))
            if (!count(entry, size)) throw (over = pastBookLimit(entry))
            sink(chunk)
            if (size - turned >= YIELD_EVERY) {
                turned = size
                return yieldToLoop()
            }
        }
        try {
            if (inflatesDirectly(entry)) {
                await inflateRaw(await compressedParts(bytes, entry), take)
                if (size !== entry.uncompressedSize)
                    throw new Error(`${size} bytes inflated, ${entry.uncompressedSize} declared`)
            } else {
                await entry.getData(new WritableStream({ write: take }))
            }
        } catch (e) {
            if (over) throw refuse(entry, over)
            if (given) throw given
            const error = new CorruptZipError(`${name}: ${e?.message ?? e}`, { cause: e })
            loader.failure ??= error
            throw error
        }
        return size
    }
    const entryLimit = entry => {
        const c = entry.compressedSize
        return Math.min(Math.max(budget.entryFloor, budget.ratio * c), c + budget.entryGrowth)
    }
    const guard = (entry, text) => {
        try {
            return guardXML(text, entry.filename)
        } catch (e) {
            throw refuse(entry, e)
        }
    }

    loader.loadText = async name => {
        const entry = find(name)
        if (!entry) return null
        // Decoded as it comes, so the bytes and the text are never both held.
        const decoder = new TextDecoder('utf-8')
        const parts = []
        await read(entry, Math.min(entryLimit(entry), budget.text),
            chunk => parts.push(decoder.decode(chunk, { stream: true })))
        parts.push(decoder.decode())
        return guard(entry, parts.join(''))
    }
    /**
     * loadText, the inflating and decoding done by `inflate(parts, limit)`
     * elsewhere (the search worker, with inflate.js's inflateText): given
     * the entry's compressed bytes, it answers {text, size} or throws
     * InflatedPastLimit once more than `limit` bytes come out. The budgets
     * are the same: the entry's limit is given; the book's is checked when
     * the text comes back, and the entry only goes out while the book has
     * its limit left besides what other entries out may still add (reads
     * here meanwhile do not wait for those: what is inflated past the
     * book's budget at any time is at most what is out). Where the book has
     * not that much left, or the entry is not plain deflate, the text is
     * read here as by loadText. The text is guarded here.
     */
    loader.loadTextWith = async (name, inflate) => {
        const entry = find(name)
        if (!entry) return null
        const limit = Math.min(entryLimit(entry), budget.text)
        if (refusals.has(entry) || !inflatesDirectly(entry) || total + reserved + limit > bookLimit)
            return loader.loadText(name)
        signal?.throwIfAborted()
        reserved += limit
        let result
        try {
            result = await inflate(await compressedParts(bytes, entry), limit)
            if (result.size !== entry.uncompressedSize)
                throw new Error(`${result.size} bytes inflated, ${entry.uncompressedSize} declared`)
        } catch (e) {
            if (e?.name === 'AbortError') throw e
            if (e?.name === InflatedPastLimit.name) {
                count(entry, Math.min(e.size, limit + 1))
                throw refuse(entry, pastEntryLimit(entry, limit))
            }
            const error = new CorruptZipError(`${name}: ${e?.message ?? e}`, { cause: e })
            loader.failure ??= error
            throw error
        } finally {
            reserved -= limit
        }
        signal?.throwIfAborted()
        if (!count(entry, result.size)) throw refuse(entry, pastBookLimit(entry))
        return guard(entry, result.text)
    }
    loader.loadBytes = async name => {
        const entry = find(name)
        if (!entry) return null
        const chunks = []
        const size = await read(entry, entryLimit(entry), chunk => chunks.push(chunk))
        if (chunks.length && looksLikeMarkup(chunks[0])) guard(entry, decodeMarkup(chunks))
        return concat(chunks, size)
    }
    loader.loadBlob = async (name, type = '') => {
        const entry = find(name)
        if (!entry) return null
        const chunks = []
        await read(entry, entryLimit(entry), chunk => chunks.push(chunk))
        if (chunks.length && looksLikeMarkup(chunks[0])) guard(entry, decodeMarkup(chunks))
        return new Blob(chunks, { type })
    }
    loader.getSize = name => find(name)?.uncompressedSize ?? 0
    loader.close = () => reader.close().catch(() => {})
    loader.has = name => !!find(name)
    return loader
}
