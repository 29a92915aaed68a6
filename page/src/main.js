// SPDX-License-Identifier: MIT
// Entry point of the reader page. It meets the host's contract: book
// messages arrive as window "message" events ({type: "epub_path", file:
// Base64, path}), the page tells the host it is ready by posting the JSON
// string "loaded" once per load, and window.ReaderApp.cleanup (a property
// read) releases the current book before the host reloads the page.

import { ReaderApp } from './app.js'
import { decodeBase64 } from './book/base64.js'
import * as voices from './speech/voices.js'

const app = new ReaderApp()

const isBookMessage = data => data !== null && typeof data === 'object'
    && data.type === 'epub_path' && typeof data.file === 'string'

const bookOf = data => ({ file: data.file, path: typeof data.path === 'string' ? data.path : '' })

window.addEventListener('message', e => {
    // Only the page itself (the host's script runs in it) may hand over a
    // book; a message from a book frame is ignored whatever it carries.
    if (e.source !== window && e.source !== null) return
    if (!isBookMessage(e.data)) return
    app.openMessage(bookOf(e.data))
})

// The host's delivery script calls this window's postMessage with the book
// message. Posted on, the engine would clone it for the message event: a
// serialised and a deserialised copy of a string a third larger than the
// book, on top of the script's own. Book messages are taken here instead,
// in order, and opened in a later task, as the event would be; every other
// message (and any call on another window) goes on as before. A book sent
// as a real message event still opens through the listener above, and
// none is seen both ways: what is taken here is never posted.
const pending = []
const drain = new MessageChannel()
drain.port1.onmessage = () => {
    const book = pending.shift()
    if (book) app.openMessage(book)
}
const postMessage = window.postMessage
Object.defineProperty(window, 'postMessage', {
    value: function (message, ...rest) {
        if ((this === window || this === undefined || this === null) && isBookMessage(message)) {
            // Only the fields the reader uses; the caller's object is let go.
            pending.push(bookOf(message))
            drain.port2.postMessage(null)
            return
        }
        return postMessage.call(this ?? window, message, ...rest)
    },
    writable: true, configurable: true, enumerable: true,
})

// A documented, harmless inspection surface; end-to-end tests use it.
const api = {
    /** Read (not called) by the host before each reload: releases the book. */
    get cleanup() {
        app.release()
        return true
    },
    state: () => app.state(),
    next: () => app.next(),
    prev: () => app.prev(),
    goLeft: () => app.goLeft(),
    goRight: () => app.goRight(),
    goTo: target => app.goTo(target),
    goToFraction: f => app.goToFraction(f),
    back: () => app.back(),
    forward: () => app.forward(),
    first: () => app.first(),
    last: () => app.last(),
    contentDocument: () => app.contentDocuments()[0] ?? null,
    contentDocuments: () => app.contentDocuments(),
    footnoteDocument: () => app.footnoteDocument(),
    /** Looks up the word at the book's selection or caret, as Ctrl+D does. */
    lookUp: () => app.lookUp(),
    dictionaryState: () => app.dictionaryState(),
    visibleText: () => app.visibleText(),
    settings: () => app.settings,
    setSettings: changes => app.setSettings(changes),
    search: query => app.search(query),
    readAloud: app.readAloud,
    events: app,
    /** The page's Base64 decoder, for checking it against other decoders. */
    decodeBase64: (text, options) => decodeBase64(text, options),
    /** The voices read-aloud speaks with (nothing runs until called). */
    voices: Object.freeze({ ...voices }),
}
Object.defineProperty(window, 'ReaderApp', { value: Object.freeze(api), enumerable: true })

// Ready: the listener is in place. Only JSON strings go to the host.
try {
    window.chrome?.webview?.postMessage?.('loaded')
} catch (e) {
    console.warn('could not tell the host the page is ready', e)
}
