// SPDX-License-Identifier: MIT
// Reading aloud: one narrator at a time for the open book, its recorded
// narration where the book has media overlays (EPUB Media Overlays 3.3),
// else text-to-speech, with the text followed on screen. This module is
// loaded the first time the reader asks for reading aloud (controls.js).
//
// Events: 'change' with state() whenever what is playing changes, 'notice'
// {text} for what the controls should say.

import { listVoices, voiceFor, unavailableVoiceFor, speak, prepare, normalizeLang, MIN_RATE, MAX_RATE } from './voices.js'
import { TTSNarrator } from './tts-narrator.js'
import { OverlayNarrator } from './overlay.js'
import { Follower, MARK_COLOURS, DEFAULT_MARK_COLOUR } from './follow.js'
import { TEXT } from '../locale/messages.js'

// The narrator of books with media overlays.
const overlayNarrator = async () => OverlayNarrator

// The log keeps the latest entries only: reading a whole book would
// otherwise grow it without end.
const LOG_SIZE = 5000

const clamp = (x, lo, hi, fallback) => (Number.isFinite(x) ? Math.min(hi, Math.max(lo, x)) : fallback)

const languageName = lang => {
    try {
        return new Intl.DisplayNames(['ja'], { type: 'language' }).of(lang) || lang
    } catch {
        return lang || TEXT.readAloud.unknownLanguage
    }
}

export class ReadAloud extends EventTarget {
    #session = null
    #viewer
    #narrator = null
    #follower = null
    #source = null
    #state = 'stopped'
    #rate = 1
    #volume = 1
    #preferred = new Map()
    #voices = null
    #current = { lang: null, text: '', sectionIndex: null }
    #log = []
    #silent = new Set()
    #starting = null
    // The book whose narration could not be heard: the voices read it.
    #unheard = null
    #unlisten = null
    // Kinds of structure passed over (smil.js SKIPPABLE): page numbers and
    // notes unless the reader asks for them.
    #skip = ['pagebreak', 'note']
    #markColour = DEFAULT_MARK_COLOUR
    // Voices that let a sentence go unheard in this book: not used again.
    #unheardVoices = new Set()

    /** `viewer`: the element the book is shown in. */
    constructor({ viewer }) {
        super()
        this.#viewer = viewer
    }

    /** Every voice there is (from voices.js), asked for once. */
    voices() {
        this.#voices ??= listVoices().catch(() => [])
        return this.#voices
    }

    /** The book being read is `session` (null: none): whatever was playing
     * stops. */
    bind(session) {
        if (session === this.#session) return
        this.stop()
        this.#unheard = null
        this.#session = session
        this.#unheardVoices.clear()
        // The log is the open book's.
        this.#log = []
    }

    get playing() {
        return this.#state === 'playing'
    }

    get paused() {
        return this.#state === 'paused'
    }

    /** Reads from `from` (null: the selection if there is one on the page,
     * else the first character on screen), or goes on after a pause. */
    async play(from = null) {
        if (this.paused && !from) {
            this.#narrator?.resume()
            return
        }
        if (this.playing && !from) return
        if (this.#starting) return this.#starting
        this.#starting = this.#start(from).finally(() => { this.#starting = null })
        return this.#starting
    }

    async #start(from) {
        const session = this.#session
        if (!session?.view) {
            this.#notice(TEXT.readAloud.noBook)
            return
        }
        this.#end()
        const Overlay = await overlayNarrator()
        if (session !== this.#session) return
        const useOverlay = this.#unheard !== session && !!Overlay?.has?.(session)
        // A book's own narration needs no voice: its sound is not kept
        // waiting for the list of them.
        const voices = useOverlay ? [] : await this.voices()
        if (session !== this.#session) return
        this.#follower = new Follower(session, this.#viewer, this.#markColour)
        this.#silent.clear()
        let unvoiced = 0
        const ctx = {
            session,
            follower: this.#follower,
            bookLang: session.language ?? '',
            voiceFor: lang => voiceFor(voices.filter(v => !this.#unheardVoices.has(v.id)), lang, this.#preferredFor(lang)),
            unheard: (voice, lang, text) => this.#lostSound(voice, lang, text, voices),
            noVoice: (lang, text) => {
                unvoiced++
                this.#noVoice(lang, text, unavailableVoiceFor(voices, lang))
            },
            skipped: (lang, text) => this.#skipped(lang, text),
            speak,
            prepare,
            rate: this.#rate,
            volume: this.#volume,
            skip: this.#skip,
        }
        const narrator = useOverlay ? new Overlay(ctx) : new TTSNarrator(ctx)
        this.#narrator = narrator
        this.#source = useOverlay ? 'overlay' : 'tts'
        narrator.addEventListener('state', e => {
            if (narrator !== this.#narrator) return
            // The end reached with nothing said: not the end of the book.
            if (e.detail === 'ended' && !marked) {
                this.#end()
                this.#setState('stopped')
                // Text there was, in a language with no voice: that notice
                // stands, not one that there was nothing to read.
                if (!unvoiced) this.#notice(TEXT.readAloud.nothing)
                return
            }
            this.#setState(e.detail)
        })
        let marked = 0
        narrator.addEventListener('error', e => {
            if (narrator !== this.#narrator) return
            const reason = e.detail?.message ?? ''
            this.#record({ kind: 'error', lang: null, text: reason, sectionIndex: null })
            // A book whose narration cannot play from the start is read by
            // the voices instead, as a book without narration is; one that
            // fails further on stops where it is, and says why.
            if (useOverlay && !narrator.heard) {
                this.#notice(TEXT.readAloud.fallback(reason))
                this.#unheard = session
                this.#end()
                Promise.resolve(this.#starting).finally(() => {
                    if (session === this.#session) this.play(from)
                })
                return
            }
            this.#notice(TEXT.readAloud.failed(reason))
        })
        narrator.addEventListener('mark', e => {
            if (narrator !== this.#narrator) return
            marked++
            const { sectionIndex, text, lang, clip, voice } = e.detail ?? {}
            this.#current = { lang: lang ?? null, text: text ?? '', sectionIndex: sectionIndex ?? null }
            this.#record({ kind: this.#source, lang: lang ?? null, text: text ?? '', sectionIndex: sectionIndex ?? null,
                ...(clip ? { clip } : {}), ...(voice ? { voice } : {}) })
            this.#changed()
        })
        narrator.addEventListener('said', e => {
            const last = this.#log.at(-1)
            if (narrator === this.#narrator && last && last.end == null && last.kind === this.#source) {
                const { how = null, voice = null, rate = null, heard = null, length = null } = e.detail ?? {}
                Object.assign(last, { end: performance.now(), how, voice, rate, heard, length })
            }
        })
        // A change of setting loads the section again: the narrator takes
        // the new document once it is laid out.
        const reloaded = e => requestAnimationFrame(() => requestAnimationFrame(() => {
            if (narrator === this.#narrator) narrator.reload?.(e.detail?.index, e.detail?.doc)
        }))
        session.view.addEventListener('load', reloaded)
        this.#unlisten = () => session.view?.removeEventListener('load', reloaded)
        await narrator.start(from ?? this.#selection())
    }

    pause() {
        if (this.playing) this.#narrator?.pause()
    }

    toggle() {
        return this.playing ? this.pause() : this.play()
    }

    stop() {
        this.#end()
        this.#setState('stopped')
    }

    next() {
        if (this.#narrator && (this.playing || this.paused)) this.#narrator.next()
    }

    previous() {
        if (this.#narrator && (this.playing || this.paused)) this.#narrator.previous()
    }

    /** Leaves the table, list or figure being read (media overlays). */
    escape() {
        if (this.#narrator && (this.playing || this.paused)) this.#narrator.escape?.()
    }

    /** Passes over the structures of `kinds` ('pagebreak', 'note', 'aside'). */
    setSkip(kinds) {
        this.#skip = [...kinds]
        if (this.#narrator && 'skip' in this.#narrator) this.#narrator.skip = new Set(this.#skip)
        this.#changed()
    }

    setRate(r) {
        this.#rate = clamp(Number(r), MIN_RATE, MAX_RATE, 1)
        if (this.#narrator) this.#narrator.rate = this.#rate
        this.#changed()
    }

    setVolume(v) {
        this.#volume = clamp(Number(v), 0, 1, 1)
        if (this.#narrator) this.#narrator.volume = this.#volume
        this.#changed()
    }

    /** Marks the sentence said in `name` (a key of MARK_COLOURS). */
    setMarkColour(name) {
        if (!Object.hasOwn(MARK_COLOURS, name)) return
        this.#markColour = name
        if (this.#follower) this.#follower.colour = name
        this.#changed()
    }

    /** Reads `lang` with the voice `id` from now on (null: the best one). */
    setVoice(lang, id) {
        const key = normalizeLang(lang)
        if (id == null || id === '') this.#preferred.delete(key)
        else this.#preferred.set(key, id)
        this.#silent.delete(key)
        this.#changed()
    }

    /** The voice chosen for `lang`, if any. */
    chosenVoice(lang) {
        return this.#preferred.get(normalizeLang(lang)) ?? null
    }

    state() {
        return {
            playing: this.playing,
            paused: this.paused,
            source: this.#narrator ? this.#source : null,
            lang: this.#current.lang,
            text: this.#current.text,
            sectionIndex: this.#current.sectionIndex,
            rate: this.#rate,
            volume: this.#volume,
            skip: this.#skip.slice(),
            markColour: this.#markColour,
            following: this.#follower?.following ?? false,
            log: this.#log.map(e => ({ ...e })),
        }
    }

    #preferredFor(lang) {
        const key = normalizeLang(lang)
        return this.#preferred.get(key) ?? this.#preferred.get(key.split('-')[0]) ?? null
    }

    // Reading from the reader's selection, when the page on screen has one,
    // or from the caret where it is on the page (caret browsing leaves it
    // where the reader moved it; a page turn puts it at the page's start).
    #selection() {
        const page = this.#session?.view?.lastLocation?.range
        for (const { doc } of this.#follower?.contents() ?? []) {
            const sel = doc?.getSelection?.()
            if (!sel?.rangeCount) continue
            if (!sel.isCollapsed) return sel.getRangeAt(0)
            try {
                if (page && page.startContainer.ownerDocument === doc && page.comparePoint(sel.focusNode, sel.focusOffset) === 0)
                    return sel.getRangeAt(0)
            } catch { /* a caret outside the book's text */ }
        }
        return null
    }

    #noVoice(lang, text, unavailable) {
        const key = normalizeLang(lang)
        this.#record({ kind: 'no-voice', lang, text, sectionIndex: this.#narrator?.sectionIndex ?? null })
        if (this.#silent.has(key)) return
        this.#silent.add(key)
        const language = languageName(lang)
        this.#notice(unavailable ? TEXT.readAloud.voiceUnavailable(language, unavailable.unavailable)
            : TEXT.readAloud.noVoice(language))
    }

    // A voice let a sentence go without a sound (it ended at once): it is
    // not used again for this book; another voice of the language takes
    // over if there is one (true), else reading stops. Either way, said.
    #lostSound(voice, lang, text, voices) {
        this.#record({ kind: 'unheard', lang, text, sectionIndex: this.#narrator?.sectionIndex ?? null, voice: voice?.id })
        if (voice?.id) this.#unheardVoices.add(voice.id)
        // The engine's voices share one synthesizer: one silent, all are.
        if (voice?.engine === 'engine') for (const v of voices) if (v.engine === 'engine') this.#unheardVoices.add(v.id)
        const other = voiceFor(voices.filter(v => !this.#unheardVoices.has(v.id)), lang, this.#preferredFor(lang))
        const name = voice?.name ?? ''
        this.#notice(other ? TEXT.readAloud.unheardOther(name, other.name) : TEXT.readAloud.unheardStopped(name))
        return !!other
    }

    // A sentence the voice could not make (it failed or ran past its
    // limit): passed over, and said so, so that the silence has a reason.
    #skipped(lang, text) {
        this.#record({ kind: 'skipped', lang, text, sectionIndex: this.#narrator?.sectionIndex ?? null })
        const chars = Array.from(String(text ?? '').trim())
        this.#notice(TEXT.readAloud.skipped(chars.length > 20 ? `${chars.slice(0, 20).join('')}…` : chars.join('')))
    }

    // `at` when it started to sound; `end` and `how` once it ended, when
    // the narrator tells.
    #record(entry) {
        this.#log.push({ ...entry, at: performance.now() })
        if (this.#log.length > LOG_SIZE) this.#log.splice(0, this.#log.length - LOG_SIZE)
    }

    #notice(text) {
        this.dispatchEvent(new CustomEvent('notice', { detail: { text } }))
    }

    #setState(state) {
        const was = this.#state
        this.#state = state === 'playing' || state === 'paused' ? state : 'stopped'
        if (state === 'ended') {
            this.#end()
            this.#notice(TEXT.readAloud.ended)
        }
        if (was !== this.#state || state === 'ended') this.#changed()
    }

    // The narrator and its marks gone, and not a sound after.
    #end() {
        const narrator = this.#narrator
        this.#narrator = null
        this.#unlisten?.()
        this.#unlisten = null
        if (narrator) {
            try { narrator.stop() } catch { /* already stopped */ }
        }
        this.#follower?.detach()
        this.#follower = null
        this.#current = { lang: null, text: '', sectionIndex: null }
    }

    #changed() {
        this.dispatchEvent(new CustomEvent('change', { detail: this.state() }))
    }
}
