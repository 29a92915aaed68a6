// SPDX-License-Identifier: MIT
// The files a book cannot be read without: every spine document (the one
// its manifest fallbacks lead to) and the navigation document (EPUB 3.3
// requires both in the container; an EPUB 2 book's NCX stands in for the
// navigation document when there is none). A book that lists one of them
// and does not hold it is incomplete, and is refused with that file named.
// Images, style sheets and fonts are not among them: a chapter still reads
// without them, so their absence leaves the book open with the picture or
// the styling missing.

/** The path inside the book of the first such file missing, or null. */
export const firstMissingFile = (book, has) => {
    for (const section of book?.sections ?? [])
        if (section?.id && !has(section.id)) return section.id
    const { navPath, ncxPath } = book?.resources ?? {}
    const nav = navPath ?? ncxPath
    if (nav && !has(nav)) return nav
    return null
}
