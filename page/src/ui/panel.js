// SPDX-License-Identifier: MIT
// The side panels (contents, search, settings). One is open at a time; an
// open panel takes the focus, and when it closes with the focus in it the
// focus goes back to the button that opened it, so a keyboard reader is
// never left on a hidden element (without the button's tooltip: the reader
// did not go there). An
// open panel with the focus keeps the keys: none turns the book's pages
// behind it (input.js).
//
// Panel events: 'dismiss' when its own close button is pressed.

import { focusQuietly } from './tooltips.js'

export class Panel extends EventTarget {
    #root

    constructor(root) {
        super()
        this.#root = root
        // A click on the panel's background keeps the focus in the panel
        // (and the keys with it) rather than handing it to the page.
        if (!root.hasAttribute('tabindex')) root.tabIndex = -1
        root.querySelector('.panel-close')?.addEventListener('click', () =>
            this.dispatchEvent(new Event('dismiss')))
    }

    get root() {
        return this.#root
    }

    get isOpen() {
        return !this.#root.hidden
    }

    // Key events may come from the window itself, which is no node.
    contains(node) {
        return !!node?.nodeType && this.#root.contains(node)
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

/** The panels by name, each with the button that opens it. */
export class PanelGroup {
    #entries

    #focused

    /** `entries`: {name: {panel, button}}, in the order the page shows them;
     * `focused()` the element with the focus. */
    constructor(entries, { focused = () => globalThis.document?.activeElement ?? null } = {}) {
        this.#entries = new Map(Object.entries(entries))
        this.#focused = focused
        for (const { panel } of this.#entries.values())
            panel.addEventListener('dismiss', () => this.closeAll())
    }

    get anyOpen() {
        return [...this.#entries.values()].some(({ panel }) => panel.isOpen)
    }

    isOpen(name) {
        return !!this.#entries.get(name)?.panel.isOpen
    }

    contains(node) {
        return [...this.#entries.values()].some(({ panel }) => panel.contains(node))
    }

    /** Opens the panel `name` in place of any other. */
    open(name) {
        for (const [other, { panel }] of this.#entries) if (other !== name) panel.close()
        this.#entries.get(name)?.panel.open()
    }

    /** Closes whichever panel is open; true when one was. The focus goes
     * back to the panel's button only from the panel itself (or from
     * nowhere): a reader who went on into the book, to a search match say,
     * stays there. */
    closeAll() {
        const active = this.#focused()
        const lost = !active || active === active.ownerDocument?.body
        let closed = null
        let hadFocus = false
        for (const entry of this.#entries.values()) {
            hadFocus ||= entry.panel.contains(active)
            if (entry.panel.close()) closed = entry
        }
        if (closed?.button && (hadFocus || lost)) focusQuietly(closed.button)
        return !!closed
    }
}
