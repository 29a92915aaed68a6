// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { externalURL } from '../src/ui/external-links.js'

test('only web and mail links leave the book', () => {
    const cases = [
        // href, what opens
        ['https://example.com/a?b=c#d', 'https://example.com/a?b=c#d'],
        ['HTTP://Example.COM', 'http://example.com/'],
        [' http://example.com/a b', 'http://example.com/a%20b'],
        ['mailto:someone@example.com', 'mailto:someone@example.com'],
        ['tel:+81-3-0000-0000', null],
        ['ftp://example.com/file', null],
        ['file:///etc/passwd', null],
        ['javascript:alert(1)', null],
        ['java\tscript:alert(1)', null],
        ['data:text/html,x', null],
        ['blob:https://example.com/1', null],
        ['chapter2.xhtml', null],
        ['', null],
        [null, null],
    ]
    for (const [href, expected] of cases) assert.equal(externalURL(href), expected, JSON.stringify(href))
})
