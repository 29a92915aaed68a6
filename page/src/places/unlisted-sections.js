// SPDX-License-Identifier: MIT
// Documents the contents do not list (a supplement, notes, a colophon) are
// named by themselves: foliate-js gives such a document the entry of the
// listed document before it, which names the wrong section in the footer
// and marks the wrong entry in the contents.

// Per book: the sections its contents point into.
const listedOf = new WeakMap()

const listedSections = book => {
    let listed = listedOf.get(book)
    if (listed) return listed
    listed = new Set()
    const pending = [...book.toc]
    while (pending.length) {
        const item = pending.shift()
        const id = item.href ? (book.splitTOCHref?.(item.href)?.[0] ?? item.href.split('#')[0]) : null
        if (id != null) listed.add(id)
        pending.push(...(item.subitems ?? []))
    }
    listedOf.set(book, listed)
    return listed
}

/** For the section `index` of `book` that no contents entry points into,
 * an entry-like {label} with the document's own name (its first heading,
 * else its title; `doc` is the section's document on screen); null for a
 * listed section, or a book without contents. */
export const unlistedEntry = (book, index, doc) => {
    const section = index == null ? null : book?.sections?.[index]
    if (!section?.id || !book.toc?.length || listedSections(book).has(section.id)) return null
    const heading = doc?.body?.querySelector('h1, h2, h3, h4, h5, h6, [role="heading"]')
    const label = (heading?.textContent ?? '').replace(/\s+/g, ' ').trim() || doc?.title?.trim() || ''
    return { label }
}
