// SPDX-License-Identifier: MIT
// The table of contents panel: the book's navigation as nested lists, the
// entry being read marked as the current location.
//
// Events: 'go' {href} when an entry is chosen.

import { Panel } from './panel.js'
import { TEXT } from './messages.js'

/** Whether `lang` is written from right to left (false when unknown). */
export const isRtlLanguage = lang => {
    try {
        const loc = new Intl.Locale(lang)
        return (loc.getTextInfo?.() ?? loc.textInfo)?.direction === 'rtl'
    } catch {
        return false
    }
}

export class ContentsPanel extends Panel {
    #nav

    constructor(root) {
        super(root)
        this.#nav = root.querySelector('#toc')
    }

    /** Lists `toc` (foliate-js's items: label, href, id, subitems). */
    show(toc, language) {
        const nav = this.#nav
        nav.lang = language
        nav.dir = isRtlLanguage(language) ? 'rtl' : 'ltr'
        if (!toc?.length) {
            const p = document.createElement('p')
            p.className = 'empty'
            p.textContent = TEXT.noToc
            nav.replaceChildren(p)
            return
        }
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
                li.append(a)
                if (item.subitems?.length) li.append(build(item.subitems))
                ol.append(li)
            }
            return ol
        }
        nav.replaceChildren(build(toc))
    }

    clear() {
        this.#nav.replaceChildren()
    }

    /** Marks the entry of `tocItem` as the one being read. */
    highlight(tocItem) {
        const nav = this.#nav
        nav.querySelectorAll('[aria-current]').forEach(a => a.removeAttribute('aria-current'))
        if (tocItem?.id == null) return
        const a = nav.querySelector(`a[data-id="${tocItem.id}"]`)
        if (a) {
            a.setAttribute('aria-current', 'location')
            if (this.isOpen) a.scrollIntoView({ block: 'nearest' })
        }
    }

    // The entry being read, in view, else the first one.
    focusTarget() {
        const current = this.#nav.querySelector('a[aria-current]')
        current?.scrollIntoView({ block: 'center' })
        return current ?? super.focusTarget()
    }
}
