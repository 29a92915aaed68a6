// SPDX-License-Identifier: MIT
// The book's own narration (EPUB Media Overlays 3.3) played in step with
// its text: each fragment's clip through one <audio> element (the engine's
// media stack), the fragment marked and kept on screen, on across sections
// to the end of the book. A narrator as the read-aloud controller drives
// it: start(from), pause(), resume(), stop(), next(), previous(), rate and
// volume; events 'state' and 'mark'.
//
// Clip ends are met by the audio clock, not by 'timeupdate' (four times a
// second at best): a timer aimed at the end is checked against the clock
// and aimed again, so a mark moves within a few milliseconds of its sound.
// Clips that follow one another in one file play through without a seek.

import { elementAt } from '../ui/book-focus.js'
import { pageRects } from '../places/frame-geometry.js'
import {
    readOverlay, stepFrom, escapeFrom, continues, overlayInfo, OVERLAY_LIMITS, DEFAULT_SKIP, OverlayError,
} from './smil.js'

// Fragments kept in the log: a whole book would grow it without end.
const LOG_SIZE = 5000
// The reader's own mark, for books that name no class of theirs.
export const MARK_CLASS = 'quirelle-overlay-active'
const MARK_STYLE = 'data-quirelle-overlay'
// Translucent with an outline: legible on the light, sepia and dark
// themes, in either writing mode; the system's highlight where the
// system sets the colours.
const MARK_CSS = `.${MARK_CLASS} {
    background-color: rgba(255, 196, 0, .38) !important;
    outline: 2px solid rgba(217, 72, 0, .85) !important;
    outline-offset: 1px;
    border-radius: 2px;
    -webkit-box-decoration-break: clone;
    box-decoration-break: clone;
}
@media (forced-colors: active) {
    .${MARK_CLASS} { outline-color: Highlight !important; background-color: transparent !important }
}`

// Shown: the middle of one of its boxes lies in `box`. A box that only
// touches the page's edge (a line at the top of the next page, a pixel
// over) is not.
const onScreen = (el, box) => !!box && pageRects(el).some(r => {
    const x = (r.left + r.right) / 2
    const y = (r.top + r.bottom) / 2
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom
})

// Links and controls keep their own click and Enter.
const ACTIVE_CONTENT = 'a[href], area[href], button, input, select, textarea, summary, label, [role="button"], [role="link"], [contenteditable]'

// What a mark changes of an element's look.
const looks = el => {
    const s = el.ownerDocument.defaultView.getComputedStyle(el)
    return [s.backgroundColor, s.backgroundImage, s.color, s.outlineStyle, s.outlineColor, s.textDecorationLine,
        s.fontWeight, s.borderTopColor, s.boxShadow].join('|')
}

export class OverlayNarrator extends EventTarget {
    /** Whether the book has any narration to play. */
    static has(session) {
        return !!session?.book?.sections?.some(s => s.mediaOverlay)
    }

    #session
    #audio = null
    #urls = new Map()
    #src = null
    #plans = new Map()
    // Why the overlays left out could not be read.
    #unreadable = []
    // The plans read so far, for what must be known at once.
    #ready = new Map()
    #docs = new WeakMap()
    #pos = null
    #marked = null
    #timer = 0
    #token = 0
    #state = 'stopped'
    #rate = 1
    #volume = 1
    #info
    #listened = new WeakSet()
    #onLoad
    /** One entry per fragment played: where it is, its clip, and the audio
     * clock when it was marked and when it was left. */
    log = []
    /** Kinds of structure passed over (smil.js SKIPPABLE's values). */
    skip = new Set(DEFAULT_SKIP)

    /** `session`: the open book; `rate`, `volume` and `skip` (kinds of
     * structure passed over) as the reader has them. */
    constructor({ session, rate = 1, volume = 1, skip } = {}) {
        super()
        this.#session = session
        if (skip) this.skip = new Set(skip)
        this.rate = rate
        this.volume = volume
        this.#info = overlayInfo(session)
        // Which section each document on screen holds (a fixed-layout
        // spread does not say), and the listeners for click and Enter.
        this.#onLoad = ({ detail: { doc, index } }) => {
            this.#docs.set(doc, index)
            this.#listen(doc)
            // A section loaded again in place (a new setting) gets its mark
            // back; one loaded to be read is marked as it is shown.
            const m = this.#marked
            if (m && m.section === index && m.el.ownerDocument !== doc) this.#remark()
        }
        this.#watch()
    }

    // While reading: documents as they load, clicks and Enter in them. A
    // stopped narrator holds on to nothing of the book's.
    #watch() {
        if (this.#watching || !this.#session?.view) return
        this.#watching = new AbortController()
        this.#listened = new WeakSet()
        this.#session.view.addEventListener('load', this.#onLoad, { signal: this.#watching.signal })
        for (const { doc, index } of this.#contents()) {
            if (index != null) this.#docs.set(doc, index)
            this.#listen(doc)
        }
    }

    #watching = null

    get info() { return this.#info }
    get state() { return this.#state }
    get position() { return this.#pos ? { ...this.#pos } : null }

    get rate() { return this.#rate }
    set rate(r) {
        this.#rate = Math.min(2, Math.max(0.5, +r || 1))
        if (this.#audio) this.#audio.playbackRate = this.#rate
        this.#schedule()
    }
    get volume() { return this.#volume }
    set volume(v) {
        this.#volume = Math.min(1, Math.max(0, Number.isFinite(+v) ? +v : 1))
        if (this.#audio) this.#audio.volume = this.#volume
    }

    /** Plays from `from`: null for the first fragment on the page on
     * screen, else the fragment holding an Element or a Range. */
    async start(from = null) {
        this.#logStart = this.log.length
        this.#soundAt = null
        this.#unlock()
        this.#watch()
        // A place with no narration of its own (a selection in a heading
        // the book does not read) reads on from the page.
        const pos = (from && await this.#positionOf(elementAt(from))) ?? await this.#positionOnScreen()
        if (!pos) {
            // Nothing to read from here: the end of the book, unless
            // narration was left out on the way, which is no end.
            if (this.#unreadable.length) this.#fail(new OverlayError(this.#unreadable[0]))
            else this.#setState('ended')
            return
        }
        await this.#play(pos, { unpause: true })
    }

    // An engine that lets a page's audio be heard only once a user's
    // gesture has started it (the host lets the reader's own play without
    // one) counts the gesture for this call only, not past the awaits that
    // load the first clip. A play and pause of the element while it lasts
    // lets every later clip be heard.
    #unlock() {
        const audio = this.#ensureAudio()
        if (this.#src) return
        audio.play()?.catch?.(() => {})
        audio.pause()
    }

    pause() {
        if (this.#state !== 'playing') return
        clearTimeout(this.#timer)
        this.#audio?.pause()
        this.#playbackClass(false)
        this.#setState('paused')
    }

    resume() {
        if (this.#state !== 'paused' || !this.#pos) return
        this.#setState('playing')
        this.#playbackClass(true)
        this.#audio?.play().catch(e => this.#fail(e))
        this.#schedule()
    }

    stop() {
        this.#token++
        clearTimeout(this.#timer)
        this.#unmark()
        this.#playbackClass(false)
        if (this.#audio) {
            this.#audio.pause()
            this.#audio.removeAttribute('src')
            this.#audio.load()
            this.#audio.remove()
        }
        this.#src = null
        for (const url of this.#urls.values()) URL.revokeObjectURL(url)
        this.#urls.clear()
        this.#pos = null
        this.#watching?.abort()
        this.#watching = null
        this.#setState('stopped')
    }

    /** Stops and lets go of the book. */
    destroy() {
        this.stop()
        this.#audio = null
        this.#session = null
    }

    async next() {
        if (!this.#pos) return this.start()
        const pos = await this.#following(this.#pos, 1)
        if (pos) await this.#play(pos)
        else this.#end()
    }

    async previous() {
        if (!this.#pos) return this.start()
        const pos = await this.#following(this.#pos, -1)
        if (pos) await this.#play(pos)
    }

    /** Leaves the table, list or figure being read for what follows it. */
    async escape() {
        if (!this.#pos) return
        const { fragments } = await this.#plan(this.#pos.section)
        const j = escapeFrom(fragments, this.#pos.index, this.skip)
        const pos = j >= 0 ? { section: this.#pos.section, index: j } : await this.#following({
            section: this.#pos.section, index: fragments.length - 1 }, 1)
        if (pos) await this.#play(pos)
        else this.#end()
    }

    // ---- the book's overlays

    /** The fragments of section `i`'s overlay (empty when it has none or
     * it cannot be read: the narration goes on past it). */
    async #plan(i) {
        let plan = this.#plans.get(i)
        if (!plan) {
            plan = this.#read(i).catch(e => {
                console.warn('media overlay left out:', e?.message ?? e)
                this.#unreadable.push(e?.message ?? String(e))
                return { fragments: [], byId: new Map() }
            }).then(p => (this.#ready.set(i, p), p))
            this.#plans.set(i, plan)
        }
        return plan
    }

    async #read(i) {
        const session = this.#session
        const item = session?.book?.sections?.[i]?.mediaOverlay
        if (!item?.href) return { fragments: [], byId: new Map() }
        const loader = session.loader
        if (loader.getSize?.(item.href) > OVERLAY_LIMITS.bytes)
            throw new OverlayError(`${item.href}: larger than ${OVERLAY_LIMITS.bytes} bytes`)
        const text = await loader.loadText(item.href)
        if (text == null) throw new OverlayError(`${item.href}: missing`)
        const doc = new DOMParser().parseFromString(text, 'application/xml')
        if (doc.querySelector('parsererror')) throw new OverlayError(`${item.href}: malformed`)
        // Only the fragments of this section's own document: the others
        // are played with theirs.
        const section = session.book.sections[i]
        const fragments = readOverlay(doc, item.href).fragments.filter(f => f.text === section.id)
        fragments.forEach((f, n) => { f.index = n })
        const byId = new Map()
        for (const f of fragments) if (f.id && !byId.has(f.id)) byId.set(f.id, f)
        return { fragments, byId }
    }

    /** The next (step 1) or previous (-1) fragment to play after `pos`,
     * into the sections beside that have overlays. */
    async #following(pos, step) {
        const sections = this.#session?.book?.sections ?? []
        let { section } = pos
        let { fragments } = await this.#plan(section)
        let j = stepFrom(fragments, pos.index, this.skip, step)
        while (j < 0) {
            section += step
            if (section < 0 || section >= sections.length) return null
            if (!sections[section].mediaOverlay || sections[section].linear === 'no') continue
            ;({ fragments } = await this.#plan(section))
            j = stepFrom(fragments, step > 0 ? -1 : fragments.length, this.skip, step)
        }
        return { section, index: j }
    }

    // ---- where to start

    #contents() {
        const contents = this.#session?.view?.renderer?.getContents?.() ?? []
        return contents.filter(c => c.doc).map(c => ({
            doc: c.doc, index: c.index ?? this.#session.sectionOf?.get(c.doc) ?? this.#docs.get(c.doc),
        }))
    }

    #box() {
        return this.#session?.view?.getBoundingClientRect()
    }

    async #positionOnScreen() {
        const contents = this.#contents()
        const box = this.#box()
        const sections = this.#session?.book?.sections ?? []
        for (const { doc, index } of contents) {
            if (index == null) continue
            const { fragments } = await this.#plan(index)
            let first = -1
            for (const f of fragments) {
                if (!f.audio || f.skip.some(k => this.skip.has(k))) continue
                const el = this.#element(doc, f)
                if (el && box && onScreen(el, box)) return { section: index, index: f.index }
                if (first < 0) first = f.index
            }
            // Text on the page with no narration of its own (a picture, a
            // heading left out): from what follows it.
            const range = this.#session?.view?.lastLocation?.range
            if (range?.startContainer?.ownerDocument === doc) {
                for (const f of fragments) {
                    const el = this.#element(doc, f)
                    if (el && f.audio && !f.skip.some(k => this.skip.has(k))
                        && range.comparePoint(el, 0) >= 0) return { section: index, index: f.index }
                }
            }
            if (first >= 0 && !range) return { section: index, index: first }
        }
        // A page with no narration: on from the next section that has one.
        const at = contents.find(c => c.index != null)?.index ?? 0
        if (sections[at]?.mediaOverlay) {
            const { fragments } = await this.#plan(at)
            return this.#following({ section: at, index: fragments.length - 1 }, 1)
        }
        return this.#following({ section: at, index: Infinity }, 1)
    }

    /** The fragment that holds `el`, or that `el` is in. */
    async #positionOf(el) {
        const doc = el?.ownerDocument
        if (!doc) return null
        const index = this.#docs.get(doc) ?? this.#contents().find(c => c.doc === doc)?.index
        if (index == null) return null
        const { byId } = await this.#plan(index)
        for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
            const f = node.id && byId.get(node.id)
            if (f?.audio) return { section: index, index: f.index }
        }
        // A container of fragments: its first.
        for (const node of el.querySelectorAll?.('[id]') ?? []) {
            const f = byId.get(node.id)
            if (f?.audio) return { section: index, index: f.index }
        }
        return null
    }

    #element(doc, f) {
        if (!f.id) return doc.body
        return doc.getElementById(f.id)
    }

    // ---- playing

    #ensureAudio() {
        if (this.#audio) return this.#audio
        const audio = document.createElement('audio')
        // In the page while it plays, without controls: what is sounding
        // can be found there (and is gone with the narrator).
        audio.hidden = true
        audio.setAttribute('data-quirelle-narration', '')
        audio.preload = 'auto'
        audio.preservesPitch = true
        audio.volume = this.#volume
        audio.addEventListener('ended', () => {
            const f = this.#current
            // A clip to the end of its file. The event comes a task late:
            // by then a clip that ended at the file's end may have been
            // left already, and another file be loading.
            if (this.#state !== 'playing' || !f || !audio.ended || f.audio !== this.#src) return
            if (f.end == null || audio.currentTime >= f.end - 0.05) this.#advance()
        })
        audio.addEventListener('error', () => {
            if (this.#src) this.#fail(new Error(`${this.#src}: ${audio.error?.message || 'cannot be played'}`))
        })
        audio.addEventListener('playing', () => {
            // When the reading's first sound came, for measuring.
            this.#soundAt ??= performance.now()
            const first = this.log[this.#logStart]
            if (first) first.soundAt ??= this.#soundAt
            this.#schedule()
        })
        audio.addEventListener('seeked', () => this.#schedule())
        this.#audio = audio
        return audio
    }

    #attach() {
        if (this.#audio && !this.#audio.isConnected) document.body.append(this.#audio)
    }

    get #current() {
        const pos = this.#pos
        return pos ? this.#ready.get(pos.section)?.fragments[pos.index] ?? null : null
    }

    async #url(path) {
        let url = this.#urls.get(path)
        if (url) return url
        const item = this.#session.book.resources?.manifest?.find(m => m.href === path)
        const blob = await this.#session.loader.loadBlob(path, item?.mediaType ?? '')
        if (!blob) throw new OverlayError(`${path}: missing`)
        url = URL.createObjectURL(blob)
        this.#urls.set(path, url)
        return url
    }

    async #play(pos, { through = false, unpause = false } = {}) {
        if (unpause && this.#state === 'paused') this.#state = 'stopped'
        const token = ++this.#token
        clearTimeout(this.#timer)
        const plan = await this.#plan(pos.section)
        const f = plan.fragments[pos.index]
        if (!f || token !== this.#token) return
        const audio = this.#ensureAudio()
        this.#attach()
        audio.playbackRate = this.#rate
        const before = this.#current
        if (this.#pos && this.log.length) this.log.at(-1).left ??= audio.currentTime
        this.#pos = pos
        if (this.#state !== 'paused') this.#setState('playing')
        // The next section's overlay read while this one plays.
        this.#following({ section: pos.section, index: plan.fragments.length - 1 }, 1).catch(() => {})
        // A section to be loaded first (a new chapter, a new spread) holds
        // the sound until its text is on screen, as a reader turning the
        // page would; a page turned within a section does not.
        const loading = !this.#contents().some(c => c.index === pos.section)
        let entry = null
        if (loading) {
            audio.pause()
            entry = await this.#show(pos, f, token)
            if (token !== this.#token) return
        }
        const shown = loading ? null : this.#show(pos, f, token)
        try {
            if (this.#src !== f.audio) {
                const url = await this.#url(f.audio)
                if (token !== this.#token) return
                this.#src = f.audio
                audio.src = url
                // One file held at a time: a narrated book's audio may come
                // to hundreds of megabytes.
                for (const [path, other] of this.#urls) if (path !== f.audio) {
                    URL.revokeObjectURL(other)
                    this.#urls.delete(path)
                }
                await new Promise((resolve, reject) => {
                    const done = () => { audio.removeEventListener('error', failed); resolve() }
                    const failed = () => { audio.removeEventListener('loadedmetadata', done); reject(audio.error) }
                    audio.addEventListener('loadedmetadata', done, { once: true })
                    audio.addEventListener('error', failed, { once: true })
                })
                if (token !== this.#token) return
                audio.currentTime = f.begin
            } else if (loading || !(through && continues(before, f))) audio.currentTime = f.begin
            if (this.#state !== 'paused' && token === this.#token) await audio.play()
            // Marked before its sound was ready: the clock it began at.
            if (entry) entry.clock = audio.currentTime
        } catch (e) {
            if (token === this.#token) this.#fail(e)
            return
        }
        await shown
        if (token === this.#token) this.#schedule()
    }

    // Aims a timer at the current clip's end and checks it against the
    // audio clock when it fires.
    #schedule() {
        clearTimeout(this.#timer)
        const f = this.#current
        const audio = this.#audio
        if (!f || !audio || this.#state !== 'playing' || f.end == null) return
        const left = (f.end - audio.currentTime) / (audio.playbackRate || 1)
        if (left <= 0.004) {
            this.#advance()
            return
        }
        this.#timer = setTimeout(() => this.#schedule(), Math.max(4, left * 1000 - 2))
    }

    async #advance() {
        clearTimeout(this.#timer)
        const pos = this.#pos
        const token = this.#token
        if (!pos || this.#advancing === token) return
        this.#advancing = token
        if (this.log.length) this.log.at(-1).left ??= this.#audio?.currentTime ?? null
        const next = await this.#following(pos, 1)
        if (token !== this.#token) return
        if (!next) this.#end()
        else await this.#play(next, { through: true })
    }

    #advancing = -1
    // Where the log of the reading under way starts.
    #logStart = 0
    #soundAt = null

    #end() {
        if (this.log.length) this.log.at(-1).left ??= this.#audio?.currentTime ?? null
        this.#token++
        clearTimeout(this.#timer)
        this.#audio?.pause()
        this.#unmark()
        this.#playbackClass(false)
        this.#pos = null
        this.#setState('ended')
    }

    /** Whether any of the book's narration has sounded yet. */
    get heard() {
        return this.#soundAt != null
    }

    // Audio that cannot be played stops the reading and says so: it is
    // not the end of the book.
    #fail(e) {
        const message = e?.message || (e?.code ? `MediaError ${e.code}` : String(e))
        console.warn('media overlay:', message)
        this.stop()
        this.dispatchEvent(new CustomEvent('error', { detail: { message } }))
    }

    #setState(state) {
        if (this.#state === state) return
        this.#state = state
        this.#playbackClass(state === 'playing')
        this.dispatchEvent(new CustomEvent('state', { detail: state }))
    }

    // ---- marking and following

    async #show(pos, f, token) {
        const el = await this.#follow(pos, f)
        if (token !== this.#token) return null
        this.#unmark()
        if (el) this.#mark(el, pos.section)
        const entry = {
            kind: 'overlay', sectionIndex: pos.section, index: pos.index, id: f.id, audio: f.audio,
            begin: f.begin, end: f.end, clock: this.#audio?.currentTime ?? null, at: performance.now(),
        }
        if (this.log.length === this.#logStart) entry.soundAt = this.#soundAt
        this.log.push(entry)
        if (this.log.length > LOG_SIZE) this.log.splice(0, this.log.length - LOG_SIZE)
        const lang = el?.closest('[lang]')?.getAttribute('lang') || this.#session?.language || ''
        this.dispatchEvent(new CustomEvent('mark', {
            detail: { sectionIndex: pos.section, element: el, text: (el?.textContent ?? '').trim(), lang, clip: entry },
        }))
        return entry
    }

    // The element of `f` on screen: its section brought up if it is not,
    // the page turned if the element is off it.
    async #follow(pos, f) {
        const renderer = this.#session?.view?.renderer
        if (!renderer) return null
        let content = this.#contents().find(c => c.index === pos.section)
        let el = content ? this.#element(content.doc, f) : null
        if (el && onScreen(el, this.#box())) return el
        const anchor = el ?? (doc => this.#element(doc, f))
        try {
            await renderer.goTo({ index: pos.section, anchor })
        } catch (e) {
            console.warn('media overlay: cannot show', f.text, e?.message ?? e)
        }
        content = this.#contents().find(c => c.index === pos.section)
        el = content ? this.#element(content.doc, f) : null
        return el
    }

    #mark(el, section) {
        const classes = []
        const own = this.#info.activeClass
        if (own) {
            // The book's class, unless nothing shows it (its styles turned
            // off by the reader, or never written): then ours as well.
            const before = looks(el)
            el.classList.add(own)
            classes.push(own)
            if (looks(el) === before) classes.push(MARK_CLASS)
        } else classes.push(MARK_CLASS)
        if (classes.includes(MARK_CLASS)) {
            this.#style(el.ownerDocument)
            el.classList.add(MARK_CLASS)
        }
        this.#marked = { el, classes, section }
        this.#playbackClass(this.#state === 'playing')
    }

    #remark() {
        const f = this.#current
        const content = f && this.#contents().find(c => c.index === this.#pos.section)
        const el = content && this.#element(content.doc, f)
        this.#unmark()
        if (el) this.#mark(el, this.#pos.section)
    }

    #unmark() {
        const m = this.#marked
        if (!m) return
        m.el.classList.remove(...m.classes)
        if (!m.el.classList.length) m.el.removeAttribute('class')
        this.#playbackClass(false)
        this.#marked = null
    }

    #playbackClass(on) {
        const cls = this.#info.playbackActiveClass
        const root = this.#marked?.el.ownerDocument.documentElement
        if (cls && root) root.classList.toggle(cls, on)
    }

    #style(doc) {
        if (doc.querySelector(`style[${MARK_STYLE}]`)) return
        const style = doc.createElement('style')
        style.setAttribute(MARK_STYLE, '')
        style.textContent = MARK_CSS
        ;(doc.head ?? doc.documentElement).append(style)
    }

    // ---- click or Enter on a fragment

    #listen(doc) {
        if (!doc || this.#listened.has(doc)) return
        this.#listened.add(doc)
        const from = async (target, e) => {
            if (this.#state === 'stopped' || this.#state === 'ended') return
            if (e.defaultPrevented || !target?.closest || target.closest(ACTIVE_CONTENT)) return
            const pos = await this.#positionOf(target)
            if (pos) await this.#play(pos, { unpause: true })
        }
        const signal = this.#watching?.signal
        doc.addEventListener('click', e => {
            if (e.button !== 0 || !doc.getSelection()?.isCollapsed) return
            from(e.target, e)
        }, { signal })
        doc.addEventListener('keydown', e => {
            if (e.key !== 'Enter' || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return
            const sel = doc.getSelection()
            const target = e.target !== doc.body && e.target !== doc.documentElement ? e.target
                : elementAt(sel?.rangeCount ? sel.getRangeAt(0) : null)
            from(target, e)
        }, { signal })
    }
}
