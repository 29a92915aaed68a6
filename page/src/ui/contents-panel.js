// SPDX-License-Identifier: MIT
// The table of contents panel: the book's navigation as nested lists, the
// entry being read marked as the current location and brought into view
// whenever the panel opens. An entry with entries under it can be folded;
// folds last as long as the book is open, except that the branch holding
// the entry being read is unfolded when the panel opens, so the reader
// always sees where they are.
//
// Events: 'go' {href} when an entry is chosen.

import { Panel } from './panel.js'
import { TEXT } from '../locale/messages.js'
import { isRtlLanguage } from '../writing/content-language.js'

/** Ids of the entries of `toc` that hold the entry `id`, outermost first
 * (null when `id` is not in `toc`). */
export const branchPath = (toc, id) => {
    for (const item of toc ?? []) {
        if (item.id === id) return []
        const below = branchPath(item.subitems, id)
        if (below) return [item.id, ...below]
    }
    return null
}

export class ContentsPanel extends Panel {
    #nav
    #toc = null
    #current = null

    constructor(root) {
        super(root)
        this.#nav = root.querySelector('#toc')
    }

    /** Lists `toc` (foliate-js's items: label, href, id, subitems). */
    show(toc, language) {
        const nav = this.#nav
        this.#toc = toc
        this.#current = null
        nav.lang = language
        nav.dir = isRtlLanguage(language) ? 'rtl' : 'ltr'
        if (!toc?.length) {
            const p = document.createElement('p')
            p.className = 'empty'
            p.textContent = TEXT.noToc
            nav.replaceChildren(p)
            return
        }
        let branches = 0
        const build = items => {
            const ol = document.createElement('ol')
            for (const item of items) {
                const li = document.createElement('li')
                const a = document.createElement(item.href ? 'a' : 'span')
                a.textContent = item.label?.trim() || '—'
                if (item.href) {
                    a.href = '#'
                    a.dataset.href = item.href
                    a.dataset.id = item.id
                    a.addEventListener('click', e => {
                        e.preventDefault()
                        this.dispatchEvent(new CustomEvent('go', { detail: { href: item.href } }))
                    })
                }
                if (item.subitems?.length) {
                    const list = build(item.subitems)
                    list.id = `toc-branch-${++branches}`
                    const toggle = document.createElement('button')
                    toggle.type = 'button'
                    toggle.className = 'toc-toggle'
                    toggle.setAttribute('aria-controls', list.id)
                    toggle.setAttribute('aria-label', TEXT.tocBranch(a.textContent))
                    toggle.addEventListener('click', () => this.#fold(li, !list.hidden))
                    // Space turns pages anywhere else in the reader; on the
                    // button it folds, as on any button.
                    toggle.addEventListener('keydown', e => {
                        if (e.key !== ' ' || e.ctrlKey || e.altKey || e.metaKey) return
                        e.preventDefault()
                        toggle.click()
                    })
                    li.dataset.branch = item.id
                    li.append(toggle, a, list)
                    this.#fold(li, false)
                } else li.append(a)
                ol.append(li)
            }
            return ol
        }
        nav.replaceChildren(build(toc))
    }

    #fold(li, folded) {
        li.querySelector(':scope > ol').hidden = folded
        li.querySelector(':scope > .toc-toggle').setAttribute('aria-expanded', String(!folded))
    }

    /** Folds (or unfolds) the entries under the entry `id`. */
    fold(id, folded = true) {
        const li = this.#nav.querySelector(`li[data-branch="${id}"]`)
        if (li) this.#fold(li, folded)
    }

    clear() {
        this.#toc = null
        this.#current = null
        this.#nav.replaceChildren()
    }

    /** Marks the entry of `tocItem` as the one being read. */
    highlight(tocItem) {
        const nav = this.#nav
        nav.querySelectorAll('[aria-current]').forEach(a => a.removeAttribute('aria-current'))
        this.#current = tocItem?.id ?? null
        if (this.#current == null) return
        const a = nav.querySelector(`a[data-id="${this.#current}"]`)
        if (a) {
            a.setAttribute('aria-current', 'location')
            if (this.isOpen) {
                this.#unfoldCurrent()
                a.scrollIntoView({ block: 'nearest' })
            }
        }
    }

    #unfoldCurrent() {
        for (const id of branchPath(this.#toc, this.#current) ?? []) this.fold(id, false)
    }

    open() {
        this.#unfoldCurrent()
        super.open()
    }

    // The entry being read, in view, else the first entry (not the fold
    // button before it).
    focusTarget() {
        const current = this.#nav.querySelector('a[aria-current]')
        current?.scrollIntoView({ block: 'center' })
        return current ?? this.#nav.querySelector('a[href]') ?? super.focusTarget()
    }
}
