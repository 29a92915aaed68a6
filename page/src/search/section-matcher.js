// SPDX-License-Identifier: MIT
// Matching in the kept text of a book's sections: what the search worker
// runs (search-worker.js), and the page itself where no worker starts. The
// text of a section arrives once, as the page read it from its document:
// one string, the length of each text node and where blocks begin. It is
// folded then, once (folding does not depend on the query), and only the
// folded text and its map back by pieces are kept: a search after the
// first is a scan of the folded text.

import { findSpans, foldQuery, foldText } from './search-match.js'

export class SectionMatcher {
    #sections = new Map()
    #query = null
    #needle = ''

    /** Keeps the text of section `index`: {text, lengths, breaks}. */
    add(index, { text, lengths, breaks }) {
        const strs = new Array(lengths.length)
        let at = 0
        for (let i = 0; i < lengths.length; i++) {
            strs[i] = text.slice(at, at + lengths[i])
            at += lengths[i]
        }
        this.#sections.set(index, foldText(strs, breaks))
    }

    /** The spans of the matches of `query` in section `index`, as findSpans gives them. */
    scan(index, query) {
        if (query !== this.#query) {
            this.#query = query
            this.#needle = foldQuery(query)
        }
        const folded = this.#sections.get(index)
        if (!folded || !this.#needle) return new Int32Array(0)
        return findSpans(null, query, { needle: this.#needle, folded })
    }
}
