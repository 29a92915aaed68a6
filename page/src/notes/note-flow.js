// SPDX-License-Identifier: MIT
// Notes the book marks as footnotes are read in the popup, not printed in
// the middle of the text (EPUB 3.3 reading systems may hide them). Only
// <aside> elements typed footnote, endnote or rearnote (or given the
// DPUB-ARIA roles) are hidden; a list of notes (endnotes, rearnotes) and a
// document that is mostly notes keep theirs, since there they are the text.
// A note the reader asked to see in place is shown from then on.

import { epubTypes, roles } from './note-links.js'

const HIDDEN = 'data-quirelle-hidden-note'
const NOTE_TYPES = ['footnote', 'endnote', 'rearnote']
const NOTE_ROLES = ['doc-footnote', 'doc-endnote']
const LIST_TYPES = ['endnotes', 'rearnotes', 'footnotes']
const LIST_ROLES = ['doc-endnotes']

const isNote = el => el.localName === 'aside'
    && (NOTE_TYPES.some(t => epubTypes(el).has(t)) || NOTE_ROLES.some(r => roles(el).has(r)))
const inList = el => {
    for (let e = el.parentElement; e; e = e.parentElement)
        if (LIST_TYPES.some(t => epubTypes(e).has(t)) || LIST_ROLES.some(r => roles(e).has(r))) return true
    return false
}

// Book → section index → ids of notes shown in place.
const revealed = new WeakMap()
const revealedIn = (book, index) => {
    if (!revealed.has(book)) revealed.set(book, new Map())
    const byIndex = revealed.get(book)
    if (!byIndex.has(index)) byIndex.set(index, new Set())
    return byIndex.get(index)
}

const fragment = (doc, id) => doc.getElementById(id) ?? doc.querySelector(`[name="${CSS.escape(id)}"]`)

const textLength = el => (el?.textContent ?? '').replace(/\s+/g, '').length

/** Hides the footnotes of a freshly loaded book document (section `index`
 * of `book`), before it is laid out. */
export const hideFlowNotes = (doc, book, index) => {
    const body = doc.body
    if (!body) return
    const notes = Array.from(body.querySelectorAll('aside')).filter(el => isNote(el) && !inList(el))
        .filter((el, _, all) => !all.some(o => o !== el && o.contains(el)))
    if (!notes.length) return
    // A page of notes, however they are marked up: little else than its
    // headings and a line to introduce them.
    const noteChars = notes.reduce((n, el) => n + textLength(el), 0)
    const headingChars = Array.from(body.querySelectorAll('h1, h2, h3, h4, h5, h6'))
        .filter(h => !notes.some(n => n.contains(h))).reduce((n, el) => n + textLength(el), 0)
    if (textLength(body) - noteChars - headingChars <= Math.max(80, noteChars / 10)) return
    const shown = new Set(Array.from(revealedIn(book, index), id => fragment(doc, id)?.closest('aside')))
    for (const el of notes) if (!shown.has(el)) el.setAttribute(HIDDEN, '')
    describeReferences(doc, notes.filter(el => !shown.has(el)), book.sections?.[index])
}

// A note out of the flow is still heard: each link to it in its document
// is described by it, so a screen reader says the note with its
// reference ("1, the note's text") where a sighted reader opens the popup.
const describeReferences = (doc, notes, section) => {
    const noteOf = new Map()
    for (const note of notes) {
        for (const el of [note, ...note.querySelectorAll('[id]')]) if (el.id) noteOf.set(el.id, note)
    }
    if (!noteOf.size) return
    for (const a of doc.body.querySelectorAll('a[href*="#"]')) {
        if (a.hasAttribute('aria-describedby')) continue
        const raw = a.getAttribute('href')
        const href = raw.startsWith('#') ? raw : section?.resolveHref?.(raw) ?? raw
        const path = href.slice(0, href.indexOf('#'))
        // Only links within this document: one to another file is left
        // alone even if an id matches.
        if (path && path !== section?.id) continue
        let id = href.slice(href.indexOf('#') + 1)
        try { id = decodeURIComponent(id) } catch { /* as written */ }
        const note = noteOf.get(id)
        if (!note) continue
        if (!note.id) note.id = `quirelle-note-${[...noteOf.values()].indexOf(note)}`
        a.setAttribute('aria-describedby', note.id)
    }
}

// The list of a section's hidden notes for screen readers: in the flow at
// its very end, where reading on after the text finds them, and taking no
// room on the page.
const LIST = 'data-quirelle-notes'
const LIST_CSS = `[${LIST}] { block-size: 0 !important; min-block-size: 0 !important; margin: 0 !important;
    padding: 0 !important; border: 0 !important; overflow: hidden !important; break-before: auto !important; }`

/**
 * Puts the notes hidden from the flow of `doc` in a list at its end, for
 * screen readers, which read on past the text into it: a note's reference
 * then has its note where reading goes. The list is the reader's, not the
 * book's (search passes it by); it holds the notes' text, not their
 * elements, so their ids stay unique. `title` names the list.
 */
export const listHiddenNotes = (doc, title) => {
    doc.querySelector(`[${LIST}]`)?.remove()
    const notes = Array.from(doc.querySelectorAll(`[${HIDDEN}]`))
    const body = doc.body
    if (!notes.length || !body) return 0
    const ns = 'http://www.w3.org/1999/xhtml'
    const list = doc.createElementNS(ns, 'section')
    list.setAttribute(LIST, '')
    list.setAttribute('data-quirelle-notice', 'notes')
    list.setAttribute('aria-label', title)
    for (const note of notes) {
        const p = doc.createElementNS(ns, 'p')
        p.textContent = note.textContent.replace(/\s+/g, ' ').trim()
        if (p.textContent) list.append(p)
    }
    body.append(list)
    return list.childElementCount
}

/** The rule that keeps hidden notes out of the flow, for the reader's own
 * style sheet of a document. */
export const HIDDEN_NOTES_CSS = `[${HIDDEN}] { display: none !important; }\n${LIST_CSS}`

/**
 * Shows in place the hidden note holding fragment `id` of section `index`,
 * in the documents on screen (`docs`, each with its index) and in those
 * loaded later. Returns whether one on screen was shown.
 */
export const revealNote = (book, index, id, docs) => {
    if (!id) return false
    revealedIn(book, index).add(id)
    let changed = false
    for (const { doc, index: i } of docs) {
        if (i !== index || !doc) continue
        const hidden = fragment(doc, id)?.closest(`[${HIDDEN}]`)
        if (hidden) {
            hidden.removeAttribute(HIDDEN)
            changed = true
        }
    }
    return changed
}
