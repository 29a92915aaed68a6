// SPDX-License-Identifier: MIT
// The search worker: folds and matches the text of a book's sections off
// the page's thread, so that a search of a big book never holds up input
// or painting. Its own script (built beside reader.js); one per open book.
//
// Messages in: {type: 'text', index, text, lengths, breaks} once per
// section; {type: 'search', id, query} to start a search; {type: 'scan',
// id, index} for each section in reading order; {type: 'cancel'}. Out:
// {id, index, spans, busy} for each scan of the search under way, spans as
// findSpans gives them, busy the worker's time (ms) since its last answer. Scans of a search since replaced or cancelled are
// dropped unanswered.
//
// It also inflates the compressed text of a section's entry for the page
// (the zip loader's loadTextWith keeps the budgets and guards the text):
// {type: 'inflate', id, parts, limit} in, {type: 'inflated', id, text,
// size} or {type: 'inflated', id, over} (bytes inflated when it stopped,
// past `limit`) or {type: 'inflated', id, error} out ({unavailable} where
// it cannot inflate).

import { SectionMatcher } from './section-matcher.js'
import { inflateText, InflatedPastLimit } from '../book/inflate.js'

const matcher = new SectionMatcher()
let current = { id: 0, query: '' }
// The worker's own time since the last answer (folding and matching), for
// the search benchmark.
let busy = 0

self.onmessage = ({ data }) => {
    switch (data?.type) {
        case 'text': {
            const t0 = performance.now()
            matcher.add(data.index, data)
            busy += performance.now() - t0
            break
        }
        case 'search':
            current = { id: data.id, query: String(data.query ?? '') }
            break
        case 'cancel':
            current = { id: 0, query: '' }
            break
        case 'inflate':
            // A worker without the engine's inflater leaves it to the page.
            if (typeof DecompressionStream !== 'function') {
                self.postMessage({ type: 'inflated', id: data.id, unavailable: true })
                break
            }
            inflateText(data.parts, data.limit).then(
                ({ text, size }) => self.postMessage({ type: 'inflated', id: data.id, text, size }),
                e => self.postMessage(e instanceof InflatedPastLimit
                    ? { type: 'inflated', id: data.id, over: e.size }
                    : { type: 'inflated', id: data.id, error: String(e?.message ?? e) }))
            break
        case 'scan': {
            if (data.id !== current.id || !current.id) return
            const t0 = performance.now()
            const spans = matcher.scan(data.index, current.query)
            busy += performance.now() - t0
            self.postMessage({ id: data.id, index: data.index, spans, busy }, [spans.buffer])
            busy = 0
            break
        }
    }
}
