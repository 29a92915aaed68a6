// SPDX-License-Identifier: MIT
// A side panel (contents, search, settings): shown and hidden as a whole, it
// takes the focus when it opens. Giving the focus back to the button that
// opened it is for whoever owns that button, when close() says it was open.
//
// Events: 'dismiss' when its own close button is pressed.

export class Panel extends EventTarget {
    #root

    constructor(root) {
        super()
        this.#root = root
        root.querySelector('.panel-close')?.addEventListener('click', () =>
            this.dispatchEvent(new Event('dismiss')))
    }

    get root() {
        return this.#root
    }

    get isOpen() {
        return !this.#root.hidden
    }

    contains(node) {
        return this.#root.contains(node)
    }

    open() {
        this.#root.hidden = false
        this.focusTarget()?.focus()
    }

    /** Hides the panel; true when it was open. */
    close() {
        const wasOpen = this.isOpen
        this.#root.hidden = true
        return wasOpen
    }

    // The panel's first control, else its close button.
    focusTarget() {
        return this.#root.querySelector('.panel-body a[href], .panel-body :is(input, select, button)')
            ?? this.#root.querySelector('.panel-close')
    }
}
