// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { installReadingSystem, READING_SYSTEM } from '../src/layout/reading-system.js'

// Only doc.defaultView.navigator is used.
const frameDoc = (navigator = {}) => ({ defaultView: { navigator } })

test('installReadingSystem describes the reader in the layout given', () => {
    for (const layoutStyle of ['paginated', 'scrolling']) {
        const doc = frameDoc()
        installReadingSystem(doc, layoutStyle)
        const rs = doc.defaultView.navigator.epubReadingSystem
        assert.equal(rs.name, READING_SYSTEM.name)
        assert.equal(rs.version, READING_SYSTEM.version)
        assert.equal(rs.layoutStyle, layoutStyle)
        assert.ok(Object.isFrozen(rs))
    }
})

// Every feature concerns book scripts, which never run here.
test('installReadingSystem claims no feature', () => {
    const doc = frameDoc()
    installReadingSystem(doc, 'paginated')
    const { hasFeature } = doc.defaultView.navigator.epubReadingSystem
    for (const feature of ['dom-manipulation', 'layout-changes', 'touch-events', 'mouse-events',
        'keyboard-events', 'spine-scripting', 'nonsense', undefined])
        assert.equal(hasFeature(feature), false, String(feature))
    assert.equal(hasFeature('dom-manipulation', '1.0'), false)
})

test('installReadingSystem replaces an earlier one on the same document', () => {
    const doc = frameDoc()
    installReadingSystem(doc, 'paginated')
    installReadingSystem(doc, 'scrolling')
    assert.equal(doc.defaultView.navigator.epubReadingSystem.layoutStyle, 'scrolling')
})

test('installReadingSystem does without a navigator that cannot take it', () => {
    for (const doc of [null, {}, { defaultView: null }, frameDoc(null), frameDoc(Object.freeze({}))])
        assert.doesNotThrow(() => installReadingSystem(doc, 'paginated'))
})
