// SPDX-License-Identifier: MIT
// What the reader shows, as the end-to-end tests and diagnostics read it
// through window.ReaderApp (main.js). The names and shapes here are that
// interface: tests compare them as they are.

import { pageRects } from '../places/frame-geometry.js'

const simplifyToc = items => (items ?? []).map(i => ({
    label: i.label?.trim() ?? '', href: i.href ?? null,
    subitems: i.subitems?.length ? simplifyToc(i.subitems) : [],
}))

/**
 * The snapshot state() returns, from what the reader holds: the session and
 * its last relocate detail (`location`), and what the parts of the page show.
 */
export const readerState = ({
    session, location: loc, loading, error, rtl, flow, vertical, sectionIndex,
    footer, settings, chromeHidden, footnoteOpen, searchResults,
}) => {
    const book = session?.book
    return {
        open: !!session,
        loading,
        error,
        path: session?.path ?? null,
        title: session?.title ?? null,
        author: session?.author ?? null,
        language: session?.language ?? null,
        dir: book ? (rtl ? 'rtl' : 'ltr') : null,
        pageProgressionDirection: book?.dir ?? null,
        layout: book ? (session.fixedLayout ? 'pre-paginated' : 'reflowable') : null,
        flow,
        vertical,
        spineLength: book?.sections?.length ?? 0,
        toc: simplifyToc(book?.toc),
        sectionIndex,
        fraction: loc?.fraction ?? null,
        location: loc?.location ?? null,
        cfi: loc?.cfi ?? null,
        tocLabel: loc?.tocItem?.label?.trim() ?? null,
        footer,
        settings,
        chromeHidden,
        footnoteOpen,
        searchResults: searchResults.map(r => ({ index: r.index, cfi: r.cfi, excerpt: r.excerpt })),
    }
}

/** The documents on screen (one, or two in a fixed-layout spread). */
export const contentDocuments = session =>
    // A spread's empty side is an about:blank frame, not a page.
    (session?.view?.renderer?.getContents?.() ?? []).map(c => c.doc)
        .filter(d => d && d.URL !== 'about:blank')

/** Visible text of `docs`: text whose boxes lie, at their centre, in
 * `viewer`. A text the reader has cut into pieces to set it (runs set apart,
 * spacers of a justified line) counts as the one text it was. */
export const visibleText = (viewer, docs) => {
    const v = viewer.getBoundingClientRect()
    const out = []
    const centred = r => {
        const x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2
        return x >= v.left && x <= v.right && y >= v.top && y <= v.bottom
    }
    for (const doc of docs) {
        if (!doc.defaultView.frameElement) continue
        const range = doc.createRange()
        // Texts in a row with only the reader's runs between them.
        let text = ''
        let shown = false
        const end = () => {
            if (shown) out.push(text)
            text = ''
            shown = false
        }
        const walker = doc.createTreeWalker(doc.body ?? doc.documentElement,
            NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT)
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            if (n.nodeType === 1) {
                if (!n.hasAttribute('data-quirelle-run')) end()
                continue
            }
            if (!n.nodeValue.trim()) continue
            // The list of hidden notes for screen readers takes no room:
            // its lines are clipped away, not on screen.
            if (n.parentElement?.closest('rt, rp, script, style, [data-quirelle-notes]')) continue
            range.selectNodeContents(n)
            text += n.nodeValue
            if (!shown && pageRects(range).some(centred)) shown = true
        }
        end()
    }
    return out.join('').replace(/\s+/g, ' ').trim()
}
