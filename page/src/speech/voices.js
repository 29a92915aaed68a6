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
        .then(list => (Array.isArray(list) ? list : [])
            .filter(v => v && typeof v.id === 'string' && typeof v.lang === 'string' && v.lang)
            .map(v => ({ id: `${HOST}:${v.id}`, lang: canonicalLang(v.lang), name: String(v.name ?? v.id),
                engine: HOST, hostId: v.id,
                // A voice the host cannot run fenced off (no sandbox on this
                // machine): listed, never spoken with.
                unavailable: typeof v.unavailable === 'string' && v.unavailable ? v.unavailable : null })))
        .catch(() => [])
    // A failed list is asked for again next time: the host may have been
    // busy, and the reader may try again.
    hostVoiceList.then(list => { if (!list.length) hostVoiceList = null })
    return hostVoiceList
}

// Every voice there is, the engine's first (they need no second process).
export const listVoices = async () => {
    const [engine, host] = await Promise.all([engineVoices(), hostVoices()])
    return [...engine, ...host]
}

// Books tag Chinese and Norwegian by macrolanguage ('zh', 'no'); voices
// name what they speak (Mandarin 'cmn', Cantonese 'yue', Bokmål 'nb').
const spokenLanguage = tag => {
    const primary = primaryOf(tag)
    if (primary === 'zh') return /-(?:hk|mo|yue)(?:-|$)/.test(tag) ? 'yue' : 'cmn'
    if (primary === 'no') return 'nb'
    return primary
}

// The voice to read `lang` with: the one asked for if it speaks that
// language, else one of the same tag, else one of the same primary
// language; never a voice of another language.
export const voiceFor = (voices, lang, preferredId) => {
    const want = normalizeLang(lang)
    if (!want || !Array.isArray(voices)) return null
    const primary = spokenLanguage(want)
    const same = voices.filter(v => !v.unavailable && spokenLanguage(normalizeLang(v.lang)) === primary)
    if (!same.length) return null
    const preferred = preferredId != null ? same.find(v => v.id === preferredId) : null
    if (preferred) return preferred
    return same.find(v => normalizeLang(v.lang) === want)
        // 'en-GB' asked and none: a bare 'en' before 'en-US'.
        ?? same.find(v => normalizeLang(v.lang) === primary)
        // 'fr' asked: the language where it is its own country's (fr-FR,
        // not fr-BE), else the first listed (the engine's come first).
        ?? same.find(v => normalizeLang(v.lang) === `${primary}-${primary}`)
        ?? same[0]
}

// A voice of `lang` that is there but cannot be used, for saying why.
export const unavailableVoiceFor = (voices, lang) => {
    const primary = spokenLanguage(normalizeLang(lang))
    return (Array.isArray(voices) ? voices : [])
        .find(v => v.unavailable && spokenLanguage(normalizeLang(v.lang)) === primary) ?? null
}

// The host takes this much text at a time, counted as its synthesizer sees
// it; longer text is said in pieces, one after another, and the host
// refuses a piece past these. Open JTalk (the Japanese voices) widens each
// ASCII character to three bytes into a buffer of about 1 KB, and spends
// on an ASCII letter or digit some four times a kana's time (it spells and
// counts them): 450 bytes so widened, 240 units of work. eSpeak NG takes a
// line of 1000 bytes (widened bytes are never fewer).
export const MAX_PIECE = Object.freeze({ widened: 450, units: 240 })
const ESPEAK_PIECE = Object.freeze({ widened: 1000, units: Infinity })
const pieceFor = voice => (primaryOf(voice?.lang) === 'ja' ? MAX_PIECE : ESPEAK_PIECE)

export const speechCost = text => {
    let widened = 0
    let units = 0
    for (const ch of String(text)) {
        const c = ch.codePointAt(0)
        if (c < 0x80) {
            widened += 3
            units += /[A-Za-z0-9]/.test(ch) ? 4 : 1
        } else {
            widened += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4
            units += 1
        }
    }
    return { widened, units }
}

const SAYABLE = /[\p{L}\p{N}]/u

const fits = (cost, most) => cost.widened <= most.widened && cost.units <= most.units

// `text` cut into pieces the host takes: after the last sentence end,
// clause mark or space that keeps a piece small enough, else anywhere
// between characters.
export const piecesOf = (text, most = MAX_PIECE) => {
    const pieces = []
    let rest = text
    while (!fits(speechCost(rest), most)) {
        let widened = 0
        let units = 0
        let end = 0
        let cut = -1
        for (const ch of rest) {
            const cost = speechCost(ch)
            widened += cost.widened
            units += cost.units
            if (widened > most.widened || units > most.units) break
            end += ch.length
            if (/[。．！？!?.、，,;；:：\s]/u.test(ch)) cut = end
        }
        const at = cut > 0 ? cut : end
        pieces.push(rest.slice(0, at))
        rest = rest.slice(at)
    }
    if (rest || !pieces.length) pieces.push(rest)
    return pieces
}

// The host makes a piece whole before it plays (Open JTalk: some 4 % of
// the time the piece lasts, on an idle machine), so a long sentence starts
// late. Its first clause is said as a piece of its own: a clause ends in a
// pause anyway, and the rest is made while it plays.
const QUICK_START_AFTER = 24
const QUICK_START_CHARS = 40
const CLAUSE_END = /[、，,;；:：。．.!！?？]/u
export const quickStart = pieces => {
    const [first, ...rest] = pieces
    if (!first || first.length <= QUICK_START_AFTER) return pieces
    for (let i = 8; i < QUICK_START_CHARS; i++) {
        if (CLAUSE_END.test(first[i]) && first[i + 1] !== undefined) {
            return [first.slice(0, i + 1), first.slice(i + 1), ...rest]
        }
    }
    return pieces
}

const hostURL = (endpoint, voice, text) =>
    `${hostService().base}${endpoint}?${new URLSearchParams({ voice: voice.hostId, text })}`

// The exact string the synthesizer is given for `text`. Open JTalk works out
// the readings of Japanese itself, from the words around them: for its
// voices this is the reading it will say, in hiragana (今日は晴れ →
// きょうははれ), so that what will be heard can be checked.
export const spokenForm = async (text, lang, voice = null) => {
    const v = voice ?? voiceFor(await listVoices(), lang)
    const said = String(text ?? '')
    // Other voices read the text as it is written.
    if (v?.engine !== HOST || primaryOf(v.lang) !== 'ja' || !said.trim()) return said
    const parts = await Promise.all(piecesOf(said, pieceFor(v)).map(async piece => {
        const response = await fetch(hostURL('reading', v, piece))
        if (!response.ok) throw new Error(`voice service: ${response.status}`)
        return response.text()
    }))
    return parts.join('')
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
        // What was heard, once it is done: `heard` seconds of sound by the
        // audio clock, and `length` the seconds the text lasts at 1× where
        // the voice tells (the host's sound files), else null.
        this.sound = { heard: 0, length: null }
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

// The least time `text` can take to say at `rate`: a letter or digit in a
// twentieth of a second at 1× (voices say some 15 a second). An utterance
// that "ends" well before it was not heard, whatever its events say.
const LEAST_SECONDS_PER_CHARACTER = 0.02
// Below this, an utterance too short to judge.
const LEAST_JUDGED_SECONDS = 0.15
export const leastSeconds = (text, rate) => {
    const sayable = Array.from(String(text)).filter(ch => SAYABLE.test(ch)).length
    return sayable * LEAST_SECONDS_PER_CHARACTER / rate
}
const tooShort = (text, rate, heard) => {
    const least = leastSeconds(text, rate)
    return least >= LEAST_JUDGED_SECONDS && heard < least
}

// The engine's Flite voices play every utterance through one GStreamer
// pipeline, and set an utterance's rate by a seek with that rate on their
// source before it plays. After an utterance at a rate above 1 the pipeline
// is left in a state where the next utterance, at any rate, ends at once
// without a sample played (start and end still fire), and an utterance at
// rate 1 or below, itself cut short, clears that state; after one at
// exactly 2 the next never ends and the engine's synchronous state change
// holds the page. So: no rate of 2 (a hair below sounds the same), and
// after an utterance faster than 1, a silent one at rate 1 first.
export const ENGINE_MAX_RATE = 1.95
let engineRateLeft = 1
const PRIMER_TEXT = ' '
// The silent utterance ends within milliseconds; one that does not is
// cancelled after this.
const PRIMER_WAIT_MS = 1500

const primeEngine = synth => new Promise(resolve => {
    const u = new SpeechSynthesisUtterance(PRIMER_TEXT)
    u.rate = 1
    u.volume = 0
    const timer = setTimeout(() => {
        synth.cancel()
        resolve()
    }, PRIMER_WAIT_MS)
    const done = () => {
        clearTimeout(timer)
        // The next utterance in a task of its own: one given from within
        // the last one's end is never ended.
        setTimeout(resolve, 0)
    }
    u.addEventListener('end', done)
    u.addEventListener('error', done)
    engineRateLeft = 1
    synth.cancel()
    synth.speak(u)
})

const speakWithEngine = (handle, { text, lang, voice, rate, volume }) => {
    const synth = globalThis.speechSynthesis
    const u = new SpeechSynthesisUtterance(text)
    u.lang = lang
    if (voice.native) u.voice = voice.native
    const engineRate = Math.min(rate, ENGINE_MAX_RATE)
    u.rate = engineRate
    u.volume = volume
    let startedAt = null
    let pausedAt = null
    let pausedFor = 0
    const heard = () => (startedAt == null ? 0
        : (performance.now() - startedAt - pausedFor - (pausedAt != null ? performance.now() - pausedAt : 0)) / 1000)
    u.addEventListener('start', () => {
        startedAt = performance.now()
        handle._started()
    })
    u.addEventListener('end', () => {
        if (handle.finished) return
        handle.sound = { heard: heard(), length: null }
        // Ended far sooner than its text can be said: not heard.
        handle._finish(tooShort(text, engineRate, handle.sound.heard) ? 'unheard' : 'ended')
    })
    u.addEventListener('error', e => {
        handle.sound = { heard: heard(), length: null }
        handle._finish(e.error === 'canceled' || e.error === 'interrupted' ? 'stopped' : 'error')
    })
    u.addEventListener('boundary', e => {
        if (e.name === 'word' || e.name == null) handle._boundary(e.charIndex, e.charLength ?? 0)
    })
    let spoken = false
    const say = () => {
        if (handle.finished) return
        spoken = true
        // One utterance at a time: what was queued before is not ours to finish.
        synth.cancel()
        engineRateLeft = engineRate
        synth.speak(u)
        if (wantPaused) synth.pause()
    }
    let wantPaused = false
    if (engineRateLeft > 1) primeEngine(synth).then(say)
    else say()
    handle.pause = () => {
        wantPaused = true
        if (!handle.finished && spoken) {
            pausedAt ??= performance.now()
            synth.pause()
        }
    }
    handle.resume = () => {
        wantPaused = false
        if (!handle.finished && spoken) {
            if (pausedAt != null) pausedFor += performance.now() - pausedAt
            pausedAt = null
            synth.resume()
        }
    }
    handle.stop = () => {
        if (handle.finished) return
        handle.sound = { heard: heard(), length: null }
        handle._finish('stopped')
        if (spoken) synth.cancel()
    }
}

// Sound made ahead for what is said next (prepare()), by voice and text:
// a host voice makes a sentence in a tenth of a second or more, which would
// otherwise fall between one sentence and the next. A few at most; one is
// used once.
const MADE_AHEAD = 4
const madeAhead = new Map()
const aheadKey = (voice, piece) => `${voice.id}\u0000${piece}`

const fetchSound = async (voice, piece, signal) => {
    const response = await fetch(hostURL('speak', voice, piece), { signal })
    if (!response.ok) throw new Error(`voice service: ${response.status}`)
    return response.blob()
}

/** Starts making the first sound of `text` with `voice`, for a speak() of
 * the same text and voice soon after. Nothing for the engine's voices. */
export const prepare = ({ text, voice }) => {
    if (voice?.engine !== HOST || !String(text ?? '').trim()) return
    const piece = quickStart(piecesOf(String(text), pieceFor(voice)))[0]
    const key = aheadKey(voice, piece)
    if (madeAhead.has(key)) return
    const made = fetchSound(voice, piece)
    made.catch(() => {})
    madeAhead.set(key, made)
    while (madeAhead.size > MADE_AHEAD) madeAhead.delete(madeAhead.keys().next().value)
}

const speakWithHost = (handle, { text, voice, rate, volume }) => {
    const aborter = new AbortController()
    const audio = new Audio()
    const urls = []
    let wantPaused = false
    // The engine deadlocks its page when a sound is unloaded while its
    // media pipeline is still starting (the main thread waits for the
    // pipeline's stream, which waits for the main thread): a sound is let
    // go only once it has loaded or failed.
    const release = () => {
        audio.removeAttribute('src')
        audio.load()
        for (const url of urls) URL.revokeObjectURL(url)
    }
    const finish = how => {
        if (handle.finished) return
        handle._finish(how)
        aborter.abort()
        audio.pause()
        if (!audio.getAttribute('src') || audio.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA || audio.error) {
            release()
            return
        }
        const loaded = () => {
            audio.removeEventListener('loadeddata', loaded)
            audio.removeEventListener('error', loaded)
            release()
        }
        audio.addEventListener('loadeddata', loaded)
        audio.addEventListener('error', loaded)
    }
    const fetchPiece = async piece => {
        const key = aheadKey(voice, piece)
        const ahead = madeAhead.get(key)
        madeAhead.delete(key)
        const blob = await (ahead ?? fetchSound(voice, piece, aborter.signal))
        if (aborter.signal.aborted) throw new DOMException('stopped', 'AbortError')
        const url = URL.createObjectURL(blob)
        urls.push(url)
        return url
    }
    // Seconds of each piece's sound, and of it played (by the media clock,
    // which the element's rate runs faster or slower than the audio clock).
    let length = 0
    let played = 0
    const tally = () => {
        const ranges = audio.played
        for (let k = 0; k < ranges.length; k++) played += ranges.end(k) - ranges.start(k)
        if (Number.isFinite(audio.duration)) length += audio.duration
        handle.sound = { heard: played / rate, length }
    }
    const playToEnd = url => new Promise((resolve, reject) => {
        const ended = () => { tally(); done(); resolve() }
        const failed = () => { done(); reject(new Error(audio.error?.message || 'audio error')) }
        const done = () => {
            audio.removeEventListener('ended', ended)
            audio.removeEventListener('error', failed)
        }
        audio.addEventListener('ended', ended)
        audio.addEventListener('error', failed)
        audio.src = url
        // After the source: a new source resets the element's rate.
        audio.defaultPlaybackRate = rate
        audio.playbackRate = rate
        if (!wantPaused) audio.play().catch(failed)
    })
    audio.preservesPitch = true
    audio.volume = volume
    audio.addEventListener('playing', () => handle._started(), { once: true })
    ;(async () => {
        // A piece with nothing to say (the marks left over from a long run
        // of them) is one a synthesizer fails on: passed by in silence.
        const sayable = quickStart(piecesOf(text, pieceFor(voice))).filter(p => SAYABLE.test(p))
        const pieces = sayable.length ? sayable : [text]
        // The next piece is made while this one plays.
        let next = fetchPiece(pieces[0])
        for (let i = 0; i < pieces.length; i++) {
            const url = await next
            if (handle.finished) return
            next = i + 1 < pieces.length ? fetchPiece(pieces[i + 1]) : null
            next?.catch(() => {})
            await playToEnd(url)
            if (handle.finished) return
            URL.revokeObjectURL(url)
        }
        // Ended without most of its sound played: not heard.
        finish(played < length * 0.9 - 0.05 || tooShort(text, 1, played) ? 'unheard' : 'ended')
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
        if (!handle.finished && audio.getAttribute('src')) audio.play().catch(() => finish('error'))
    }
    handle.stop = () => finish('stopped')
}

// Says `text` in `lang` with `voice` (from listVoices()). The handle's
// `started` resolves when the first sample plays (and rejects if the speech
// ends before that); `done` resolves once, with 'ended', 'stopped', 'error'
// or 'unheard' (it ended far sooner than its text can be said, or with most
// of its sound unplayed); `sound` then tells how long it was heard.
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
