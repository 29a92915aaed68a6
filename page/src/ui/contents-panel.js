// SPDX-License-Identifier: MIT
// The table of contents panel: the book's navigation as a tree (WAI-ARIA
// tree view), the entry being read marked as the current location and
// brought into view whenever the panel opens. An entry with entries under
// it can be folded; folds last as long as the book is open, except that the
// branch holding the entry being read is unfolded when the panel opens, so
// the reader always sees where they are.
//
// The tree is one stop in the Tab order and keeps its keys: ↑ ↓ Home End
// move the focus between the entries shown, the arrow towards the end of a
// line opens a branch (then enters it) and the one towards its start folds
// it (then goes up to the entry above), so they are mirrored in a list that
// runs right to left; Enter opens the focused entry. The focused entry is
// the one drawn as chosen, so what Enter opens is what the reader sees
// marked.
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

/**
 * What a key does in the tree, for the entry it is pressed on: {move}
 * ('next', 'previous', 'first', 'last', 'parent', 'child'), {fold: bool},
 * {open: true}, or null when the key is not the tree's. `entry` is
 * {branch, folded}; `rtl` whether the list runs right to left.
 */
export const treeKey = (key, entry, rtl = false) => {
    const inward = rtl ? 'ArrowLeft' : 'ArrowRight'
    const outward = rtl ? 'ArrowRight' : 'ArrowLeft'
    switch (key) {
        case 'ArrowDown': return { move: 'next' }
        case 'ArrowUp': return { move: 'previous' }
        case 'Home': return { move: 'first' }
        case 'End': return { move: 'last' }
        case 'Enter': return { open: true }
        case inward:
            if (!entry.branch) return { move: 'none' }
            return entry.folded ? { fold: false } : { move: 'child' }
        case outward:
            return entry.branch && !entry.folded ? { fold: true } : { move: 'parent' }
        default: return null
    }
}

// An entry's own line (its group of entries aside), for scrolling it into view.
const labelOf = entry => entry.querySelector(':scope > .toc-label') ?? entry

export class ContentsPanel extends Panel {
    #nav
    #toc = null
    #current = null

    constructor(root) {
        super(root)
        this.#nav = root.querySelector('#toc')
        this.#nav.addEventListener('keydown', this.#onKey)
        this.clear()
    }

    /** Lists `toc` (foliate-js's items: label, href, id, subitems). */
    show(toc, language) {
        const nav = this.#nav
        this.#toc = toc
        this.#current = null
        nav.lang = language
        nav.dir = isRtlLanguage(language) ? 'rtl' : 'ltr'
        if (!toc?.length) {
            this.#say(TEXT.noToc)
            return
        }
        const build = items => {
            const ol = document.createElement('ol')
            for (const item of items) {
                // The entry is the list item, not its link: this engine hands
                // a link with role=treeitem to the desktop as a plain link,
                // and the tree around it as a section, so a screen reader
                // heard no tree, no levels and no folds. An item holds its
                // group, which gives the levels and positions.
                const li = document.createElement('li')
                li.setAttribute('role', 'treeitem')
                li.tabIndex = -1
                const label = document.createElement(item.href ? 'a' : 'span')
                label.className = 'toc-label'
                label.textContent = item.label?.trim() || '—'
                if (item.href) {
                    // No href: the entry takes the focus, the link is only
                    // what a pointer clicks.
                    label.dataset.href = item.href
                    li.dataset.id = item.id
                    label.addEventListener('click', e => {
                        e.preventDefault()
                        this.#focus(li)
                        this.#open(li)
                    })
                }
                if (item.subitems?.length) {
                    const list = build(item.subitems)
                    list.setAttribute('role', 'group')
                    // For the pointer: the keys fold from the entry itself,
                    // so the button is no stop of its own.
                    const toggle = document.createElement('button')
                    toggle.type = 'button'
                    toggle.className = 'toc-toggle'
                    toggle.tabIndex = -1
                    toggle.setAttribute('aria-hidden', 'true')
                    // A click folds without taking the focus from the entry
                    // the keys are on.
                    toggle.addEventListener('mousedown', e => e.preventDefault())
                    toggle.addEventListener('click', e => {
                        e.stopPropagation()
                        this.#fold(li, !list.hidden)
                    })
                    li.dataset.branch = item.id
                    li.append(toggle, label, list)
                    this.#fold(li, false)
                } else li.append(label)
                ol.append(li)
            }
            return ol
        }
        const tree = build(toc)
        tree.setAttribute('role', 'tree')
        tree.setAttribute('aria-label', TEXT.toc)
        nav.replaceChildren(tree)
        this.#rove(tree.querySelector('[role="treeitem"]'))
    }

    // A line in place of the tree: why there are no entries.
    #say(text) {
        const p = document.createElement('p')
        p.className = 'empty'
        p.textContent = text
        this.#nav.replaceChildren(p)
    }

    #fold(li, folded) {
        const list = li.querySelector(':scope > ol')
        const entry = li
        // The focus, or the tree's Tab stop, inside a branch being folded
        // comes up to the branch's own entry rather than vanish with it.
        const doc = li.ownerDocument
        if (folded && list.contains(doc.activeElement)) this.#focus(entry)
        else if (folded && list.querySelector('[tabindex="0"]')) this.#rove(entry)
        list.hidden = folded
        entry.setAttribute('aria-expanded', String(!folded))
    }

    /** Folds (or unfolds) the entries under the entry `id`. */
    fold(id, folded = true) {
        const li = this.#nav.querySelector(`li[data-branch="${id}"]`)
        if (li) this.#fold(li, folded)
    }

    clear() {
        this.#toc = null
        this.#current = null
        this.#nav.removeAttribute('lang')
        this.#nav.removeAttribute('dir')
        this.#say(TEXT.noBookToc)
    }

    /** Marks the entry of `tocItem` as the one being read. */
    highlight(tocItem) {
        const nav = this.#nav
        nav.querySelectorAll('[aria-current]').forEach(a => a.removeAttribute('aria-current'))
        this.#current = tocItem?.id ?? null
        if (this.#current == null) return
        const a = nav.querySelector(`[role="treeitem"][data-id="${this.#current}"]`)
        if (a) {
            a.setAttribute('aria-current', 'location')
            if (this.isOpen) {
                this.#unfoldCurrent()
                if (!nav.contains(document.activeElement)) this.#rove(a)
                labelOf(a).scrollIntoView({ block: 'nearest' })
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

    // The entry being read, in view, else the first entry.
    focusTarget() {
        const current = this.#nav.querySelector('[role="treeitem"][aria-current]')
        if (current) labelOf(current).scrollIntoView({ block: 'center' })
        const entry = current ?? this.#nav.querySelector('[role="treeitem"]')
        if (!entry) return super.focusTarget()
        this.#rove(entry)
        return entry
    }

    // ---- keys ----------------------------------------------------------------

    // The entries a reader can see, in order: none inside a folded branch.
    #shown() {
        return [...this.#nav.querySelectorAll('[role="treeitem"]')].filter(el => !el.closest('ol[hidden]'))
    }

    // The one entry of the tree in the Tab order (roving tabindex).
    #rove(entry) {
        if (!entry) return
        for (const el of this.#nav.querySelectorAll('[role="treeitem"][tabindex="0"]'))
            if (el !== entry) el.tabIndex = -1
        entry.tabIndex = 0
    }

    #focus(entry) {
        if (!entry) return
        this.#rove(entry)
        entry.focus({ preventScroll: true })
        labelOf(entry).scrollIntoView({ block: 'nearest' })
    }

    #open(li) {
        const href = labelOf(li).dataset.href
        if (href) this.dispatchEvent(new CustomEvent('go', { detail: { href } }))
        else if (li.dataset.branch != null) this.#fold(li, !li.querySelector(':scope > ol').hidden)
    }

    #onKey = e => {
        if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return
        const entry = e.target.closest?.('[role="treeitem"]')
        if (!entry || !this.#nav.contains(entry)) return
        const li = entry
        const list = li.querySelector(':scope > ol')
        const rtl = getComputedStyle(this.#nav).direction === 'rtl'
        const action = treeKey(e.key, { branch: !!list, folded: !!list?.hidden }, rtl)
        if (!action) return
        e.preventDefault()
        if (action.open) return this.#open(entry)
        if (action.fold != null) return this.#fold(li, action.fold)
        const shown = this.#shown()
        const at = shown.indexOf(entry)
        const target = {
            next: shown[at + 1],
            previous: shown[at - 1],
            first: shown[0],
            last: shown.at(-1),
            child: list?.querySelector('[role="treeitem"]'),
            parent: li.parentElement.closest('li'),
        }[action.move]
        this.#focus(target)
    }
}
