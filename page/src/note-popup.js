// SPDX-License-Identifier: MIT
// The footnote popup: a link to a note (EPUB 3.3 noteref, or one that looks
// like it) shows the note over the page instead of leaving it; any other
// link is followed.
//
// Events: 'go' {href} when a link inside the note is followed.

import { FootnoteHandler } from 'foliate-js/footnotes.js'

export class NotePopup extends EventTarget {
    #root
    #body
    #handler = new FootnoteHandler()
    #view = null
    #styles

    /** `styles` gives the reader's styles for the note's renderer. */
    constructor(root, { styles }) {
        super()
        this.#root = root
        this.#body = root.querySelector('#footnote-body')
        this.#styles = styles
        root.querySelector('#footnote-close').addEventListener('click', () => this.hide())
        this.#handler.addEventListener('before-render', e => {
            const { view } = e.detail
            view.addEventListener('link', ev => {
                ev.preventDefault()
                this.hide()
                this.dispatchEvent(new CustomEvent('go', { detail: { href: ev.detail.href } }))
            })
            view.addEventListener('external-link', ev => ev.preventDefault())
            this.#body.replaceChildren(view)
            view.renderer.setAttribute('flow', 'scrolled')
            view.renderer.setAttribute('margin', '8px')
            view.renderer.setAttribute('gap', '4%')
            view.renderer.setStyles?.(this.#styles())
        })
        this.#handler.addEventListener('render', e => {
            this.#root.hidden = false
            this.#view = e.detail.view
        })
    }

    get isOpen() {
        return !this.#root.hidden
    }

    contains(node) {
        return this.#root.contains(node)
    }

    /** The note's document while it is shown. */
    get document() {
        return this.#view?.renderer?.getContents?.()?.[0]?.doc ?? null
    }

    /**
     * Takes a 'link' event of `session`'s view: shows the note it points to,
     * else follows it. `isCurrent` says whether the session is still shown.
     */
    handleLink(session, e, isCurrent) {
        const { href } = e.detail
        // The link is held back while its target is looked at: only an
        // element of the body can be a note; a <title> or anything else in
        // the head that calls itself one is not shown in a popup.
        e.preventDefault()
        const follow = () => session.view?.goTo(href)
        targetInBody(session, href).then(inBody => {
            if (!isCurrent()) return
            if (!inBody) return follow()
            let held = false
            const promise = this.#handler.handle(session.book,
                { detail: e.detail, preventDefault: () => { held = true } })
            if (!held) return follow()
            promise?.catch(err => {
                console.warn(err)
                // A note we could not extract: follow the link instead.
                follow()
            })
        })
    }

    hide() {
        this.#root.hidden = true
        try { this.#view?.close() } catch { /* already gone */ }
        this.#view?.remove()
        this.#view = null
        this.#body.replaceChildren()
    }
}

const targetInBody = async (session, href) => {
    try {
        const { index, anchor } = await session.book.resolveHref(href)
        if (!anchor) return true
        const shown = session.view.renderer.getContents?.().find(c => c.index === index)?.doc
        const doc = shown ?? await session.book.sections[index].createDocument()
        const el = anchor(doc)
        const node = el?.startContainer ?? el
        if (!node || node === doc.documentElement) return true
        const body = doc.body ?? doc.querySelector('body')
        return !body || body.contains(node)
    } catch {
        return true
    }
}
