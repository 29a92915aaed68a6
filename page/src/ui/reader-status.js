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
        this.#announcer = announcer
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
        for (const el of this.#error.parentElement.children) if (el !== this.#error) el.inert = true
        this.#error.querySelector('#error-close').focus()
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

    /** Says `text` through the polite live region; the same text said
     * again is said again (the region is emptied first). */
    announce(text) {
        const region = this.#announcer
        if (!region) return
        region.textContent = ''
        requestAnimationFrame(() => { region.textContent = text })
    }
}
