// SPDX-License-Identifier: MIT
// Animated pictures told from still ones by their bytes, and the still cut
// from each: tiny files of every format built here byte by byte.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { deflateSync, crc32 } from 'node:zlib'
import { animatedRaster, rasterStill, stillImage, svgAnimates } from '../src/book/animated-images.js'

const bytes = (...parts) => Buffer.concat(parts.map(p => typeof p === 'string' ? Buffer.from(p, 'latin1')
    : Array.isArray(p) ? Buffer.from(p) : p))
const u16le = n => Buffer.from([n & 255, n >> 8])
const u24le = n => Buffer.from([n & 255, (n >> 8) & 255, n >> 16])
const u32be = n => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b }
const u32le = n => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b }

// GIF: 2×2 frames of one palette index each, with a global palette, the
// looping extension and a delay before each frame.
const gifFrame = index => bytes([0x21, 0xf9, 4, 0], u16le(10), [0, 0],
    [0x2c], u16le(0), u16le(0), u16le(2), u16le(2), [0, 2],
    // Clear, four pixels, end: 3-bit codes, packed.
    [3, 0x04 | (index << 3) | (4 << 6) & 0xff, 0, 0], [0])
const gif = frames => bytes('GIF89a', u16le(2), u16le(2), [0xf1, 0, 0], Buffer.alloc(12, 0x55),
    [0x21, 0xff, 11], 'NETSCAPE2.0', [3, 1, 0, 0, 0],
    ...Array.from({ length: frames }, (_, i) => gifFrame(i)), [0x3b])

// PNG: chunks with their CRCs; an APNG's frames each a 1×1 grey.
const chunk = (kind, body) => bytes(u32be(body.length), kind, body, u32be(crc32(bytes(kind, body))))
const ihdr = chunk('IHDR', bytes(u32be(1), u32be(1), [8, 0, 0, 0, 0]))
const pixels = grey => deflateSync(Buffer.from([0, grey]))
const fctl = seq => chunk('fcTL', bytes(u32be(seq), u32be(1), u32be(1), u32be(0), u32be(0), [0, 10, 0, 100, 0, 0]))
const png = (...chunks) => bytes('\x89PNG\r\n\x1a\n', ihdr, ...chunks, chunk('IEND', Buffer.alloc(0)))
const actl = frames => chunk('acTL', bytes(u32be(frames), u32be(0)))
// The default image is the first frame.
const apng = png(actl(3), fctl(0), chunk('IDAT', pixels(10)), fctl(1), chunk('fdAT', bytes(u32be(2), pixels(20))),
    fctl(3), chunk('fdAT', bytes(u32be(4), pixels(30))))
// The default image is not part of the animation.
const apngHidden = png(actl(2), chunk('IDAT', pixels(10)), fctl(0), chunk('fdAT', bytes(u32be(1), pixels(20))),
    fctl(2), chunk('fdAT', bytes(u32be(3), pixels(30))))

// WebP: chunks padded to even lengths, in a RIFF of their size.
const riffChunk = (kind, body) => bytes(kind, u32le(body.length), body, body.length & 1 ? [0] : [])
const webp = (...chunks) => {
    const body = bytes('WEBP', ...chunks)
    return bytes('RIFF', u32le(body.length), body)
}
const vp8l = riffChunk('VP8L', Buffer.from([0x2f, 0, 0, 0, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88]))
const vp8x = animated => riffChunk('VP8X', bytes([animated ? 0x02 : 0, 0, 0, 0], u24le(0), u24le(0)))
const anmf = x => riffChunk('ANMF', bytes(u24le(x), u24le(0), u24le(0), u24le(0), u24le(100), [0], vp8l))
const animatedWebp = webp(vp8x(true), riffChunk('ANIM', Buffer.alloc(6)), anmf(0), anmf(1), anmf(2))

const jpeg = bytes([0xff, 0xd8, 0xff, 0xe0], Buffer.alloc(40))

const chunkKinds = b => {
    const kinds = []
    for (let p = 8; p + 12 <= b.length; p += 12 + b.readUInt32BE(p)) kinds.push(b.toString('latin1', p + 4, p + 8))
    return kinds
}

test('pictures of more than one frame are told by their bytes', () => {
    const cases = [
        ['GIF of three frames', gif(3), 'gif'],
        ['GIF of one frame', gif(1), null],
        ['APNG', apng, 'png'],
        ['APNG whose default image is not a frame', apngHidden, 'png'],
        ['APNG of one frame', png(actl(1), fctl(0), chunk('IDAT', pixels(10))), null],
        ['PNG', png(chunk('IDAT', pixels(10))), null],
        ['PNG with acTL after its image data', png(chunk('IDAT', pixels(10)), actl(3)), null],
        ['animated WebP', animatedWebp, 'webp'],
        ['WebP of one ANMF frame', webp(vp8x(true), riffChunk('ANIM', Buffer.alloc(6)), anmf(0)), null],
        ['still WebP', webp(vp8l), null],
        ['JPEG', jpeg, null],
        ['cut short GIF', gif(3).subarray(0, 40), null],
    ]
    for (const [name, file, kind] of cases) assert.equal(animatedRaster(new Uint8Array(file)), kind, name)
})

test('a still is the file cut to its first frame', () => {
    const still = parts => Buffer.concat(parts.map(p => Buffer.from(p)))
    // GIF: the first image, then the trailer.
    const g = still(rasterStill(new Uint8Array(gif(3))))
    assert.deepEqual(g, bytes(gif(1).subarray(0, -1), [0x3b]))
    // APNG: acTL says one frame (its CRC made again); the first frame's
    // chunks stay, the others go.
    for (const [name, file, kept] of [
        ['default image first', apng, ['IHDR', 'acTL', 'fcTL', 'IDAT', 'IEND']],
        ['default image hidden', apngHidden, ['IHDR', 'acTL', 'IDAT', 'fcTL', 'fdAT', 'IEND']],
    ]) {
        const p = still(rasterStill(new Uint8Array(file)))
        assert.deepEqual(chunkKinds(p), kept, name)
        const at = p.indexOf('acTL')
        assert.equal(p.readUInt32BE(at + 4), 1, name)
        assert.equal(p.readUInt32BE(at + 12), crc32(p.subarray(at, at + 12)), name)
        assert.equal(animatedRaster(new Uint8Array(p)), null, name)
    }
    // WebP: one ANMF in a RIFF of the new size.
    const w = still(rasterStill(new Uint8Array(animatedWebp)))
    assert.equal(w.readUInt32LE(4), w.length - 8)
    assert.equal(w.toString('latin1').split('ANMF').length - 1, 1)
    assert.ok(w.includes(anmf(0)))
    assert.equal(rasterStill(new Uint8Array(png(chunk('IDAT', pixels(10))))), null)
})

test('a still picture is read no further than its header and is never copied', async () => {
    // A PNG past the head's length: only its first bytes are read.
    const big = png(chunk('IDAT', Buffer.alloc(200_000, 7)))
    let read = 0
    const blob = new Blob([big], { type: 'image/png' })
    const slice = blob.slice.bind(blob)
    blob.slice = (...a) => { const s = slice(...a); read = Math.max(read, s.size); return s }
    blob.arrayBuffer = () => assert.fail('read whole')
    assert.equal(await stillImage(blob, 'image/png'), null)
    assert.ok(read < big.length)
    for (const [file, type] of [[jpeg, 'image/jpeg'], [gif(1), 'image/gif'], [webp(vp8l), 'image/webp']])
        assert.equal(await stillImage(new Blob([file], { type }), type), null, type)
    const still = await stillImage(new Blob([gif(3)], { type: 'image/gif' }), 'image/gif')
    assert.deepEqual(Buffer.from(await still.arrayBuffer()), bytes(gif(1).subarray(0, -1), [0x3b]))
    assert.equal(still.type, 'image/gif')
})

test('an SVG file animates itself through SMIL or keyframes', () => {
    const cases = [
        ['<svg><rect><animate attributeName="x" to="5" dur="1s"/></rect></svg>', true],
        ['<svg><rect><animateTransform type="rotate"/></rect></svg>', true],
        ['<svg:svg><svg:set attributeName="fill" to="red"/></svg:svg>', true],
        ['<svg><style>@keyframes spin { to { transform: rotate(1turn) } }</style></svg>', true],
        ['<svg><style>@-webkit-keyframes s {}</style></svg>', true],
        ['<svg><rect id="animated" class="settings"/><text>set animate</text></svg>', false],
    ]
    for (const [text, animates] of cases) assert.equal(svgAnimates(text), animates, text)
})
