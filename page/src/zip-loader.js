// SPDX-License-Identifier: MIT
// Reads an EPUB container (a ZIP archive, EPUB 3.3 OCF) straight from the
// decoded bytes in memory and offers it through the loader interface that
// foliate-js expects: loadText, loadBlob and getSize by path inside the zip.
// The bytes are read in place; nothing copies the whole book into a Blob.

import {
    configure, ZipReader, Uint8ArrayReader, TextWriter, Uint8ArrayWriter,
} from '@zip.js/zip.js/lib/zip-core-native.js'
import { NotZipError, CorruptBookError } from './book-errors.js'

// Workers would be created from blob: URLs, which the page's content
// security policy forbids; inflating uses the engine's DecompressionStream,
// which does not block the page anyway.
configure({ useWebWorkers: false, useCompressionStream: true })

export { NotZipError }

export class CorruptZipError extends CorruptBookError {}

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

export const makeZipLoader = async bytes => {
    if (!looksLikeZip(bytes)) throw new NotZipError('not a zip archive')
    let reader, entries
    try {
        // Entry names without the UTF-8 flag are still decoded as UTF-8:
        // EPUB 3.3 requires UTF-8 names, and CP437 would garble them.
        reader = new ZipReader(new Uint8ArrayReader(bytes), { filenameEncoding: 'utf-8' })
        entries = await reader.getEntries()
    } catch (e) {
        throw new CorruptZipError(e.message, { cause: e })
    }
    const map = new Map()
    const loose = new Map()
    for (const entry of entries) {
        if (entry.directory) continue
        map.set(entry.filename, entry)
        const key = normalizeName(entry.filename)
        if (!loose.has(key)) loose.set(key, entry)
    }
    const find = name => name == null ? null
        : map.get(name) ?? loose.get(normalizeName(name)) ?? null
    const read = async (entry, writer) => {
        try {
            return await entry.getData(writer)
        } catch (e) {
            throw new CorruptZipError(`${entry.filename}: ${e.message}`, { cause: e })
        }
    }
    const loadText = async name => {
        const entry = find(name)
        return entry ? read(entry, new TextWriter('utf-8')) : null
    }
    const loadBytes = async name => {
        const entry = find(name)
        return entry ? read(entry, new Uint8ArrayWriter()) : null
    }
    const loadBlob = async (name, type = '') => {
        const data = await loadBytes(name)
        return data ? new Blob([data], { type }) : null
    }
    const getSize = name => find(name)?.uncompressedSize ?? 0
    const close = () => reader.close().catch(() => {})
    return { entries, loadText, loadBlob, loadBytes, getSize, close, has: name => !!find(name) }
}
