// SPDX-License-Identifier: MIT
// The controls of reading aloud: the play/pause button on the bar, the
// keys, and the panel with the previous and next sentence, rate, volume
// and a voice for each language. Only these small parts are in the page
// from the start; the controller, the voices and the text walk load the
// first time the reader asks for reading aloud, so opening a book costs
// nothing for them.
//
// `api` is `ReaderApp.readAloud`: play(), pause(), toggle(), stop(), next(),
// previous(), setRate(r), setVolume(v), setVoice(lang, id), setMarkColour(name)
// (promises once loaded) and state().

import { Panel } from '../ui/panel.js'
import { TEXT } from '../locale/messages.js'
import { overlayInfo, formatDuration } from './smil.js'

const T = TEXT.readAloud
const RATES = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2]

const idle = (rate, volume) => ({
    playing: false, paused: false, source: null, lang: null, text: '', sectionIndex: null,
    rate, volume, following: false, markColour: 'blue', log: [],
})

const languageName = lang => {
    try {
        return new Intl.DisplayNames(['ja'], { type: 'language' }).of(lang) || lang
    } catch {
        return lang
    }
}

/** The panel: its buttons, rate, volume and voices. */
export class SpeechPanel extends Panel {
    #controls
    #voices
    #status
    #notice
    #rate
    #volume
    #play
    #narration
    #escape
    #markColour
    #skipRows = []

    constructor(root, controls) {
        super(root)
        this.#controls = controls
        const $ = sel => root.querySelector(sel)
        this.#voices = $('#speech-voices')
        this.#status = $('#speech-status')
        this.#notice = $('#speech-notice')
        this.#rate = $('#speech-rate')
        this.#volume = $('#speech-volume')
        this.#play = $('#speech-play')
        for (const r of RATES) this.#rate.append(new Option(`${r}×`, String(r)))
        this.#rate.value = '1'
        this.#rate.addEventListener('change', () => controls.api.setRate(parseFloat(this.#rate.value)))
        this.#volume.addEventListener('change', () => controls.api.setVolume(parseFloat(this.#volume.value) / 100))
        // A slider's number alone says nothing of what it is.
        this.#volume.addEventListener('input', () => this.#volumeText())
        this.#volumeText()
        this.#markColour = this.#colourChoice(root)
        this.#markColour.addEventListener('change', () => controls.api.setMarkColour(this.#markColour.value))
        $('#speech-previous').addEventListener('click', () => controls.api.previous())
        $('#speech-next').addEventListener('click', () => controls.api.next())
        $('#speech-stop').addEventListener('click', () => controls.api.stop())
        this.#escape = $('#speech-escape')
        this.#escape.addEventListener('click', () => controls.api.escape())
        this.#narration = $('#speech-narration')
        // What the reader chooses not to hear: page numbers, notes.
        const skips = [...root.querySelectorAll('input[id^="speech-skip-"]')]
        this.#skipRows = skips.map(b => b.closest('.setting') ?? b)
        for (const box of skips) box.addEventListener('change', () => controls.api.setSkip(
            skips.filter(b => b.checked).map(b => b.id.replace('speech-skip-', ''))))
        this.#play.addEventListener('click', () => controls.api.toggle())
    }

    // The colour of the mark on the sentence said: a choice under the
    // volume, made here so the panel's markup stays as it was.
    #colourChoice(root) {
        const row = document.createElement('div')
        row.className = 'setting'
        const label = document.createElement('label')
        label.textContent = T.markColour
        const select = document.createElement('select')
        select.id = 'speech-mark-colour'
        label.htmlFor = select.id
        for (const name of Object.keys(T.markColours)) select.append(new Option(T.markColours[name], name))
        select.value = 'blue'
        row.append(label, select)
        const after = this.#volume.closest('.setting')
        if (after) after.after(row)
        else root.append(row)
        return select
    }

    #volumeText() {
        this.#volume.setAttribute('aria-valuetext', T.volumeText(Math.round(Number(this.#volume.value))))
    }

    open() {
        super.open()
        this.#fillVoices()
    }

    /** The book changed: its languages' voices are offered, if open. */
    refresh() {
        if (this.isOpen) this.#fillVoices()
    }

    // The panel's first control is its play button.
    focusTarget() {
        return this.#play
    }

    /** Shows the state of reading (state() of the controller). */
    show(state) {
        this.#play.setAttribute('aria-pressed', String(state.playing))
        this.#play.textContent = state.playing ? T.pause : T.play
        this.#rate.value = String(state.rate)
        this.#volume.value = String(Math.round(state.volume * 100))
        this.#volumeText()
        if (state.markColour) this.#markColour.value = state.markColour
    }

    /** Shows the state of reading in words. */
    say(text) {
        this.#status.textContent = text
    }

    /** Shows what the reader should know (a language without a voice). */
    notify(text) {
        this.#notice.textContent = text
    }

    /** Says who reads the book's own narration and for how long; `text`
     * empty for a book without one, whose tables and lists are not
     * structures to escape either. */
    narration(text) {
        this.#narration.textContent = text
        this.#narration.hidden = !text
        this.#escape.hidden = !text
        // Text-to-speech never reads page numbers or notes kept out of
        // the flow: the choice is a narrated book's.
        for (const row of this.#skipRows) row.hidden = !text
    }

    // One choice of voice for each language of the book on screen: the
    // book's own and those its text declares.
    async #fillVoices() {
        const app = await this.#controls.load()
        const voices = await app.voices()
        const langs = new Set()
        const bookLang = this.#controls.session?.language
        if (bookLang) langs.add(bookLang.toLowerCase())
        for (const doc of this.#controls.documents()) {
            for (const el of doc.querySelectorAll('[lang]')) {
                const l = el.getAttribute('lang')
                if (l && l.length <= 35) langs.add(l.toLowerCase())
            }
        }
        for (const e of app.state().log) if (e.lang) langs.add(String(e.lang).toLowerCase())
        const primaries = [...new Set([...langs].map(l => l.split('-')[0]))]
        const rows = primaries.map(lang => {
            const div = document.createElement('div')
            div.className = 'setting'
            const label = document.createElement('label')
            label.textContent = T.voiceFor(languageName(lang))
            const select = document.createElement('select')
            select.id = `speech-voice-${lang}`
            label.htmlFor = select.id
            const all = voices.filter(v => String(v.lang).toLowerCase().split('-')[0] === lang)
            const own = all.filter(v => !v.unavailable)
            if (!own.length) {
                select.append(new Option(all.length ? `${T.noVoiceChoice}（${all[0].unavailable}）` : T.noVoiceChoice, ''))
                select.disabled = true
            } else {
                select.append(new Option(T.bestVoice, ''))
                for (const v of own) select.append(new Option(`${v.name} (${v.lang})`, v.id))
                select.value = app.chosenVoice(lang) ?? ''
            }
            select.addEventListener('change', () => app.setVoice(lang, select.value || null))
            div.append(label, select)
            return div
        })
        this.#voices.replaceChildren(...rows)
    }
}

export class ReadAloudControls {
    #button
    #announce
    #viewer
    #app = null
    #loading = null
    #session = null
    #documents
    #rate = 1
    #volume = 1
    #shown = 'stopped'
    panel

    /**
     * `button`: the bar's play/pause button; `panelRoot`: the panel's
     * element; `announce(text)` says a text through the polite live region;
     * `documents()` the book documents on screen.
     */
    constructor({ button, panelRoot, viewer, announce, documents }) {
        this.#button = button
        this.#announce = announce
        this.#viewer = viewer
        this.#documents = documents
        this.panel = new SpeechPanel(panelRoot, this)
        button.addEventListener('click', () => this.api.toggle())
        // No sound once the page is going (the window closing, a reload).
        window.addEventListener('pagehide', () => this.#app?.stop())
        this.api = Object.freeze({
            play: from => this.load().then(a => a.play(from ?? null)),
            pause: () => this.#app?.pause(),
            toggle: () => this.load().then(a => a.toggle()),
            stop: () => this.#app?.stop(),
            next: () => this.#app?.next(),
            previous: () => this.#app?.previous(),
            escape: () => this.#app?.escape(),
            setSkip: kinds => this.load().then(a => a.setSkip(kinds)),
            setRate: r => this.load().then(a => a.setRate(r)),
            setVolume: v => this.load().then(a => a.setVolume(v)),
            setVoice: (lang, id) => this.load().then(a => a.setVoice(lang, id)),
            setMarkColour: name => this.load().then(a => a.setMarkColour(name)),
            state: () => this.#app?.state() ?? idle(this.#rate, this.#volume),
        })
    }

    get session() {
        return this.#session
    }

    documents() {
        return this.#documents()
    }

    /** The controller, loaded on first use. */
    load() {
        this.#loading ??= import('./read-aloud.js').then(({ ReadAloud }) => {
            const app = new ReadAloud({ viewer: this.#viewer })
            app.bind(this.#session)
            app.addEventListener('change', e => this.#show(e.detail))
            app.addEventListener('notice', e => {
                this.panel.notify(e.detail.text)
                this.#announce(e.detail.text)
            })
            this.#app = app
            return app
        })
        return this.#loading
    }

    /** A book opened (or none, null): what was read stops. */
    bind(session) {
        this.#session = session
        this.#app?.bind(session)
        this.panel.notify('')
        this.panel.refresh()
        const info = session?.book?.sections?.some(s => s.mediaOverlay) ? overlayInfo(session) : null
        this.#narration = info ? T.narration(info.narrators, formatDuration(info.duration)) : ''
        this.panel.narration(this.#narration)
        this.#title(this.#shown === 'playing')
    }

    #narration = ''

    // The button says what it does, and of a narrated book who reads it:
    // in the page's own one-line tooltip (tooltips.js), and to a screen
    // reader as its description. A title would bring back the desktop's.
    #title(playing) {
        const text = `${playing ? T.pause : T.play} (Ctrl+Shift+S)`
            + (this.#narration ? `　${this.#narration}` : '')
        this.#button.removeAttribute('title')
        this.#button.dataset.tooltip = text
        this.#button.setAttribute('aria-description', text)
    }

    /** Something else took the focus (a panel): reading pauses. */
    pause() {
        this.#app?.pause()
    }

    #show(state) {
        this.#rate = state.rate
        this.#volume = state.volume
        const now = state.playing ? 'playing' : state.paused ? 'paused' : 'stopped'
        this.#button.setAttribute('aria-pressed', String(state.playing))
        this.#title(state.playing)
        this.#button.classList.toggle('playing', state.playing)
        this.panel.show(state)
        if (now !== this.#shown) {
            this.#shown = now
            const text = T.states[now]
            this.panel.say(text)
            this.#announce(text)
        }
    }
}
