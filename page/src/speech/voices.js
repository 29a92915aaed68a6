// SPDX-License-Identifier: MIT
// Where the sound of a piece of text comes from. Two kinds of voice:
//
// - 'engine': the web engine's own speechSynthesis (Flite here: English
//   only), which speaks straight to the output and reports start and end;
// - 'host': the host's voice service, reached at a path of the reader's own
//   origin that only this frame knows (the host puts its key on `window`
//   before any script of the page runs; a book's frames run no script and so
//   cannot learn it). It answers a WAV file per utterance, which an <audio>
//   element plays through the engine's media stack.
//
// Nothing here runs, loads or asks the host anything until the first call:
// reading aloud costs a book's opening nothing.

const ENGINE = 'engine'
const HOST = 'host'

// speechSynthesis fills its list after the page starts; a page that asks
// early gets an empty one and a voiceschanged event later.
const ENGINE_VOICES_WAIT_MS = 1500

export const MIN_RATE = 0.5
export const MAX_RATE = 2

const clamp = (x, lo, hi, fallback) => (Number.isFinite(x) ? Math.min(hi, Math.max(lo, x)) : fallback)

// BCP 47 tags compare case-insensitively; engines write 'en_US' too.
export const normalizeLang = lang => String(lang ?? '').trim().replace(/_/g, '-').toLowerCase()
const primaryOf = lang => normalizeLang(lang).split('-')[0]
// The tag as BCP 47 writes it ('en-US', 'zh-Hant-TW'), for showing and
// handing on; comparisons go through normalizeLang.
export const canonicalLang = lang => {
    const tag = String(lang ?? '').trim().replace(/_/g, '-')
    try {
        return Intl.getCanonicalLocales(tag)[0] ?? ''
    } catch {
        return tag
    }
}

const hostService = () => {
    const service = globalThis.quirelleVoiceService
    return service && typeof service.base === 'string' ? service : null
}

const engineVoices = async () => {
    const synth = globalThis.speechSynthesis
    if (!synth) return []
    let list = synth.getVoices()
    if (!list.length) {
        list = await new Promise(resolve => {
            const done = () => {
                clearTimeout(timer)
                synth.removeEventListener('voiceschanged', done)
                resolve(synth.getVoices())
            }
            const timer = setTimeout(done, ENGINE_VOICES_WAIT_MS)
            synth.addEventListener('voiceschanged', done)
        })
    }
    return list.map(v => ({
        id: `${ENGINE}:${v.voiceURI || v.name}`,
        lang: v.lang ? canonicalLang(v.lang) : 'en',
        name: v.name,
        engine: ENGINE,
        native: v,
    }))
}

let hostVoiceList = null
const hostVoices = () => {
    const service = hostService()
    if (!service) return Promise.resolve([])
    hostVoiceList ??= fetch(`${service.base}voices`)
        .then(r => (r.ok ? r.json() : []))
        .then(list => (Array.isArray(list) ? list : []).filter(v => v && typeof v.id === 'string' && v.lang)
            .map(v => ({ id: `${HOST}:${v.id}`, lang: canonicalLang(v.lang), name: String(v.name ?? v.id),
                engine: HOST, hostId: v.id, reads: v.reads ?? 'text' })))
        .catch(() => [])
    return hostVoiceList
}

// Every voice there is, the engine's first (they need no second process).
export const listVoices = async () => {
    const [engine, host] = await Promise.all([engineVoices(), hostVoices()])
    return [...engine, ...host]
}

// The voice to read `lang` with: the one asked for if it speaks that
// language, else one of the same tag, else one of the same primary
// language; never a voice of another language.
export const voiceFor = (voices, lang, preferredId) => {
    const want = normalizeLang(lang)
    if (!want || !Array.isArray(voices)) return null
    const primary = primaryOf(want)
    const same = voices.filter(v => primaryOf(v.lang) === primary)
    if (!same.length) return null
    const preferred = preferredId != null ? same.find(v => v.id === preferredId) : null
    if (preferred) return preferred
    return same.find(v => normalizeLang(v.lang) === want)
        // 'en' asked: any English; 'en-GB' asked: a bare 'en' before 'en-US'.
        ?? same.find(v => normalizeLang(v.lang) === primary)
        ?? same[0]
}

// A japanese voice of the host may read kana only: the readings are worked
// out here, where the book's own ruby was already put in by the caller.
const needsReadings = (voice, lang) => voice?.engine === HOST && voice.reads === 'kana' && primaryOf(lang) === 'ja'

// Filled in once a reading analyser is bundled.
const readings = () => Promise.reject(new Error('no reading analyser'))

// The exact string the synthesizer is given for `text`.
export const spokenForm = async (text, lang, voice = null) => {
    const v = voice ?? voiceFor(await listVoices(), lang)
    if (!needsReadings(v, lang)) return String(text)
    const { toKana } = await readings()
    return toKana(String(text))
}

class Speech extends EventTarget {
    #settle
    #start
    #failStart
    #ended = false
    constructor() {
        super()
        this.started = new Promise((resolve, reject) => {
            this.#start = resolve
            this.#failStart = reject
        })
        // A handle nobody waits on must not raise an unhandled rejection.
        this.started.catch(() => {})
        this.done = new Promise(resolve => { this.#settle = resolve })
    }
    _started() { this.#start() }
    _finish(how) {
        if (this.#ended) return
        this.#ended = true
        this.#failStart(new Error(`speech ${how} before it started`))
        this.#settle(how)
    }
    get finished() { return this.#ended }
    _boundary(charIndex, charLength) {
        this.dispatchEvent(new CustomEvent('boundary', { detail: { charIndex, charLength } }))
    }
}

const speakWithEngine = (handle, { text, lang, voice, rate, volume }) => {
    const synth = globalThis.speechSynthesis
    const u = new SpeechSynthesisUtterance(text)
    u.lang = lang
    if (voice.native) u.voice = voice.native
    u.rate = rate
    u.volume = volume
    u.addEventListener('start', () => handle._started())
    u.addEventListener('end', () => handle._finish('ended'))
    u.addEventListener('error', e => handle._finish(e.error === 'canceled' || e.error === 'interrupted' ? 'stopped' : 'error'))
    u.addEventListener('boundary', e => {
        if (e.name === 'word' || e.name == null) handle._boundary(e.charIndex, e.charLength ?? 0)
    })
    // One utterance at a time: what was queued before is not ours to finish.
    synth.cancel()
    synth.speak(u)
    handle.pause = () => { if (!handle.finished) synth.pause() }
    handle.resume = () => { if (!handle.finished) synth.resume() }
    handle.stop = () => {
        if (handle.finished) return
        handle._finish('stopped')
        synth.cancel()
    }
}

const speakWithHost = (handle, { text, lang, voice, rate, volume }) => {
    const service = hostService()
    const aborter = new AbortController()
    const audio = new Audio()
    let url = null
    let wantPaused = false
    const release = () => {
        audio.removeAttribute('src')
        audio.load()
        if (url) URL.revokeObjectURL(url)
        url = null
    }
    const finish = how => {
        if (handle.finished) return
        handle._finish(how)
        aborter.abort()
        audio.pause()
        release()
    }
    audio.preservesPitch = true
    audio.volume = volume
    audio.addEventListener('playing', () => handle._started(), { once: true })
    audio.addEventListener('ended', () => finish('ended'))
    audio.addEventListener('error', () => finish('error'))
    ;(async () => {
        const said = await spokenForm(text, lang, voice)
        const query = new URLSearchParams({ voice: voice.hostId, text: said })
        const response = await fetch(`${service.base}speak?${query}`, { signal: aborter.signal })
        if (!response.ok) throw new Error(`voice service: ${response.status}`)
        const blob = await response.blob()
        if (handle.finished) return
        url = URL.createObjectURL(blob)
        audio.src = url
        // Set after the source: loading a source resets the element's rate.
        audio.defaultPlaybackRate = rate
        audio.playbackRate = rate
        if (!wantPaused) await audio.play()
    })().catch(e => {
        if (!handle.finished) {
            console.warn('speech:', e)
            finish('error')
        }
    })
    handle.pause = () => {
        wantPaused = true
        if (!handle.finished) audio.pause()
    }
    handle.resume = () => {
        wantPaused = false
        if (!handle.finished && audio.src) audio.play().catch(() => finish('error'))
    }
    handle.stop = () => finish('stopped')
}

// Says `text` in `lang` with `voice` (from listVoices()); the handle ends
// once, with 'ended', 'stopped' or 'error'.
export const speak = ({ text, lang, voice, rate = 1, volume = 1 }) => {
    const handle = new Speech()
    const options = {
        text: String(text ?? ''),
        lang: canonicalLang(lang) || voice?.lang || 'en',
        voice,
        rate: clamp(Number(rate), MIN_RATE, MAX_RATE, 1),
        volume: clamp(Number(volume), 0, 1, 1),
    }
    handle.pause = handle.resume = handle.stop = () => {}
    if (!voice || (voice.engine !== ENGINE && voice.engine !== HOST)) {
        handle._finish('error')
        return handle
    }
    if (!options.text.trim()) {
        queueMicrotask(() => {
            handle._started()
            handle._finish('ended')
        })
        return handle
    }
    if (voice.engine === ENGINE) speakWithEngine(handle, options)
    else speakWithHost(handle, options)
    return handle
}
