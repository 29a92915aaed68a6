// SPDX-License-Identifier: MIT
// Text-to-speech for a book without recorded narration: sentence after
// sentence from where the reader is, each said by a voice of its own
// language, across sections to the end of the book. A part whose language
// no voice speaks is passed by (the controls say so) rather than read with
// a voice of another language.
//
// A narrator (this one, or overlay.js's for books with media overlays) is
// an EventTarget made with the controller's context and driven by it:
//   start(from)  from null (the first character on the page), a Range or an Element
//   pause(), resume(), stop(), next(), previous(); rate and volume setters
//   events 'state' {detail: 'playing'|'paused'|'stopped'|'ended'},
//          'mark' {detail: {sectionIndex, range|element, text, lang}} as an
//          utterance or fragment starts to sound, and (optionally) 'said'
//          {detail: {how, voice, rate, heard, length}} as it ends: 'ended',
//          'stopped', 'error' or 'unheard' (see voices.js speak())
// The context (read-aloud.js): {session, follower, bookLang, voiceFor(lang),
// noVoice(lang, text), unheard(voice, lang, text) (true: another voice of
// the language takes over), rate, volume, speak}.

import { sentences, rangeOf } from './speech-text.js'

// After this many utterances in a row that the voice could not say,
// reading stops instead of running through the book in silence.
const MOST_FAILURES = 3

// A document loaded again under other settings holds the same text, though
// the steps of its layout may have cut it into other nodes: a place in the
// old one is found in the new one by the text that follows it, the
// occurrence nearest its count of characters into the body.
const textNodes = doc => {
    const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_TEXT)
    const nodes = []
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n)
    return nodes
}

const KEY_LENGTH = 24

export const samePlace = (oldDoc, newDoc, range) => {
    const node = range?.startContainer
    if (!node || node.nodeType !== Node.TEXT_NODE) return null
    let count = -1
    let oldText = ''
    for (const n of textNodes(oldDoc)) {
        if (n === node) count = oldText.length + range.startOffset
        oldText += n.data
    }
    if (count < 0) return null
    const nodes = textNodes(newDoc)
    const newText = nodes.map(n => n.data).join('')
    const key = oldText.slice(count, count + KEY_LENGTH)
    let at = count
    if (key.trim()) {
        let best = -1
        for (let k = newText.indexOf(key); k >= 0; k = newText.indexOf(key, k + 1)) {
            if (best < 0 || Math.abs(k - count) < Math.abs(best - count)) best = k
            if (k > count) break
        }
        if (best >= 0) at = best
    }
    for (const n of nodes) {
        if (at < n.data.length || (at === n.data.length && n === nodes.at(-1))) {
            const r = newDoc.createRange()
            r.setStart(n, at)
            return r
        }
        at -= n.data.length
    }
    return null
}

export class TTSNarrator extends EventTarget {
    #ctx
    // The section being read and its sentences so far (kept for previous()).
    #index = null
    #doc = null
    #stream = null
    #said = []
    // Whether the sentences so far start at the start of the section.
    #fromStart = true
    #at = 0
    #handle = null
    #run = 0
    #paused = false
    #resumed = null
    #rate
    #volume

    constructor(ctx) {
        super()
        this.#ctx = ctx
        this.#rate = ctx.rate ?? 1
        this.#volume = ctx.volume ?? 1
    }

    set rate(r) {
        this.#rate = r
        // A voice takes its rate when it starts: the sentence under way is
        // said again at the new one.
        if (this.#handle && !this.#paused) this.#restart(this.#at)
    }

    set volume(v) {
        this.#volume = v
        if (this.#handle && !this.#paused) this.#restart(this.#at)
    }

    get sectionIndex() {
        return this.#index
    }

    /** Starts reading at `from` (see above). */
    async start(from = null) {
        const { follower, session } = this.#ctx
        let doc = null
        let at = from
        if (!at) {
            const range = session.view?.lastLocation?.range
            at = range ?? null
            doc = range?.startContainer?.ownerDocument ?? null
        } else {
            doc = at.startContainer?.ownerDocument ?? at.ownerDocument ?? null
        }
        const entry = follower.contents().find(c => c.doc && c.doc === doc) ?? follower.contents()[0]
        if (!entry?.doc) {
            this.#emit('ended')
            return
        }
        follower.resume()
        this.#open(entry.index, entry.doc, entry.doc === doc ? at : null)
        this.#restart(0)
    }

    /** The section being read was loaded again (a change of setting lays
     * it out afresh): the sentence being said is found in the new document
     * and marked there, the page follows it as before, and reading goes on
     * from the new document, playing or paused. The voice is not
     * interrupted: the text it says is the same. */
    reload(index, doc) {
        if (index !== this.#index || !doc || doc === this.#doc || !this.#doc) return
        const s = this.#sentence(this.#at)
        const from = s && samePlace(this.#doc, doc, s.range)
        if (!from) return
        this.#open(index, doc, from)
        this.#at = 0
        const again = this.#sentence(0)
        if (again) this.#ctx.follower.show(index, again.range)
    }

    pause() {
        if (!this.#handle || this.#paused) return
        this.#paused = true
        this.#handle.pause()
        this.#emit('paused')
    }

    resume() {
        if (!this.#paused) return
        this.#paused = false
        this.#ctx.follower.resume()
        this.#emit('playing')
        const handle = this.#handle
        if (handle && !handle.finished) handle.resume()
        this.#resumed?.()
    }

    stop() {
        this.#run++
        this.#paused = false
        this.#resumed?.()
        const handle = this.#handle
        this.#handle = null
        handle?.stop()
        this.#ctx.follower.clear()
        this.#emit('stopped')
    }

    next() {
        if (this.#index == null) return
        this.#ctx.follower.resume()
        this.#restart(this.#at + 1)
    }

    // The sentence before: in this section, or the last one of the section
    // before (-1 tells #read to find it).
    previous() {
        if (this.#index == null) return
        this.#ctx.follower.resume()
        this.#restart(this.#at > 0 ? this.#at - 1 : -1)
    }

    #open(index, doc, from) {
        this.#index = index
        this.#doc = doc
        this.#stream = sentences(doc, { from, bookLang: this.#ctx.bookLang })
        this.#said = []
        this.#fromStart = !from
    }

    // The sentence `i` of the section, read on from the document as needed.
    #sentence(i) {
        while (this.#said.length <= i && this.#stream) {
            const { value, done } = this.#stream.next()
            if (done) this.#stream = null
            else this.#said.push(value)
        }
        return this.#said[i] ?? null
    }

    #emit(state) {
        this.dispatchEvent(new CustomEvent('state', { detail: state }))
    }

    #restart(i) {
        const run = ++this.#run
        this.#paused = false
        this.#resumed?.()
        const handle = this.#handle
        this.#handle = null
        handle?.stop()
        this.#read(run, i).catch(e => {
            if (run !== this.#run) return
            console.warn('read aloud:', e)
            this.#emit('stopped')
        })
    }

    async #read(run, i) {
        const ctx = this.#ctx
        const follower = ctx.follower
        let failures = 0
        this.#emit('playing')
        if (i < 0) {
            i = await this.#before(run)
            if (run !== this.#run) return
        }
        this.#at = i
        for (;;) {
            if (run !== this.#run) return
            const s = this.#sentence(this.#at)
            if (!s) {
                // The section is done: on into the next one in reading order.
                const next = this.#nextSection()
                if (next == null) {
                    follower.clear()
                    this.#handle = null
                    this.#emit('ended')
                    return
                }
                const doc = await follower.load(next)
                if (run !== this.#run) return
                if (!doc) {
                    this.#emit('stopped')
                    return
                }
                this.#open(next, doc, null)
                this.#at = 0
                continue
            }
            const voice = ctx.voiceFor(s.lang)
            if (!voice) {
                ctx.noVoice(s.lang, s.text)
                this.#at++
                continue
            }
            follower.show(this.#index, s.range)
            const handle = ctx.speak({ text: s.text, lang: s.lang, voice, rate: this.#rate, volume: this.#volume })
            this.#handle = handle
            // The next sentence's sound is made while this one is said.
            const following = this.#sentence(this.#at + 1)
            if (following) ctx.prepare?.({ text: following.text, voice: ctx.voiceFor(following.lang) })
            // The sentence as it is now: a change of setting may have found
            // it again in a new document meanwhile (reload()).
            const now = () => ({ index: this.#index, doc: this.#doc, s: this.#sentence(this.#at) ?? s })
            // Said from its first sample on: the mark event tells when.
            handle.started.then(() => {
                if (run !== this.#run) return
                const { index, s: said } = now()
                this.dispatchEvent(new CustomEvent('mark', {
                    detail: { sectionIndex: index, range: said.range, text: said.text, lang: said.lang, voice: voice.id },
                }))
            }, () => {})
            handle.addEventListener?.('boundary', e => {
                if (run !== this.#run) return
                const { index, doc, s: said } = now()
                const { charIndex = 0, charLength = 0 } = e.detail ?? {}
                try {
                    follower.word(index, rangeOf(doc, said, charIndex, charIndex + Math.max(1, charLength)))
                } catch { /* a boundary outside the text */ }
            })
            const how = await handle.done
            if (run !== this.#run) return
            this.dispatchEvent(new CustomEvent('said', { detail: { how, voice: voice.id, rate: this.#rate, ...handle.sound } }))
            if (how === 'unheard') {
                // The voice let the sentence go without a sound: never taken
                // as said. Said again with another voice of its language if
                // there is one, else reading stops here, and says why.
                if (ctx.unheard?.(voice, s.lang, s.text) && ctx.voiceFor(s.lang)) continue
                this.#handle = null
                follower.clear()
                this.#emit('stopped')
                return
            }
            if (how === 'error') {
                ctx.skipped?.(s.lang, s.text)
                if (++failures >= MOST_FAILURES) {
                    this.#handle = null
                    follower.clear()
                    this.#emit('stopped')
                    return
                }
            } else {
                failures = 0
            }
            // Paused where the voice could not hold still: on once resumed.
            if (this.#paused) await new Promise(resolve => { this.#resumed = resolve })
            this.#resumed = null
            // The next utterance in a task of its own: the engine's speech
            // synthesis given one from within the last one's end never ends it.
            await new Promise(resolve => setTimeout(resolve, 0))
            if (run !== this.#run) return
            this.#at++
        }
    }

    // Goes to the sentence before the first one read in this section: in
    // the section itself when reading began inside it, else the last one
    // of the section before. Returns its index (0 when there is none).
    async #before(run) {
        const first = this.#said[0]?.range
        if (!this.#fromStart && first) {
            const all = Array.from(sentences(this.#doc, { bookLang: this.#ctx.bookLang }))
            let k = all.length - 1
            try {
                while (k >= 0 && !(all[k].range?.compareBoundaryPoints(Range.START_TO_START, first) < 0)) k--
            } catch {
                k = -1
            }
            if (k >= 0) {
                this.#said = all
                this.#stream = null
                this.#fromStart = true
                return k
            }
        }
        const sections = this.#ctx.session.book?.sections ?? []
        let prev = this.#index - 1
        while (prev >= 0 && sections[prev].linear === 'no') prev--
        if (prev < 0) return 0
        const doc = await this.#ctx.follower.load(prev)
        if (run !== this.#run || !doc) return 0
        this.#open(prev, doc, null)
        while (this.#sentence(this.#said.length)) { /* read on to its end */ }
        return Math.max(0, this.#said.length - 1)
    }

    // The next section read in order (non-linear ones are passed by).
    #nextSection() {
        const sections = this.#ctx.session.book?.sections ?? []
        for (let i = this.#index + 1; i < sections.length; i++) if (sections[i].linear !== 'no') return i
        return null
    }
}
