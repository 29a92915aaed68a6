// SPDX-License-Identifier: MIT
// In a continuous scroll a document's viewport is its own slot, which grows
// with its content: viewport units in the book's style sheets would feed on
// themselves, so they are turned into pixels of the window, as the paginator
// does for its pages.

// Comments, strings and url() are passed over whole, and a number glued to
// a name (a class such as `.w100vw`) belongs to that name: only lengths of
// their own are converted.
const TOKENS = new RegExp([
    String.raw`\/\*[\s\S]*?(?:\*\/|$)`,
    String.raw`"(?:[^"\\\n]|\\[\s\S])*"?`,
    String.raw`'(?:[^'\\\n]|\\[\s\S])*'?`,
    String.raw`\burl\([^)]*\)`,
    String.raw`(?<![\w.-])([+-]?\d*\.?\d+)(vw|vh)\b`,
].join('|'), 'gi')

/** Replaces `vw` and `vh` lengths in `css` by pixels of a `width` × `height`
 * viewport. */
export const viewportUnitsToPx = (css, width, height) => css.replace(TOKENS, (match, n, unit) =>
    n == null ? match : `${parseFloat(n) * (unit.toLowerCase() === 'vw' ? width : height) / 100}px`)
