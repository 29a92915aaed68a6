// SPDX-License-Identifier: MIT
// Which manifest item shows a spine entry.

// What a frame can show. EPUB 3.3 lets a spine name other ("foreign")
// types with a fallback; a frame given such a blob never finishes loading.
export const SHOWABLE = /^(application\/xhtml\+xml|text\/html|image\/svg\+xml|image\/(png|jpeg|gif|webp|avif))$/i

// Scripted content cannot work here (book scripts stay off), so an item
// that offers a fallback for readers without scripts gives way to it.
const usable = (item, has) => SHOWABLE.test(item.mediaType ?? '') && has(item.href)
    && !(item.properties?.includes('scripted') && item.fallback)

/** The first item of the spine item's fallback chain the reader can show. */
export const chooseSpineItem = (item, resources, has) => {
    const seen = new Set()
    for (let it = item; it && !seen.has(it); it = resources.getItemByID(it.fallback)) {
        seen.add(it)
        if (usable(it, has)) return it
        if (!it.fallback) break
    }
    return null
}
