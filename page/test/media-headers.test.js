// SPDX-License-Identifier: MIT
// What images and fonts cost decoded, read from their headers: tiny files
// of every format built here byte by byte, and files whose headers lie.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { deflateSync, crc32 } from 'node:zlib'
import { imageSize, fontSize, svgSize } from '../src/book/media-headers.js'

// ---- building files ---------------------------------------------------------

const bytes = (...parts) => Buffer.concat(parts.map(p => typeof p === 'string' ? Buffer.from(p, 'latin1')
    : Array.isArray(p) ? Buffer.from(p) : p))
const u16be = n => Buffer.from([n >> 8, n & 255])
const u16le = n => Buffer.from([n & 255, n >> 8])
const u32be = n => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b }
const u32le = n => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b }
const i32le = n => { const b = Buffer.alloc(4); b.writeInt32LE(n); return b }

// PNG: a grey image, or only the header of one (IHDR; the data may lie).
const pngChunk = (kind, body) => bytes(u32be(body.length), kind, body, u32be(crc32(bytes(kind, body))))
const png = (width, height, { data = true } = {}) => {
    const ihdr = pngChunk('IHDR', bytes(u32be(width), u32be(height), [8, 0, 0, 0, 0]))
    const rows = data ? Buffer.alloc((width + 1) * height, 0x80).fill(0, 0, 1) : Buffer.alloc(0)
    for (let y = 0; y < height && data; y++) rows[y * (width + 1)] = 0
    return bytes('\x89PNG\r\n\x1a\n', ihdr, pngChunk('IDAT', deflateSync(rows)), pngChunk('IEND', Buffer.alloc(0)))
}

// JPEG: a flat grey baseline image whose Huffman tables each hold one
// one-bit code (DC difference 0, end of block), so every 8×8 block is two
// zero bits. `before` goes between APP0 and the frame.
const segment = (marker, body) => bytes([0xff, marker], u16be(body.length + 2), body)
const jpeg = (width, height, { before = Buffer.alloc(0), frame = 0xc0 } = {}) => {
    const blocks = Math.ceil(width / 8) * Math.ceil(height / 8)
    const scan = Buffer.alloc(Math.ceil(blocks * 2 / 8), 0)
    if (blocks * 2 % 8) scan[scan.length - 1] = 0xff >> (blocks * 2 % 8)
    const oneCode = tableClass => bytes([tableClass << 4], [0, 1, ...Array(14).fill(0)], [0])
    return bytes([0xff, 0xd8],
        segment(0xe0, bytes('JFIF\0', [1, 1, 0, 0, 1, 0, 1, 0, 0])),
        before,
        segment(0xdb, bytes([0], Array(64).fill(1))),
        segment(frame, bytes([8], u16be(height), u16be(width), [1, 1, 0x11, 0])),
        segment(0xc4, oneCode(0)), segment(0xc4, oneCode(1)),
        segment(0xda, bytes([1, 1, 0x00, 0, 63, 0])), scan, [0xff, 0xd9])
}
// An EXIF segment holding a thumbnail, itself a JPEG with a frame of its own.
const exifThumbnail = segment(0xe1, bytes('Exif\0\0', jpeg(160, 120)))

// GIF: a two-colour screen and one frame, at `left`, `top`, of its own size.
const gif = (width, height, frame = { left: 0, top: 0, width: 1, height: 1 }) => bytes(
    'GIF89a', u16le(width), u16le(height), [0x80, 0, 0], [0, 0, 0, 255, 255, 255],
    [0x21, 0xf9, 4, 0, 0, 0, 0, 0],
    [0x21, 0xfe, 3], 'abc', [0],
    [0x2c], u16le(frame.left), u16le(frame.top), u16le(frame.width), u16le(frame.height), [0],
    [2, 2, 0x44, 0x01, 0], [0x3b])

// WebP: the three kinds of first chunk.
const riff = chunk => bytes('RIFF', u32le(4 + chunk.length), 'WEBP', chunk)
const webpLossy = (width, height) => riff(bytes('VP8 ', u32le(10), [0x10, 0x02, 0x00], [0x9d, 0x01, 0x2a],
    u16le(width), u16le(height)))
const webpLossless = (width, height) => riff(bytes('VP8L', u32le(5), [0x2f],
    u32le(((width - 1) & 0x3fff) | (((height - 1) & 0x3fff) << 14))))
const webpExtended = (width, height) => riff(bytes('VP8X', u32le(10), [0, 0, 0, 0],
    u32le(width - 1).subarray(0, 3), u32le(height - 1).subarray(0, 3)))

// AVIF (ISO BMFF): boxes, with each item's extents in its properties.
const box = (type, ...body) => { const b = bytes(...body); return bytes(u32be(8 + b.length), type, b) }
const fullBox = (type, ...body) => box(type, [0, 0, 0, 0], ...body)
const ispe = (width, height) => fullBox('ispe', u32be(width), u32be(height))
const avif = (extents, { mdatFirst = false, brand = 'avif' } = {}) => {
    const ftyp = box('ftyp', brand, u32be(0), 'mif1', 'miaf')
    const meta = fullBox('meta', fullBox('hdlr', u32be(0), 'pict', Buffer.alloc(13)),
        box('iprp', box('ipco', ...extents.map(([w, h]) => ispe(w, h)))))
    const mdat = box('mdat', Buffer.alloc(4096))
    return mdatFirst ? bytes(ftyp, mdat, meta) : bytes(ftyp, meta, mdat)
}

// BMP: 24-bit rows padded to four bytes; top-down when the height is negative.
const bmp = (width, height, { core = false } = {}) => {
    const stride = Math.ceil(width * 3 / 4) * 4
    const pixels = Buffer.alloc(stride * Math.abs(height), 0x7f)
    const info = core ? bytes(u32le(12), u16le(width), u16le(height), u16le(1), u16le(24))
        : bytes(u32le(40), i32le(width), i32le(height), u16le(1), u16le(24), Buffer.alloc(24))
    return bytes('BM', u32le(14 + info.length + pixels.length), u32le(0), u32le(14 + info.length), info, pixels)
}

// ICO: a directory of images, each a PNG or a BMP without its file header
// (and twice the height, for the mask).
const ico = images => {
    let at = 6 + 16 * images.length
    const entries = []
    for (const { w, h, data } of images) {
        entries.push(bytes([w & 255, h & 255, 0, 0], u16le(1), u16le(32), u32le(data.length), u32le(at)))
        at += data.length
    }
    return bytes(u16le(0), u16le(1), u16le(images.length), ...entries, ...images.map(i => i.data))
}
const dib = (width, height) => bmp(width, height * 2).subarray(14)

const IMAGES = [
    // name, file, {format, width, height} (or null: no image)
    ['a PNG', png(3, 2), { format: 'png', width: 3, height: 2 }],
    ['a PNG whose IHDR claims 20000 × 20000 over a few bytes of data', png(20000, 20000, { data: false }),
        { format: 'png', width: 20000, height: 20000 }],
    ['a JPEG', jpeg(24, 16), { format: 'jpeg', width: 24, height: 16 }],
    ['a JPEG with an EXIF thumbnail before its frame', jpeg(24, 16, { before: exifThumbnail }),
        { format: 'jpeg', width: 24, height: 16 }],
    ['a JPEG with fill bytes before a marker', jpeg(8, 8, { before: Buffer.from([0xff, 0xff, 0xff]) }),
        { format: 'jpeg', width: 8, height: 8 }],
    ['a progressive JPEG claiming 65535 × 65535', jpeg(65535, 65535, { frame: 0xc2 }),
        { format: 'jpeg', width: 65535, height: 65535 }],
    ['a GIF', gif(5, 4), { format: 'gif', width: 5, height: 4 }],
    ['a GIF whose first frame overflows the screen', gif(5, 4, { left: 10, top: 20, width: 30000, height: 30000 }),
        { format: 'gif', width: 30010, height: 30020 }],
    ['a lossy WebP', webpLossy(640, 480), { format: 'webp', width: 640, height: 480 }],
    ['a lossless WebP', webpLossless(16383, 2), { format: 'webp', width: 16383, height: 2 }],
    ['an extended WebP canvas', webpExtended(16777216, 16777216), { format: 'webp', width: 16777216, height: 16777216 }],
    ['an AVIF', avif([[320, 200]]), { format: 'avif', width: 320, height: 200 }],
    ['an AVIF grid and its tiles', avif([[512, 512], [30000, 200], [512, 512], [100, 40000]]),
        { format: 'avif', width: 30000, height: 40000 }],
    ['an AVIF image sequence brand', avif([[10, 10]], { brand: 'avis' }), { format: 'avif', width: 10, height: 10 }],
    ['a BMP', bmp(3, 2), { format: 'bmp', width: 3, height: 2 }],
    ['a top-down BMP', bmp(3, -2), { format: 'bmp', width: 3, height: 2 }],
    ['an OS/2 BMP', bmp(7, 5, { core: true }), { format: 'bmp', width: 7, height: 5 }],
    ['an icon of two bitmaps', ico([{ w: 16, h: 16, data: dib(16, 16) }, { w: 32, h: 32, data: dib(32, 32) }]),
        { format: 'ico', width: 32, height: 32 }],
    ['an icon whose PNG is larger than its directory says',
        ico([{ w: 16, h: 16, data: png(20000, 20000, { data: false }) }]), { format: 'ico', width: 20000, height: 20000 }],
    ['an icon of 256 × 256 (written as 0)', ico([{ w: 256, h: 256, data: png(256, 256) }]),
        { format: 'ico', width: 256, height: 256 }],
    ['another ISO BMFF file (HEIC)', avif([[10, 10]], { brand: 'heic' }), null],
    ['text', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>'), null],
    ['a font', Buffer.from('wOFF\0\x01\0\0'), null],
]

for (const [name, file, expected] of IMAGES) {
    test(`imageSize: ${name}`, () => {
        const measured = imageSize(new Uint8Array(file))
        if (expected === null) return assert.equal(measured, null)
        assert.deepEqual({ ...measured }, expected)
    })
}

// Cut short, every format asks for more of the file rather than guessing.
for (const [name, file] of IMAGES.filter(([, , e]) => e)) {
    test(`imageSize asks for more of ${name} cut before its size`, () => {
        const cut = new Uint8Array(file).subarray(0, name.includes('EXIF') ? 300 : 14)
        const measured = imageSize(cut)
        if (measured && !measured.more) assert.fail(`answered ${JSON.stringify(measured)} from ${cut.length} bytes`)
    })
}

test('an AVIF whose metadata follows its media data is read once the file is whole', () => {
    const file = new Uint8Array(avif([[8000, 8000]], { mdatFirst: true }))
    assert.equal(imageSize(file.subarray(0, 1024)).more, true)
    assert.deepEqual({ ...imageSize(file) }, { format: 'avif', width: 8000, height: 8000 })
})

// ---- fonts ---------------------------------------------------------------

// A font's tables: tag and contents.
const TABLES = [['cmap', 'c'.repeat(40)], ['glyf', 'g'.repeat(300)], ['head', 'h'.repeat(54)]]
const pad4 = b => bytes(b, Buffer.alloc((4 - b.length % 4) % 4))

const sfnt = (flavor = [0, 1, 0, 0]) => {
    let at = 12 + 16 * TABLES.length
    const dir = []
    const data = []
    for (const [tag, text] of TABLES) {
        dir.push(bytes(tag, u32be(0), u32be(at), u32be(text.length)))
        data.push(pad4(Buffer.from(text)))
        at += data.at(-1).length
    }
    return bytes(flavor, u16be(TABLES.length), u16be(32), u16be(1), u16be(0), ...dir, ...data)
}

// WOFF 1: each table compressed with zlib; `lie` overrides the header's
// totalSfntSize and each table's origLength.
const woff = ({ total, original, compressed } = {}) => {
    const tables = TABLES.map(([tag, text]) => ({ tag, text: Buffer.from(text), z: deflateSync(Buffer.from(text)) }))
    let at = 44 + 20 * tables.length
    const dir = []
    for (const t of tables) {
        dir.push(bytes(t.tag, u32be(at), u32be(compressed ?? t.z.length), u32be(original ?? t.text.length), u32be(0)))
        at += pad4(t.z).length
    }
    const sfntSize = 12 + 16 * tables.length + tables.reduce((n, t) => n + pad4(t.text).length, 0)
    return bytes('wOFF', [0, 1, 0, 0], u32be(at), u16be(tables.length), u16be(0), u32be(total ?? sfntSize),
        u16be(1), u16be(0), Buffer.alloc(20), ...dir, ...tables.map(t => pad4(t.z)))
}

// WOFF 2: the table directory (known tags by index, lengths in
// UIntBase128); the Brotli stream itself is not needed to measure it.
const base128 = n => {
    const out = [n & 0x7f]
    for (n = Math.floor(n / 128); n; n = Math.floor(n / 128)) out.unshift(0x80 | (n & 0x7f))
    return Buffer.from(out)
}
const woff2 = ({ total = 12 + 16 * 3 + 40 + 300 + 56, entries = [[0, 40], [10, 300, 120], [1, 54]] } = {}) => bytes(
    'wOF2', [0, 1, 0, 0], u32be(0), u16be(entries.length), u16be(0), u32be(total), u32be(0), u16be(1), u16be(0),
    Buffer.alloc(20),
    // [known tag index, origLength, transformLength (glyf and loca by default)]
    ...entries.map(([index, original, transformed]) => bytes([index], base128(original),
        transformed != null ? base128(transformed) : [])))

const GiB = 2 ** 30
const FONTS = [
    // name, file, expected {format, decoded, broken?} (null: no font)
    ['a TrueType font', sfnt(), { format: 'ttf', decoded: sfnt().length }],
    ['an OpenType font', sfnt('OTTO'), { format: 'otf', decoded: sfnt().length }],
    ['a WOFF font', woff(), { format: 'woff', decoded: 12 + 16 * 3 + 40 + 300 + 56 }],
    ['a WOFF whose header claims 3 GiB', woff({ total: 3 * GiB }), { format: 'woff', decoded: 3 * GiB }],
    ['a WOFF whose tables each claim 1 GiB', woff({ original: GiB }), { format: 'woff', decoded: 12 + 16 * 3 + 3 * GiB }],
    ['a WOFF whose table shrinks as it inflates', woff({ original: 10 }), { format: 'woff', decoded: 0, broken: true }],
    ['a WOFF whose table runs past the file', woff({ compressed: 1e6, original: 2e6 }),
        { format: 'woff', decoded: 0, broken: true }],
    ['a WOFF 2 font', woff2(), { format: 'woff2', decoded: 12 + 16 * 3 + 40 + 300 + 56 + 40 + 120 + 54 }],
    ['a WOFF 2 whose header claims 2 GiB', woff2({ total: 2 * GiB }), { format: 'woff2', decoded: 2 * GiB + 214 }],
    ['a WOFF 2 whose glyf claims 4 GiB less one', woff2({ total: 0, entries: [[10, 2 ** 32 - 1, 10]] }),
        { format: 'woff2', decoded: 12 + 16 + 2 ** 32 + 10 }],
    ['a WOFF 2 with an overlong length', woff2({ entries: [[0, 0], [1, 1]] }).fill(0x80, 48 + 1, 48 + 2),
        { format: 'woff2', decoded: 0, broken: true }],
    ['a PNG', png(1, 1), null],
    ['three bytes', Buffer.from('OTT'), null],
]

for (const [name, file, expected] of FONTS) {
    test(`fontSize: ${name}`, () => {
        const measured = fontSize(new Uint8Array(file))
        if (expected === null) return assert.equal(measured, null)
        assert.deepEqual({ ...measured }, expected)
    })
}

test('fontSize asks for more of a WOFF whose directory is cut short', () => {
    for (const file of [woff(), woff2()]) assert.equal(fontSize(new Uint8Array(file).subarray(0, 50), file.length).more, true)
})

// ---- SVG -------------------------------------------------------------------

const SVGS = [
    // name, text, {width, height} (null: no root)
    ['pixels', '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200"/>', { width: 300, height: 200 }],
    ['units', '<svg width="2in" height="3cm" xmlns="http://www.w3.org/2000/svg"/>', { width: 192, height: 114 }],
    ['points and picas', "<svg width='72pt' height='1pc'/>", { width: 96, height: 16 }],
    ['a huge size in user units', '<svg width="20000" height="20000"/>', { width: 20000, height: 20000 }],
    ['one side from the other and the view box', '<svg width="1000" viewBox="0 0 10 30"/>', { width: 1000, height: 3000 }],
    ['percentages (no size of its own)', '<svg width="100%" height="100%" viewBox="0 0 1 1"/>', { width: 300, height: 150 }],
    ['no size at all', '<svg/>', { width: 300, height: 150 }],
    ['past a prolog', '\ufeff<?xml version="1.0"?>\n<!-- <svg width="9"> -->\n<!DOCTYPE svg [<!ENTITY w "1">]>\n'
        + '<svg:svg xmlns:svg="http://www.w3.org/2000/svg" width="40" height="30"/>', { width: 40, height: 30 }],
    ['an entity for a size', '<svg width="&w;" height="10"/>', { width: 0, height: 0, unreadable: true }],
    ['an unknown unit', '<svg width="10furlongs" height="10"/>', { width: 0, height: 0, unreadable: true }],
    ['only a prolog', '<?xml version="1.0"?><!-- nothing -->', null],
]

for (const [name, text, expected] of SVGS) {
    test(`svgSize: ${name}`, () => assert.deepEqual(svgSize(text), expected))
}
