// SPDX-License-Identifier: MIT
// Places in the book the reader can go back to. The book's view keeps the
// places themselves (every jump pushes the target, every page turn updates
// the place it is at); each of its pushes is mirrored by a same-document
// entry in the page's own session history. Back and forward of any origin
// (the reader's buttons and keys, the engine's mouse buttons, context menu
// and shortcuts) then move through the page's history, and its popstate
// moves the book: one path, whatever asked.
//
// A reload starts a fresh reader: entries left by an earlier page load or an
// earlier book carry another owner and are not acted on.
//
// Events: 'change' when whether back or forward is possible changes.

let loads = 0

export class PlaceHistory extends EventTarget {
    #win
    // Names this page load: entries of an earlier load are not ours.
    #owner = `${Date.now().toString(36)}.${Math.random().toString(36).slice(2)}.${++loads}`
    #book = 0
    #view = null
    #at = 0
    #length = 1

    constructor(win = window) {
        super()
        this.#win = win
        win.addEventListener('popstate', e => this.#onPopState(e.state))
    }

    get canGoBack() {
        return !!this.#view && this.#at > 0
    }

    get canGoForward() {
        return !!this.#view && this.#at < this.#length - 1
    }

    /** Follows the places of `view` (a foliate-js view) from now on. */
    attach(view) {
        this.#view = view
        this.#book++
        this.#at = 0
        this.#length = 1
        // The entry the reader is on becomes this book's first place; the
        // entries after it, if any, are dropped by the first push.
        this.#win.history.replaceState(this.#state(0), '')
        const places = view.history
        const push = places.pushState.bind(places)
        places.pushState = target => {
            let pushed = false
            const onChange = () => { pushed = true }
            places.addEventListener('index-change', onChange)
            try {
                push(target)
            } finally {
                places.removeEventListener('index-change', onChange)
            }
            if (!pushed || view !== this.#view) return
            this.#at++
            this.#length = this.#at + 1
            this.#win.history.pushState(this.#state(this.#at), '')
            this.#changed()
        }
        this.#changed()
    }

    detach() {
        this.#view = null
        this.#changed()
    }

    back() {
        if (this.canGoBack) this.#win.history.back()
    }

    forward() {
        if (this.canGoForward) this.#win.history.forward()
    }

    #state(at) {
        return { quirellePlace: { owner: this.#owner, book: this.#book, at } }
    }

    #onPopState(state) {
        const place = state?.quirellePlace
        const view = this.#view
        if (!view || place?.owner !== this.#owner || place.book !== this.#book) return
        const steps = place.at - this.#at
        this.#at = place.at
        const places = view.history
        // The view's own history goes to the same place one step at a time;
        // only the last of several steps is shown.
        for (let i = 0; i < Math.abs(steps); i++) {
            if (steps < 0) places.back()
            else places.forward()
        }
        this.#changed()
    }

    #changed() {
        this.dispatchEvent(new Event('change'))
    }
}
