// SPDX-License-Identifier: MIT
// What the reader is busy with and what went wrong: the loading box with its
// progress and a button that gives up the open ('cancel' event), and the
// error box. The error box is modal: what lies behind it is inert and its
// close button has the focus until it closes.

import { ERRORS, TEXT } from '../locale/messages.js'

/**
 * The texts of the error box for a BookError: what happened and what to do
 * (with the book's file name, the file inside the book that is missing when
 * one is, and whether the previous book is still shown), then the technical
 * reason: in Japanese, with the error's own message where it adds to it.
 */
export const errorTexts = (error, { fileName = '', previousKept = false } = {}) => {
    const kind = Object.hasOwn(ERRORS, error?.code ?? '') ? error.code : 'unknown'
    const { title, detail, reason: why } = ERRORS[kind]
    const message = error?.message ?? ''
    let reason = ''
    if (typeof why === 'function') reason = TEXT.errorReason(why(error))
    else if (message) reason = why ? TEXT.errorReasonWith(why, message) : TEXT.errorReason(message)
    return {
        kind,
        message,
        title,
        detail: [fileName ? `「${fileName}」` : '', error?.file ? TEXT.missingFile(error.file) : '', detail,
            previousKept ? TEXT.previousKept : '']
            .filter(Boolean).join('\n'),
        reason,
    }
}

// How long a line said stays in the live region once a newer one follows:
// a screen reader fetches the text of the line it was told about after the
// event, and a line already gone by then is not heard.
export const ANNOUNCED_KEPT_MS = 1500

/**
 * Says what the reader does on its own (where the reader is, a search's
 * count, caret browsing on and off, reading aloud) through one polite live
 * region. Each text is a new child element: this engine tells the
 * accessibility bus of an element added to a live region
 * (object:children-changed:add, which carries the text), but nothing when
 * the text of one already there is replaced. So the same text said twice
 * is heard twice. The older lines are dropped once a screen reader has
 * had time to fetch them.
 */
export class Announcer {
    #region
    #timer = 0
    // When each line was said.
    #said = new WeakMap()

    constructor(region) {
        this.#region = region
        // Each line is heard alone, not the whole region again.
        region?.setAttribute('aria-atomic', 'false')
        region?.setAttribute('aria-relevant', 'additions')
    }

    get region() {
        return this.#region
    }

    say(text) {
        const region = this.#region
        if (!region || !text) return
        const line = region.ownerDocument.createElement('div')
        line.textContent = text
        this.#said.set(line, performance.now())
        this.#prune(line)
        region.append(line)
        clearTimeout(this.#timer)
        this.#timer = setTimeout(() => this.#prune(line), ANNOUNCED_KEPT_MS)
    }

    // Drops the lines before `newest` that have been there long enough,
    // and every one but the last before it: at most two stay.
    #prune(newest) {
        const now = performance.now()
        const older = [...this.#region.children].filter(el => el !== newest)
        older.forEach((el, i) => {
            if (i < older.length - 1 || now - (this.#said.get(el) ?? 0) >= ANNOUNCED_KEPT_MS) el.remove()
        })
        // Text left in the region from before (not one of its lines).
        for (const node of [...this.#region.childNodes]) if (node.nodeType !== 1) node.remove()
    }
}

// An open done sooner than this shows no loading box: a box that flashes up
// and is gone before it can be read only makes the screen flicker.
export const LOADING_DELAY_MS = 300

export class ReaderStatus extends EventTarget {
    #loading
    #showTimer = 0
    #progress
    #loadingText
    #error
    #shown = null
    #busy = false

    #announcer

    constructor({ loading, error, announcer }) {
        super()
        this.#announcer = new Announcer(announcer)
        this.#loading = loading
        this.#loadingText = loading.querySelector('#loading-text')
        this.#progress = loading.querySelector('#loading-progress')
        const cancel = loading.querySelector('#loading-cancel')
        cancel.textContent = TEXT.cancelOpen
        // Named, or a screen reader says only "progress bar".
        this.#progress.setAttribute('aria-label', TEXT.loadingProgress)
        cancel.addEventListener('click', () => this.dispatchEvent(new Event('cancel')))
        this.#error = error
        error.querySelector('#error-close').addEventListener('click', () => this.hideError())
    }

    get loading() {
        return this.#busy
    }

    showLoading(text, fraction) {
        this.#busy = true
        this.#loadingText.textContent = text
        this.setProgress(fraction)
        if (!this.#loading.hidden || this.#showTimer) return
        this.#showTimer = setTimeout(() => {
            this.#showTimer = 0
            if (this.#busy) this.#loading.hidden = false
        }, LOADING_DELAY_MS)
    }

    setProgress(fraction) {
        this.#progress.value = fraction
    }

    hideLoading() {
        this.#busy = false
        clearTimeout(this.#showTimer)
        this.#showTimer = 0
        this.#loading.hidden = true
    }

    /** The error shown, as {kind, message}, or null. */
    get error() {
        return this.#error.hidden ? null : this.#shown
    }

    get errorShown() {
        return !this.#error.hidden
    }

    /** Shows the error box for `error` (see errorTexts); returns {kind, message}. */
    showError(error, context) {
        const texts = errorTexts(error, context)
        this.#shown = { kind: texts.kind, message: texts.message }
        this.#error.querySelector('#error-title').textContent = texts.title
        this.#error.querySelector('#error-detail').textContent = texts.detail
        const reason = this.#error.querySelector('#error-reason')
        reason.textContent = texts.reason
        reason.hidden = !texts.reason
        this.#error.hidden = false
        // The live region stays live: what is said while the box is up
        // (reading aloud stopping, say) is still heard.
        const region = this.#announcer.region
        for (const el of this.#error.parentElement.children) if (el !== this.#error && el !== region) el.inert = true
        this.#error.querySelector('#error-close').focus()
        // The focus lands on the close button, which a screen reader names
        // alone: what went wrong is said with it.
        this.#announcer.say(texts.title)
        return this.#shown
    }

    hideError() {
        if (this.#error.hidden) return
        const doc = this.#error.ownerDocument
        const hadFocus = this.#error.contains(doc.activeElement)
        this.#error.hidden = true
        for (const el of this.#error.parentElement.children) el.inert = false
        if (hadFocus) doc.activeElement.blur()
    }

    /** Says `text` through the polite live region (see Announcer). */
    announce(text) {
        this.#announcer.say(text)
    }

    /** The announcer itself, for the parts that say things on their own. */
    get announcer() {
        return this.#announcer
    }
}
