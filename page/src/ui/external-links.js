// SPDX-License-Identifier: MIT
// Which links out of a book a reader's click may follow: web pages and mail
// addresses, handed to the host, which asks the reader before it opens them
// in the desktop's application. No other scheme leaves the reader.

const SCHEMES = new Set(['http:', 'https:', 'mailto:'])

/** The URL to open for a link out of the book, as the URL parser reads it,
 * or null when it is not one to follow. */
export const externalURL = href => {
    if (typeof href !== 'string') return null
    try {
        const url = new URL(href)
        return SCHEMES.has(url.protocol) ? url.href : null
    } catch {
        return null
    }
}
