// SPDX-License-Identifier: MIT
// Page numbers a reader can trust: screens counted within the section being
// read (one screen on adds exactly one), and the print pages of the book's
// page list.

/**
 * The screen on view and the section's number of screens, from foliate-js's
 * paginator; null when the renderer cannot tell (a mixed-layout book).
 * A paginated section has a blank page before and after its text pages.
 */
export const screenPlace = r => {
    const size = r?.size
    if (typeof size !== 'number' || !(size > 0)) return null
    if (r.scrolled) {
        const length = r.viewSize
        if (!(length > 0)) return null
        const screens = Math.max(1, Math.ceil(length / size - 0.01))
        // The last screen is a short one when the text does not fill it.
        const atEnd = r.start + size >= length - 1
        const screen = atEnd ? screens : Math.min(screens, Math.floor(r.start / size + 0.01) + 1)
        return { screen, screens }
    }
    const { pages, page } = r
    if (!(pages > 2) || typeof page !== 'number') return null
    const screens = pages - 2
    return { screen: Math.min(screens, Math.max(1, page)), screens }
}

// Labels compare as a reader types them: full-width digits and letters as
// their plain forms, case and surrounding space ignored.
const normalLabel = label => String(label ?? '').normalize('NFKC').trim().toLowerCase()

/** The page-list entry labelled `label`, or null. */
export const findPrintPage = (pageList, label) => {
    const wanted = normalLabel(label)
    if (!wanted || !pageList?.length) return null
    return pageList.find(item => normalLabel(item.label) === wanted && item.href) ?? null
}
