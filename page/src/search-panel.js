// SPDX-License-Identifier: MIT
// The search panel: its field, the progress of a search and the list of
// matches in reading order. A newer search, or a new book, abandons the one
// under way.
//
// Events: 'query' {query} when the form is sent; 'go' {target} when a match
// is chosen.

import { Panel } from './panel.js'
import { searchBook } from './book-search.js'
import { TEXT } from './messages.js'

export class SearchPanel extends Panel {
    #input
    #status
    #list
    #token = 0
    #results = []

    constructor(root) {
        super(root)
        this.#input = root.querySelector('#search-input')
        this.#status = root.querySelector('#search-status')
        this.#list = root.querySelector('#search-results')
        root.querySelector('#search-form').addEventListener('submit', e => {
            e.preventDefault()
            this.dispatchEvent(new CustomEvent('query', { detail: { query: this.#input.value } }))
        })
    }

    /** The matches of the last search that ran to its end. */
    get results() {
        return this.#results
    }

    /**
     * Lists every match of `query` in `session`'s book; resolves to the list.
     * `isCurrent` says whether the session is still the one on screen.
     */
    async run(session, query, isCurrent = () => true) {
        const token = ++this.#token
        this.#list.replaceChildren()
        this.#results = []
        query = (query ?? '').trim()
        if (!session || !query) {
            this.#status.textContent = query ? '' : TEXT.searchEmpty
            return []
        }
        this.#status.textContent = TEXT.searching
        const results = []
        const view = session.view
        for await (const r of searchBook(session.book, query, {
            getCFI: (i, range) => view.getCFI(i, range),
            locale: session.language || 'ja',
            isCancelled: () => token !== this.#token || !isCurrent(),
        })) {
            if (token !== this.#token) return results
            if (r.progress != null) {
                this.#status.textContent = `${TEXT.searching} ${Math.round(r.progress * 100)}%`
                continue
            }
            results.push(r)
            this.#list.append(this.#item(r, session.language))
        }
        if (token === this.#token) {
            this.#results = results
            this.#status.textContent = TEXT.searchDone(results.length)
        }
        return results
    }

    #item(r, lang) {
        const li = document.createElement('li')
        const a = document.createElement('a')
        a.href = '#'
        const { pre, match, post } = r.excerpt
        const mark = document.createElement('mark')
        mark.textContent = match
        a.append(pre, mark, post)
        a.lang = lang
        a.addEventListener('click', e => {
            e.preventDefault()
            this.dispatchEvent(new CustomEvent('go', { detail: { target: r.cfi } }))
        })
        li.append(a)
        return li
    }

    /** Abandons the search under way; `clear` also empties the list. */
    cancel(clear) {
        ++this.#token
        if (clear) {
            this.#list.replaceChildren()
            this.#status.textContent = ''
            this.#results = []
        }
    }

    focusTarget() {
        return this.#input
    }
}
