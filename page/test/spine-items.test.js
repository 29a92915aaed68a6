// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { chooseSpineItem } from '../src/book/spine-items.js'

const XHTML = 'application/xhtml+xml'

// The manifest as foliate-js's resources offer it: items by id.
const manifest = items => {
    const byId = new Map(items.map(i => [i.id, i]))
    return { getItemByID: id => byId.get(id) }
}
const item = (id, mediaType, extra = {}) => ({ id, href: `${id}.file`, mediaType, ...extra })
const ALL_FILES = () => true

const CASES = [
    // name, manifest items, files present (null: all), chosen id (null: none)
    ['XHTML is shown as named', [item('a', XHTML)], null, 'a'],
    ['HTML is shown as named', [item('a', 'text/html')], null, 'a'],
    ['media types compare without case', [item('a', 'Application/XHTML+XML')], null, 'a'],
    ['a foreign type gives way to its fallback',
        [item('a', 'application/x-dtbook+xml', { fallback: 'b' }), item('b', XHTML)], null, 'b'],
    ['the chain is followed to the first usable item',
        [item('a', 'application/pdf', { fallback: 'b' }), item('b', 'audio/mpeg', { fallback: 'c' }),
            item('c', 'image/png')], null, 'c'],
    ['a foreign type without a fallback', [item('a', 'application/pdf')], null, null],
    ['a missing file gives way to its fallback',
        [item('a', XHTML, { fallback: 'b' }), item('b', XHTML)], ['b.file'], 'b'],
    ['a missing file without a fallback', [item('a', XHTML)], [], null],
    ['scripted content gives way to a fallback',
        [item('a', XHTML, { properties: ['scripted'], fallback: 'b' }), item('b', XHTML)], null, 'b'],
    ['scripted content without a fallback is still shown',
        [item('a', XHTML, { properties: ['scripted', 'svg'] })], null, 'a'],
    ['scripted content whose fallback cannot be shown is not chosen',
        [item('a', XHTML, { properties: ['scripted'], fallback: 'b' }), item('b', 'application/pdf')], null, null],
    ['a fallback that names no item', [item('a', 'application/pdf', { fallback: 'nowhere' })], null, null],
    ['a fallback loop ends', [item('a', 'application/pdf', { fallback: 'b' }),
        item('b', 'audio/mpeg', { fallback: 'a' })], null, null],
    ['an item that is its own fallback', [item('a', 'application/pdf', { fallback: 'a' })], null, null],
    ['an item without a media type', [item('a', undefined, { fallback: 'b' }), item('b', XHTML)], null, 'b'],
]

for (const [name, items, files, expected] of CASES) {
    test(`chooseSpineItem: ${name}`, () => {
        const resources = manifest(items)
        const has = files ? path => files.includes(path) : ALL_FILES
        const chosen = chooseSpineItem(items[0], resources, has)
        assert.equal(chosen?.id ?? null, expected)
        if (chosen) assert.equal(chosen, resources.getItemByID(expected), 'the manifest item itself')
    })
}

test('chooseSpineItem shows the image types a frame can show, and no others', () => {
    const shown = ['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/avif', 'image/svg+xml', 'text/html']
    const notShown = ['image/tiff', 'image/bmp', 'text/plain', 'text/css', 'application/xml',
        'application/xhtml+xml; charset=utf-8', 'video/mp4']
    for (const type of shown)
        assert.ok(chooseSpineItem(item('a', type), manifest([]), ALL_FILES), type)
    for (const type of notShown)
        assert.equal(chooseSpineItem(item('a', type), manifest([]), ALL_FILES), null, type)
})
