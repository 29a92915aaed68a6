// SPDX-License-Identifier: MIT
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ZipWriter, Uint8ArrayWriter, TextReader } from '@zip.js/zip.js/lib/zip-core-native.js'
import { makeZipLoader, looksLikeZip, NotZipError, CorruptZipError } from '../src/zip-loader.js'

const makeZip = async (files, directories = []) => {
    const writer = new ZipWriter(new Uint8ArrayWriter())
    for (const [name, text] of files)
        await writer.add(name, new TextReader(text), { level: name === 'mimetype' ? 0 : 6 })
    for (const name of directories) await writer.add(name, null, { directory: true })
    return writer.close()
}

const NFD_NAME = 'OEBPS/Text/\u304b\u3099.xhtml' // が as か + combining mark, as macOS stores it
const FILES = [
    ['mimetype', 'application/epub+zip'],
    ['META-INF/container.xml', 'container'],
    ['OEBPS/Text/Chapter 1.xhtml', 'chapter one'],
    ['OEBPS/Text/Note%202.xhtml', 'note two'],
    [NFD_NAME, 'ga'],
    ['OEBPS/Styles/a.css', 'small a'],
    ['OEBPS/Styles/A.css', 'capital A'],
    ['OEBPS/Text/100%.xhtml', 'percent'],
    ['OEBPS/Text/日本語.xhtml', '本文'],
]

let loader
before(async () => {
    loader = await makeZipLoader(await makeZip(FILES, ['OEBPS/Images/']))
})
after(() => loader.close())

const LOOKUPS = [
    // name, requested path, text (null: not found)
    ['an exact name', 'META-INF/container.xml', 'container'],
    ['another case', 'meta-inf/CONTAINER.XML', 'container'],
    ['percent-encoded, stored plain', 'OEBPS/Text/Chapter%201.xhtml', 'chapter one'],
    ['plain, stored percent-encoded', 'OEBPS/Text/Note 2.xhtml', 'note two'],
    ['the stored percent-encoded name itself', 'OEBPS/Text/Note%202.xhtml', 'note two'],
    ['composed, stored decomposed', 'OEBPS/Text/\u304c.xhtml', 'ga'],
    ['percent-encoded UTF-8', `OEBPS/Text/${encodeURIComponent('日本語')}.xhtml`, '本文'],
    ['an exact match wins over another case (lower)', 'OEBPS/Styles/a.css', 'small a'],
    ['an exact match wins over another case (upper)', 'OEBPS/Styles/A.css', 'capital A'],
    ['a "%" that is no escape', 'OEBPS/Text/100%.xhtml', 'percent'],
    ['a "%" that is no escape, another case', 'oebps/text/100%.XHTML', 'percent'],
    ['a directory is no file', 'OEBPS/Images/', null],
    ['a missing file', 'OEBPS/Text/missing.xhtml', null],
    ['no name', undefined, null],
]

for (const [name, path, text] of LOOKUPS) {
    test(`zip loader finds ${name}`, async () => {
        assert.equal(await loader.loadText(path), text)
        assert.equal(loader.has(path), text != null)
        assert.equal(loader.getSize(path), text == null ? 0 : new TextEncoder().encode(text).length)
        const blob = await loader.loadBlob(path, 'text/plain')
        if (text == null) assert.equal(blob, null)
        else {
            assert.equal(blob.type, 'text/plain')
            assert.equal(await blob.text(), text)
        }
    })
}

test('zip loader lists the entries as stored', () => {
    assert.deepEqual(loader.entries.filter(e => !e.directory).map(e => e.filename), FILES.map(([n]) => n))
})

const MAGIC = [
    // name, bytes, is a zip
    ['a local file header', [0x50, 0x4b, 0x03, 0x04, 0x14], true],
    ['an empty archive', [0x50, 0x4b, 0x05, 0x06], true],
    ['too short', [0x50, 0x4b, 0x03], false],
    ['nothing', [], false],
    ['a PDF', [...'%PDF-1.7'].map(c => c.charCodeAt(0)), false],
]

for (const [name, bytes, expected] of MAGIC) {
    test(`looksLikeZip: ${name}`, () => {
        assert.equal(looksLikeZip(Uint8Array.from(bytes)), expected)
    })
}

test('makeZipLoader refuses what is not a zip archive', async () => {
    await assert.rejects(makeZipLoader(new Uint8Array(0)), NotZipError)
    await assert.rejects(makeZipLoader(new TextEncoder().encode('<html></html>')), NotZipError)
})

test('makeZipLoader reports a cut-off archive as corrupt', async () => {
    const bytes = await makeZip(FILES)
    await assert.rejects(makeZipLoader(bytes.subarray(0, bytes.length - 30)), CorruptZipError)
})

test('an entry with damaged data is reported as corrupt, by name', async () => {
    const bytes = await makeZip([['OEBPS/broken.xhtml', 'text '.repeat(100)]])
    // The first entry's data follows its local header (30 bytes, the name
    // and the extra field).
    const view = new DataView(bytes.buffer, bytes.byteOffset)
    bytes[30 + view.getUint16(26, true) + view.getUint16(28, true)] = 0xff
    const broken = await makeZipLoader(bytes)
    try {
        await assert.rejects(broken.loadText('OEBPS/broken.xhtml'),
            e => e instanceof CorruptZipError && e.message.startsWith('OEBPS/broken.xhtml:'))
    } finally {
        await broken.close()
    }
})
