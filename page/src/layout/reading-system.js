// SPDX-License-Identifier: MIT
// navigator.epubReadingSystem as EPUB 3.3 (Reading Systems, scripting)
// describes it. Book scripts never run in this reader, so the object is only
// informational: it tells anyone inspecting a book document what shows it.

// The program's version, given to the build by CMake (build.mjs); the
// page's own tests run it unbuilt.
/* global __QUIRELLE_VERSION__ */
export const VERSION = typeof __QUIRELLE_VERSION__ === 'string' ? __QUIRELLE_VERSION__ : 'unbuilt'

export const READING_SYSTEM = Object.freeze({
    name: 'Quirelle',
    version: VERSION,
    layoutStyle: 'paginated',
})

// Every feature in EPUB 3.3's list concerns book scripts, which are off by
// design, so none is claimed.
const FEATURES = new Set()

const hasFeature = (feature, _version) => FEATURES.has(String(feature))

export const installReadingSystem = (doc, layoutStyle) => {
    const nav = doc?.defaultView?.navigator
    if (!nav) return
    const value = Object.freeze({
        ...READING_SYSTEM,
        layoutStyle,
        hasFeature,
    })
    try {
        Object.defineProperty(nav, 'epubReadingSystem', {
            value, configurable: true, enumerable: true,
        })
    } catch { /* a frame that refuses it simply goes without */ }
}
