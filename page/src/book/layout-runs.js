// SPDX-License-Identifier: MIT
// The layout of each spine item of a book whose items override the book's
// layout (EPUB 3.3 rendition:layout-pre-paginated / -reflowable on an
// itemref), and the runs of items that one renderer shows together. Kept
// apart from the renderer element so that it can be checked without a page.

export const FIXED = 'pre-paginated'
export const REFLOWABLE = 'reflowable'

/** Gives each section its layout: the itemref's own, else the book's;
 * notes the items that ask to be centred, and those that ask to stand
 * outside any spread. */
export const assignLayouts = book => {
    const { spine = [] } = book.resources ?? {}
    const items = spine.filter(s => book.resources.getItemByID(s.idref))
    const global = book.rendition?.layout === FIXED ? FIXED : REFLOWABLE
    book.sections.forEach((section, i) => {
        const props = items[i]?.properties ?? []
        // When an itemref names both, the first one counts.
        const own = props.find(p => p === 'rendition:layout-pre-paginated' || p === 'rendition:layout-reflowable')
        section.layout = own ? own.slice('rendition:layout-'.length) : global
        section.alignXCenter = props.includes('rendition:align-x-center')
        // An item that asks for no spread (rendition:spread-none on its
        // itemref) is shown alone, centred, unless it names a side.
        if (props.includes('rendition:spread-none') && !section.pageSpread) section.pageSpread = 'center'
    })
    return book.sections.some(s => s.layout !== global)
}

// A reflowable item that names a spread side (EPUB 3.3 page-spread-left /
// -right) among fixed pages is one page of a spread, so it gets a run of its
// own that can be placed in that half.
const sideOf = s => s.layout === REFLOWABLE
    && (s.pageSpread === 'left' || s.pageSpread === 'right') ? s.pageSpread : null

export const splitRuns = sections => {
    const runs = []
    sections.forEach((s, i) => {
        const last = runs.at(-1)
        const side = sideOf(s)
        if (last && last.layout === s.layout && !side && !last.side) last.end = i + 1
        else runs.push({ layout: s.layout, start: i, end: i + 1, side })
    })
    return runs
}
