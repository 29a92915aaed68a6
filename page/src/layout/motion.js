// SPDX-License-Identifier: MIT
// What moves by itself in a book's documents, held to a few seconds of
// running, or to none when the reader asks for little motion. A book may
// animate thousands of elements for ever; each asks the engine for a new
// frame every frame, and nothing the reader sees says why the machine is
// busy. So whatever the setting, the machine goes quiet a few seconds after
// a document is shown.
//
// - CSS animations and transitions (Web Animations): each may run for
//   MOTION_LIMIT of its active time, counted from the end of its delay, and
//   is then ended: a finite one is finished, so it shows the state it was
//   made to end in (its last keyframe where it fills forwards, else the
//   element's own style); an endless one is given a count of iterations
//   that ends it at exactly that time, holding its frame there (not "where
//   it happens to be", so that the same document always ends the same way
//   and a setting changed mid-book matches a fresh open). Paused instead,
//   an animation the engine runs off the main thread (transform, filter)
//   went on costing as much as before in this engine until something else
//   made the page draw again; one that ends by its own timing stops there.
//   Those that begin later (hover, focus, a new section) are caught by the
//   engine's animation events and by the reader's own events that can start
//   them.
// - SVG animation (SMIL): each outermost <svg>'s clock is paused at
//   MOTION_LIMIT.
// - <marquee> stops, and muted autoplaying video (the only video the markup
//   cleaner lets start by itself) pauses, MOTION_LIMIT after the document
//   was laid out; video the reader starts is the reader's.
//
// - Animated images (GIF, APNG, animated WebP, SVG files that animate),
//   which no script reaches into: whatever names one (an <img>'s src or
//   srcset, a <source>, an SVG <image>, a url() in a style sheet or a style
//   attribute) is pointed at its still (book/animated-images.js: the
//   picture the file starts with, of the same size) MOTION_LIMIT after the
//   document was laid out. The element and its attributes but the URL stay
//   as they were (alt text, CFIs).
//
// Under 'reduced' (prefers-reduced-motion, WCAG 2.3.3) nothing runs: CSS
// animations and transitions take no time and no delay (REDUCED_CSS), so
// finite ones show their end state at once and endless ones the element's
// own style; anything a book's own !important rule keeps running is ended
// by the same watch with a limit of zero (an endless one at its start);
// SMIL clocks stand at 0, marquees stand still, video waits for the reader,
// animated images show their stills from the first.

import { anyStills, stillFor } from '../book/animated-images.js'

export const MOTION_LIMIT = 5000

/** Whether the desktop asks for reduced motion (GTK's
 * gtk-enable-animations, as the engine reports it). */
export const desktopMotion = (win = globalThis) =>
    win.matchMedia?.('(prefers-reduced-motion: reduce)').matches ? 'reduced' : 'book'

// After the book's rules: !important wins over the book's own declarations
// that are not. Pseudo-elements animate as their elements do.
export const REDUCED_CSS = `
*, *::before, *::after, *::marker {
    animation-delay: 0s !important;
    animation-duration: 0s !important;
    animation-iteration-count: 1 !important;
    transition-delay: 0s !important;
    transition-duration: 0s !important;
}`

const SVG_NS = 'http://www.w3.org/2000/svg'
const SMIL = new Set(['animate', 'set', 'animateMotion', 'animateTransform', 'animateColor'])
// The reader's own acts that can start an animation through a book's style
// (:hover, :focus, :active, :checked, :target).
const STARTERS = ['pointerover', 'pointerdown', 'focusin', 'click', 'keydown']
const ENGINE_EVENTS = ['animationstart', 'animationiteration', 'transitionrun']
// Longer waits than this are taken in steps (setTimeout's own limit is
// about 24 days; a book's delay may say a year).
const LONGEST_WAIT = 3600_000

const watches = new WeakMap()
// The timing an animation had before it was given an end here.
const originals = new WeakMap()

const smilClocks = doc => {
    const roots = new Set()
    for (const el of doc.getElementsByTagNameNS(SVG_NS, '*')) {
        if (!SMIL.has(el.localName)) continue
        const root = el.ownerSVGElement
        let top = root
        while (top?.ownerSVGElement) top = top.ownerSVGElement
        if (top) roots.add(top)
    }
    return [...roots]
}

class Watch {
    #doc
    #limit
    #timer = 0
    #due = Infinity
    #started = performance.now()
    #listener = () => this.#soon(0)
    #starter = () => this.#soon(50)
    #smil
    #once
    #images
    #done = false

    constructor(doc, limit) {
        this.#doc = doc
        this.#limit = limit
        this.#smil = smilClocks(doc)
        // Marquees and autoplaying video: ended once, at the limit.
        this.#once = [...doc.getElementsByTagName('marquee'), ...doc.querySelectorAll('video[autoplay]')]
        this.#images = namesStills(doc)
        for (const type of ENGINE_EVENTS) doc.addEventListener(type, this.#listener, true)
        for (const type of STARTERS) doc.addEventListener(type, this.#starter, true)
        if (limit === 0) this.#endOnce()
        if (limit === 0) for (const svg of this.#smil) {
            svg.pauseAnimations()
            svg.setCurrentTime(0)
        }
        this.#sweep()
    }

    /** Stops watching (the document is laid out anew). */
    release() {
        clearTimeout(this.#timer)
        this.#timer = 0
        for (const type of ENGINE_EVENTS) this.#doc.removeEventListener(type, this.#listener, true)
        for (const type of STARTERS) this.#doc.removeEventListener(type, this.#starter, true)
    }

    #soon(delay) {
        const due = performance.now() + Math.min(delay, LONGEST_WAIT)
        if (this.#timer && due >= this.#due) return
        clearTimeout(this.#timer)
        this.#due = due
        this.#timer = setTimeout(() => {
            this.#timer = 0
            this.#due = Infinity
            this.#sweep()
        }, Math.max(0, due - performance.now()))
    }

    #endOnce() {
        if (this.#done) return
        this.#done = true
        showStills(this.#doc)
        for (const el of this.#once) {
            if (el.localName === 'marquee') el.stop?.()
            else el.pause()
        }
    }

    #sweep() {
        const doc = this.#doc
        // A document the view has let go of.
        if (!doc.defaultView) return this.release()
        const limit = this.#limit
        let next = Infinity
        for (const a of doc.getAnimations()) {
            if (a.playState !== 'running' || !a.effect) continue
            const timing = a.effect.getTiming()
            const delay = Math.max(0, timing.delay ?? 0)
            const computed = a.effect.getComputedTiming()
            // An endless one is made to end at the limit, holding that
            // frame: the engine then knows when it stops, wherever it runs
            // the animation.
            if (!Number.isFinite(computed.endTime) && typeof timing.duration === 'number' && timing.duration > 0) {
                const fill = timing.fill === 'backwards' || timing.fill === 'both' ? 'both' : 'forwards'
                originals.set(a, { iterations: timing.iterations, fill: timing.fill })
                a.effect.updateTiming({ iterations: limit / timing.duration, fill })
                if (limit === 0) a.finish()
                continue
            }
            const active = Number(a.currentTime ?? 0) - delay
            if (active < limit) {
                next = Math.min(next, limit - active)
                continue
            }
            // Finite, or endless without a duration to count in.
            if (Number.isFinite(computed.endTime)) a.finish()
            else {
                a.pause()
                a.currentTime = delay + limit
            }
        }
        for (const svg of this.#smil) {
            if (svg.animationsPaused()) continue
            const t = svg.getCurrentTime() * 1000
            if (t < limit) next = Math.min(next, limit - t)
            else {
                svg.pauseAnimations()
                svg.setCurrentTime(limit / 1000)
            }
        }
        if (!this.#done) {
            const left = this.#started + limit - performance.now()
            if (left > 0 && (this.#once.length || this.#images)) next = Math.min(next, left)
            else this.#endOnce()
        }
        if (next < Infinity) this.#soon(next)
    }
}

/** The CSS a document takes under `motion`, in force before limitMotion()
 * looks at it. */
export const motionCSS = motion => motion === 'reduced' ? REDUCED_CSS : ''

/**
 * Holds what moves by itself in `doc` to `motion` ('book': MOTION_LIMIT of
 * running; 'reduced': none), from now: a document watched before (laid out
 * again under a new state, or shown after being laid out ahead) starts its
 * count again as if it had just been opened.
 */
export const limitMotion = (doc, motion) => {
    const old = watches.get(doc)
    if (old) {
        old.release()
        restart(doc)
    }
    const limit = motion === 'reduced' ? 0 : MOTION_LIMIT
    watches.set(doc, new Watch(doc, limit))
}

// ---- animated images -------------------------------------------------------

const XLINK_NS = 'http://www.w3.org/1999/xlink'
const BLOB_URL = /blob:[^\s"'(),]+/g
// What an element names a picture by.
const PICTURE_ATTRIBUTES = [[null, 'src'], [null, 'srcset'], [null, 'poster'], [null, 'href'], [XLINK_NS, 'href']]
const PICTURES = 'img, source, input, video, image, feImage'

// URL → URL: what each change made here was, per document, to be undone.
const swapped = new WeakMap()

const withStills = value => value.replace(BLOB_URL, url => stillFor(url) ?? url)

const eachRule = function* (rules) {
    for (const rule of rules) {
        if (rule.style) yield rule.style
        if (rule.styleSheet) {
            try { yield* eachRule(rule.styleSheet.cssRules) } catch { /* not readable */ }
        }
        if (rule.cssRules) yield* eachRule(rule.cssRules)
    }
}

// Every declaration block of the document's style sheets.
const declarations = function* (doc) {
    for (const sheet of doc.styleSheets) {
        let rules
        try { rules = sheet.cssRules } catch { continue }
        yield* eachRule(rules)
    }
}

// Whether the document could name an animated image at all (cheap: most
// books have none).
const namesStills = doc => anyStills() && !!doc.documentElement

// Points whatever in `doc` names an animated image at its still.
const showStills = doc => {
    if (!anyStills() || swapped.has(doc)) return
    const undo = []
    for (const el of doc.querySelectorAll(`${PICTURES}, [style]`)) {
        for (const [ns, name] of [...PICTURE_ATTRIBUTES, [null, 'style']]) {
            const value = el.getAttributeNS(ns, name)
            if (!value?.includes('blob:')) continue
            const still = withStills(value)
            if (still === value) continue
            undo.push(() => el.setAttributeNS(ns, name, value))
            el.setAttributeNS(ns, name, still)
        }
    }
    for (const style of declarations(doc)) {
        for (let i = 0; i < style.length; i++) {
            const name = style[i]
            const value = style.getPropertyValue(name)
            if (!value.includes('blob:')) continue
            const still = withStills(value)
            if (still === value) continue
            const priority = style.getPropertyPriority(name)
            undo.push(() => style.setProperty(name, value, priority))
            style.setProperty(name, still, priority)
        }
    }
    swapped.set(doc, undo)
}

// Animated images back where they were.
const restoreImages = doc => {
    const undo = swapped.get(doc)
    swapped.delete(doc)
    for (const step of undo?.reverse() ?? []) step()
}

// Everything back to its start, as a fresh load would have it.
const restart = doc => {
    restoreImages(doc)
    for (const a of doc.getAnimations()) {
        if (a instanceof (doc.defaultView?.CSSTransition ?? class {})) a.cancel()
        else {
            const timing = originals.get(a)
            if (timing) a.effect?.updateTiming(timing)
            originals.delete(a)
            a.currentTime = 0
            a.play()
        }
    }
    for (const svg of smilClocks(doc)) {
        svg.setCurrentTime(0)
        svg.unpauseAnimations()
    }
    for (const m of doc.getElementsByTagName('marquee')) m.start?.()
    for (const v of doc.querySelectorAll('video[autoplay]')) {
        v.currentTime = 0
        v.play().catch(() => {})
    }
}
