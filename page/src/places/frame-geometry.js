// SPDX-License-Identifier: MIT
// Boxes in a book frame, where the reader page sees them: a frame may be
// scaled (a fixed-layout page fitted to the window), so its own client
// rectangles are mapped through its position and scale.

/** How much `frame` is scaled on the page (1 when not laid out). */
export const frameScale = frame => {
    const width = frame.getBoundingClientRect().width
    return frame.offsetWidth ? width / frame.offsetWidth : 1
}

/** The boxes of `target` (a range or an element of a book document) in the
 * page's coordinates; boxes with no area are left out. */
export const pageRects = target => {
    const doc = target.startContainer?.ownerDocument ?? target.ownerDocument
    const frame = doc?.defaultView?.frameElement
    if (!frame) return []
    const fr = frame.getBoundingClientRect()
    const scale = frameScale(frame)
    return Array.from(target.getClientRects())
        .filter(r => r.width > 0 && r.height > 0)
        .map(r => ({
            left: fr.left + r.left * scale, top: fr.top + r.top * scale,
            right: fr.left + r.right * scale, bottom: fr.top + r.bottom * scale,
        }))
}

/** The box of the first line of `rects` (page boxes of a range, in order):
 * the first box and every other box on its line, taken together. A line's
 * text may be cut into several boxes (a word of another script, digits set
 * upright, a marked character), and a test of where the text starts must
 * not stop at the first of them. */
export const firstLineBox = rects => {
    const first = rects[0]
    if (!first) return null
    const same = (a, b) => Math.abs(a - b) < 1
    const line = rects.filter(r => (same(r.left, first.left) && same(r.right, first.right))
        || (same(r.top, first.top) && same(r.bottom, first.bottom)))
    return {
        left: Math.min(...line.map(r => r.left)), top: Math.min(...line.map(r => r.top)),
        right: Math.max(...line.map(r => r.right)), bottom: Math.max(...line.map(r => r.bottom)),
    }
}
