// SPDX-License-Identifier: MIT
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ZipWriter, Uint8ArrayWriter, TextReader } from '@zip.js/zip.js/lib/zip-core-native.js'
import { deflateRawSync, crc32 } from 'node:zlib'
import {
    makeZipLoader, looksLikeZip, isSafeName, BUDGET, NotZipError, CorruptZipError, InflateLimitError,
} from '../src/book/zip-loader.js'
import { XmlEntityError } from '../src/book/book-errors.js'
import { inflateText, InflatedPastLimit, SLICE } from '../src/book/inflate.js'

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

// ---- hostile archives ----------------------------------------------------

// An archive written byte by byte, so that it can say what no zip writer
// would: sizes that lie, names that climb out of the book.
const rawZip = entries => {
    const encoder = new TextEncoder()
    const locals = []
    const centrals = []
    let offset = 0
    for (const e of entries) {
        const name = encoder.encode(e.name)
        const data = typeof e.data === 'string' ? encoder.encode(e.data) : e.data
        const method = e.stored ? 0 : 8
        const body = method ? deflateRawSync(data) : data
        const size = e.size ?? data.length
        const crc = crc32(data)
        const local = Buffer.alloc(30)
        local.writeUInt32LE(0x04034b50, 0)
        local.writeUInt16LE(20, 4)
        local.writeUInt16LE(0x800, 6)
        local.writeUInt16LE(method, 8)
        local.writeUInt32LE(crc, 14)
        local.writeUInt32LE(body.length, 18)
        local.writeUInt32LE(e.localSize ?? size, 22)
        local.writeUInt16LE(name.length, 26)
        // Flags in both headers; then what the local header alone says.
        if (e.flags != null) local.writeUInt16LE(0x800 | e.flags, 6)
        for (const [at, bits, value] of e.local ?? []) local[`writeUInt${bits}LE`](value, at)
        const central = Buffer.alloc(46)
        central.writeUInt32LE(0x02014b50, 0)
        central.writeUInt16LE(20, 4)
        central.writeUInt16LE(20, 6)
        central.writeUInt16LE(0x800 | (e.flags ?? 0), 8)
        central.writeUInt16LE(method, 10)
        central.writeUInt32LE(crc, 16)
        central.writeUInt32LE(e.compressedSize ?? body.length, 20)
        central.writeUInt32LE(size, 24)
        central.writeUInt16LE(name.length, 28)
        central.writeUInt32LE(offset, 42)
        locals.push(local, name, body)
        centrals.push(central, name)
        offset += 30 + name.length + body.length
    }
    const directory = Buffer.concat(centrals)
    const end = Buffer.alloc(22)
    end.writeUInt32LE(0x06054b50, 0)
    end.writeUInt16LE(entries.length, 8)
    end.writeUInt16LE(entries.length, 10)
    end.writeUInt32LE(directory.length, 12)
    end.writeUInt32LE(offset, 16)
    return new Uint8Array(Buffer.concat([...locals, directory, end]))
}

const MiB = 1 << 20
const zeros = n => new Uint8Array(n)
// Text that compresses about as well as a book's (a few times), not a
// thousandfold as zeros do.
const prose = n => {
    const words = ['river', 'lantern', 'quietly', 'morning', 'the', 'of', 'paper', 'window', 'snow', 'and']
    let seed = 7
    const out = []
    let length = 0
    while (length < n) {
        seed = (seed * 1103515245 + 12345) % 2147483648
        const w = words[seed % words.length] + (seed % 13 ? ' ' : '.\n')
        out.push(w)
        length += w.length
    }
    return out.join('').slice(0, n)
}

const withLoader = async (entries, options, use) => {
    const loader = await makeZipLoader(rawZip(entries), options)
    try {
        return await use(loader)
    } finally {
        await loader.close()
    }
}

const BUDGETS = [
    // name, entries, budget changes, path read, how (text/blob), refused
    ['zeros inflating a thousandfold past the 1 MB floor', [{ name: 'bomb.xhtml', data: zeros(4 * MiB) }],
        {}, 'bomb.xhtml', 'blob', true],
    ['the same, read as text', [{ name: 'bomb.xhtml', data: zeros(4 * MiB) }],
        {}, 'bomb.xhtml', 'text', true],
    ['zeros up to the floor', [{ name: 'pad.bin', data: zeros(MiB) }], {}, 'pad.bin', 'blob', false],
    ['prose of several MB at its own ratio', [{ name: 'long.xhtml', data: prose(3 * MiB) }],
        {}, 'long.xhtml', 'text', false],
    ['a stored entry, however large the growth allowed', [{ name: 'video.mp4', data: prose(MiB), stored: true }],
        { entryGrowth: 1024, bookGrowth: 1024 }, 'video.mp4', 'blob', false],
    ['a deflated entry past the growth allowed', [{ name: 'video.mp4', data: prose(MiB) }],
        { entryGrowth: 64 * 1024 }, 'video.mp4', 'blob', true],
    ['text past the cap for text', [{ name: 'long.xhtml', data: prose(256 * 1024) }],
        { text: 128 * 1024 }, 'long.xhtml', 'text', true],
    ['the same as bytes, which are no DOM', [{ name: 'long.xhtml', data: prose(256 * 1024) }],
        { text: 128 * 1024 }, 'long.xhtml', 'blob', false],
]

for (const [name, entries, changes, path, how, refused] of BUDGETS) {
    test(`inflation budget: ${name}`, () => withLoader(entries, { budget: { ...BUDGET, ...changes } }, async loader => {
        const load = () => how === 'text' ? loader.loadText(path) : loader.loadBlob(path)
        if (!refused) {
            const data = await load()
            assert.equal(how === 'text' ? data.length : data.size, entries[0].data.length)
            assert.equal(loader.refused, null)
            return
        }
        await assert.rejects(load(), e => e instanceof InflateLimitError && e.code === 'inflate-limit'
            && e.message.startsWith(`${path}: `))
        assert.equal(loader.refused?.code, 'inflate-limit')
        // Asked again, the entry is refused at once, with the same error.
        await assert.rejects(load(), e => e === loader.refused)
    }))
}

test('an entry is refused while it inflates, not once it has: the size it declares is never waited for', async () => {
    // Declares nearly 4 GB; inflates to 64 MB; the budget is 1 MB. zip.js
    // itself would only object at the end, to the size.
    const entries = [{ name: 'bomb.xhtml', data: zeros(64 * MiB), size: 0xfffffff0 }]
    await withLoader(entries, {}, async loader => {
        await assert.rejects(loader.loadBlob('bomb.xhtml'), InflateLimitError)
        await assert.rejects(loader.loadText('bomb.xhtml'), InflateLimitError)
    })
})

test('the book has a budget of its own, and an entry read again counts once', async () => {
    // Each entry stays within its 1 MB floor; together they pass the book's.
    const entries = ['a', 'b', 'c'].map(n => ({ name: `${n}.bin`, data: zeros(MiB - 1) }))
    await withLoader(entries, { budget: { ...BUDGET, bookFloor: 2.5 * MiB } }, async loader => {
        for (let i = 0; i < 3; i++) assert.equal((await loader.loadBlob('a.bin')).size, MiB - 1)
        assert.equal((await loader.loadBlob('b.bin')).size, MiB - 1)
        await assert.rejects(loader.loadBlob('c.bin'),
            e => e instanceof InflateLimitError && /^c\.bin: 本全体/.test(e.message))
        // What was read before is still there.
        assert.equal((await loader.loadBlob('a.bin')).size, MiB - 1)
    })
})

const text = prose(4000)
const LIES = [
    // name, entry changes
    ['declares less than it holds', { size: 100 }],
    ['declares more than it holds', { size: 40000 }],
    ['declares nearly 4 GB', { size: 0xfffffff0 }],
    ['local header and directory disagree', { localSize: 10 }],
    ['stored, declaring less', { stored: true, size: 100 }],
]

for (const [name, changes] of LIES) {
    test(`an entry whose size lies is corrupt: ${name}`, () =>
        withLoader([{ name: 'ch.xhtml', data: text, ...changes }], {}, async loader => {
            for (const load of [() => loader.loadText('ch.xhtml'), () => loader.loadBlob('ch.xhtml')])
                await assert.rejects(load(), e => e instanceof CorruptZipError && e.code === 'corrupt'
                    && e.message.startsWith('ch.xhtml: '))
            assert.ok(loader.failure instanceof CorruptZipError)
            assert.equal(loader.refused, null)
        }))
}

const UNSAFE = [
    // stored name, names it must not be found by
    ['../x.xhtml', ['../x.xhtml', 'x.xhtml']],
    ['/OEBPS/ch.xhtml', ['/OEBPS/ch.xhtml']],
    ['OEBPS/ch.xhtml\u0000.png', ['OEBPS/ch.xhtml\u0000.png', 'OEBPS/ch.xhtml%00.png']],
    ['..\\..\\x.xhtml', ['..\\..\\x.xhtml', '../../x.xhtml']],
    ['OEBPS\\..\\..\\x.xhtml', ['OEBPS\\..\\..\\x.xhtml']],
    ['C:/x.xhtml', ['C:/x.xhtml', 'c:/x.xhtml']],
    ['OEBPS/./ch.xhtml', ['OEBPS/./ch.xhtml']],
    ['OEBPS//ch.xhtml', ['OEBPS//ch.xhtml']],
    ['OEBPS/%2e%2e/%2e%2e/x.xhtml', ['OEBPS/%2e%2e/%2e%2e/x.xhtml', 'OEBPS/../../x.xhtml']],
]

for (const [unsafe, lookups] of UNSAFE) {
    test(`an entry named ${JSON.stringify(unsafe)} is left out, the rest of the book read`, async () => {
        // The unsafe entry comes first, where it could stand in for the real one.
        const entries = [{ name: unsafe, data: 'EVIL' }, { name: 'OEBPS/ch.xhtml', data: 'real' }]
        await withLoader(entries, {}, async loader => {
            assert.deepEqual(loader.unsafe, [unsafe])
            assert.equal(await loader.loadText('OEBPS/ch.xhtml'), 'real')
            for (const name of lookups) {
                const found = await loader.loadText(name)
                assert.ok(found === null || found === 'real', name)
                assert.notEqual(await loader.loadBlob(name).then(b => b?.text()), 'EVIL', name)
            }
        })
    })
}

test('isSafeName keeps the names of real books', () => {
    for (const name of ['mimetype', 'META-INF/container.xml', 'OEBPS/Text/Chapter 1.xhtml',
        'OEBPS/Text/100%.xhtml', 'item/xhtml/p-001.xhtml', '本文/第一章.xhtml', 'OEBPS/..hidden', 'a...b'])
        assert.ok(isSafeName(name), name)
})

const MARKUP_BLOBS = [
    // name, data, refused
    ['an SVG image with an entity bomb', '<?xml version="1.0"?>\n<!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa">'
        + '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">'
        + '<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">'
        + '<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">]>'
        + '<svg xmlns="http://www.w3.org/2000/svg"><text>&g;</text></svg>', true],
    ['the same behind a byte order mark and spaces', '\ufeff \n<!DOCTYPE svg [<!ENTITY a "&a;">]><svg/>', true],
    ['an SVG image with a namespace entity', '<?xml version="1.0"?>\n<!DOCTYPE svg [<!ENTITY ns "http://www.w3.org/2000/svg">]>'
        + '<svg xmlns="&ns;"/>', false],
    ['an image that is no markup', 'GIF89a <!DOCTYPE x [<!ENTITY a "&a;">]>', false],
]

for (const [name, data, refused] of MARKUP_BLOBS) {
    test(`markup read as a blob is guarded too: ${name}`, () =>
        withLoader([{ name: 'img.svg', data }], {}, async loader => {
            if (refused) {
                await assert.rejects(loader.loadBlob('img.svg', 'image/svg+xml'), XmlEntityError)
                assert.equal(loader.refused?.code, 'xml-entities')
            } else assert.equal(await (await loader.loadBlob('img.svg')).text(), data)
        }))
}

test('text with an entity bomb is refused by name, and only that entry', () =>
    withLoader([
        { name: 'OEBPS/bomb.xhtml', data: '<!DOCTYPE html [<!ENTITY a "&b;"><!ENTITY b "&a;">]><html>&a;</html>' },
        { name: 'OEBPS/ch.xhtml', data: '<!DOCTYPE html><html>fine</html>' },
    ], {}, async loader => {
        await assert.rejects(loader.loadText('OEBPS/bomb.xhtml'),
            e => e instanceof XmlEntityError && e.message.startsWith('OEBPS/bomb.xhtml: '))
        assert.equal(await loader.loadText('OEBPS/ch.xhtml'), '<!DOCTYPE html><html>fine</html>')
        assert.match(loader.refused.message, /^OEBPS\/bomb\.xhtml/)
    }))

// ---- text inflated elsewhere (the search worker) -------------------------

// What the search worker runs, here on this thread; `calls` counts the
// entries it was given.
const elsewhere = () => {
    const inflate = async (parts, limit) => {
        inflate.calls++
        return inflateText(parts, limit)
    }
    inflate.calls = 0
    return inflate
}

const japanese = n => '吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。'.repeat(n)

const ELSEWHERE = [
    // name, entries, budget changes, path, what comes back (text, or an
    // error class), whether the entry went to the inflater elsewhere
    ['prose, as loadText reads it', [{ name: 'ch.xhtml', data: prose(300 * 1024) }], {}, 'ch.xhtml', 'same', true],
    ['UTF-8 whose characters straddle the slices', [{ name: 'ja.xhtml', data: japanese(2000) }], {}, 'ja.xhtml', 'same', true],
    ['a bomb past the 1 MB floor', [{ name: 'bomb.xhtml', data: zeros(4 * MiB) }], {}, 'bomb.xhtml', InflateLimitError, true],
    ['text past the cap for text', [{ name: 'long.xhtml', data: prose(256 * 1024) }], { text: 128 * 1024 },
        'long.xhtml', InflateLimitError, true],
    ['an entry declaring less than it holds', [{ name: 'ch.xhtml', data: prose(4000), size: 100 }], {}, 'ch.xhtml',
        CorruptZipError, true],
    ['an entry declaring more than it holds', [{ name: 'ch.xhtml', data: prose(4000), size: 40000 }], {}, 'ch.xhtml',
        CorruptZipError, true],
    ['local header and directory disagree', [{ name: 'ch.xhtml', data: prose(4000), localSize: 10 }], {}, 'ch.xhtml',
        CorruptZipError, false],
    ['a stored entry is read here', [{ name: 'ch.xhtml', data: prose(4000), stored: true }], {}, 'ch.xhtml', 'same', false],
    ['an entity bomb, guarded here', [{ name: 'e.xhtml', data: '<!DOCTYPE html [<!ENTITY a "&b;"><!ENTITY b "&a;">]><html>&a;</html>' }],
        {}, 'e.xhtml', XmlEntityError, true],
    ['a book with less left than the entry may take is read here', [{ name: 'ch.xhtml', data: prose(300 * 1024) }],
        { bookFloor: 512 * 1024, ratio: 1 }, 'ch.xhtml', 'same', false],
]

for (const [name, entries, changes, path, expected, given] of ELSEWHERE) {
    test(`loadTextWith: ${name}`, () => withLoader(entries, { budget: { ...BUDGET, ...changes } }, async loader => {
        const inflate = elsewhere()
        if (expected === 'same') {
            const text = await loader.loadTextWith(path, inflate)
            assert.equal(text, typeof entries[0].data === 'string' ? entries[0].data : null)
            assert.equal(loader.refused, null)
            assert.equal(loader.failure, null)
        } else {
            await assert.rejects(loader.loadTextWith(path, inflate),
                e => e instanceof expected && e.message.startsWith(`${path}: `))
            if (expected === CorruptZipError) assert.ok(loader.failure instanceof CorruptZipError)
            else {
                assert.ok(loader.refused instanceof expected)
                // Refused once, refused at once after, by either way of reading.
                const calls = inflate.calls
                await assert.rejects(loader.loadTextWith(path, inflate), e => e === loader.refused)
                await assert.rejects(loader.loadText(path), e => e === loader.refused)
                assert.equal(inflate.calls, calls)
            }
        }
        assert.equal(inflate.calls > 0, given)
    }))
}

test('loadTextWith: what is inflated elsewhere counts towards the book, once per entry', async () => {
    // Three texts of 1 MB less a little, a book of 2.5 MB: the third is one
    // too many (prose compresses a few times: ratio 1 keeps to the floors).
    const entries = ['a', 'b', 'c'].map(n => ({ name: `${n}.xhtml`, data: prose(MiB - 1) }))
    await withLoader(entries, { budget: { ...BUDGET, ratio: 1, bookFloor: 2.5 * MiB } }, async loader => {
        const inflate = elsewhere()
        for (let i = 0; i < 3; i++) assert.equal((await loader.loadTextWith('a.xhtml', inflate)).length, MiB - 1)
        assert.equal((await loader.loadTextWith('b.xhtml', inflate)).length, MiB - 1)
        await assert.rejects(loader.loadTextWith('c.xhtml', inflate),
            e => e instanceof InflateLimitError && /^c\.xhtml: 本全体/.test(e.message))
        assert.equal((await loader.loadText('a.xhtml')).length, MiB - 1)
    })
})

test('loadTextWith: the book\'s budget holds while several entries inflate elsewhere at once', async () => {
    // Each may take 1 MB; the book has 2.5 MB. Whatever finishes first,
    // what was let through stays within the book's budget.
    const entries = ['a', 'b', 'c', 'd'].map(n => ({ name: `${n}.xhtml`, data: prose(MiB - 1) }))
    await withLoader(entries, { budget: { ...BUDGET, ratio: 1, bookFloor: 2.5 * MiB } }, async loader => {
        const inflate = elsewhere()
        const results = await Promise.allSettled(entries.map(e => loader.loadTextWith(e.name, inflate)))
        // Which are read depends on which finish first (entries read at the
        // same time may each take the last of the budget): never three.
        const read = results.filter(r => r.status === 'fulfilled')
        assert.ok(read.length <= 2, `${read.length} read`)
        // Never more given away at once than the book has left: the rest
        // were read here, where every piece is counted as it comes.
        assert.equal(inflate.calls, 2)
        for (const r of results.filter(r => r.status === 'rejected')) assert.ok(r.reason instanceof InflateLimitError)
    })
})

test('loadTextWith: an inflater given up on is no damage to the book', () =>
    withLoader([{ name: 'ch.xhtml', data: prose(4000) }], {}, async loader => {
        const gone = async () => { throw new DOMException('closed', 'AbortError') }
        await assert.rejects(loader.loadTextWith('ch.xhtml', gone), e => e.name === 'AbortError')
        assert.equal(loader.failure, null)
        assert.equal(loader.refused, null)
        assert.equal(await loader.loadTextWith('ch.xhtml', elsewhere()), prose(4000))
    }))

test('inflateText stops soon after its limit, whatever the entry declares', async () => {
    // 64 MB of zeros in 64 KB: without the slices it would all come at once.
    const parts = [new Uint8Array(deflateRawSync(zeros(64 * MiB)))]
    await assert.rejects(inflateText(parts, MiB), e => e instanceof InflatedPastLimit
        && e.size > MiB && e.size <= MiB + SLICE * 1100)
    const { text, size } = await inflateText([new Uint8Array(deflateRawSync(new TextEncoder().encode(japanese(50))))], MiB)
    assert.equal(text, japanese(50))
    assert.equal(size, new TextEncoder().encode(japanese(50)).length)
})

const HEADERS = [
    // name, entry changes, read (true) or corrupt (false)
    ['a plain local header', {}, true],
    ['a data descriptor: the local header gives no sizes', { flags: 0x8, local: [[14, 32, 0], [18, 32, 0], [22, 32, 0]] }, true],
    ['no local header where the directory points', { local: [[0, 32, 0x04034b51]] }, false],
    ['another method in the local header', { local: [[8, 16, 0]] }, false],
    ['a data descriptor in the local header alone', { local: [[6, 16, 0x808]] }, false],
    ['another CRC in the local header', { local: [[14, 32, 1234]] }, false],
    ['another compressed size in the local header', { local: [[18, 32, 10]] }, false],
    ['data said to run past the end of the archive', { compressedSize: 1 << 20 }, false],
]

for (const [name, changes, read] of HEADERS) {
    test(`an entry's local header is checked before it inflates: ${name}`, () =>
        // A first entry, so that the archive still starts as a zip archive.
        withLoader([{ name: 'mimetype', data: 'application/epub+zip', stored: true },
            { name: 'ch.xhtml', data: text, ...changes }], {}, async loader => {
            const loads = [() => loader.loadText('ch.xhtml'), async () => (await loader.loadBlob('ch.xhtml')).text(),
                () => loader.loadTextWith('ch.xhtml', elsewhere())]
            for (const load of loads) {
                if (read) assert.equal(await load(), text)
                else await assert.rejects(load(), e => e instanceof CorruptZipError && e.message.startsWith('ch.xhtml: '))
            }
        }))
}

test('inflateText lets the loop turn as it goes, where asked, and the text comes out whole', async () => {
    const data = prose(4 * MiB)
    let pauses = 0
    const pause = () => new Promise(resolve => { pauses++; setImmediate(resolve) })
    const { text } = await inflateText([new Uint8Array(deflateRawSync(new TextEncoder().encode(data)))], 8 * MiB,
        { pause, every: MiB })
    assert.equal(text, data)
    assert.ok(pauses >= 3, `${pauses} pauses`)
})
