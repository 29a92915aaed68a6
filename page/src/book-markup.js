// SPDX-License-Identifier: MIT
// Makes a book's (X)HTML and SVG documents inert before they are shown. The
// page's content security policy already stops every script and network
// request; this removes the same things from the markup as a second wall,
// so that a fault in one of the two does not hand a book the reader, and so
// that link clicks never meet a javascript: URL. It also applies the EPUB CSS
// rewrites to <style> elements and style attributes.

import { rewriteEpubCSS } from './epub-css.js'

const XHTML = 'application/xhtml+xml'
const HTML = 'text/html'
const SVG = 'image/svg+xml'
export const MARKUP_TYPES = new Set([XHTML, HTML, SVG])

// Parsing twice costs time on long chapters; most documents need no change.
// Whatever cleanDocument removes or rewrites must be caught here, or it
// goes through untouched. An attribute may follow a "/" as well as a space.
export const NEEDS_WORK = /<script|[\s/]on[a-z]+\s*=|javascript:|vbscript:|data:(?:text\/html|application\/xhtml)|http-equiv|srcdoc|<base|<embed|<object|<applet|-epub-/i

const URL_ATTRIBUTES = ['href', 'src', 'action', 'formaction', 'data', 'poster',
    'background', 'xlink:href', 'srcset', 'ping', 'cite', 'longdesc']
const DANGEROUS_URL = /^\s*(javascript|vbscript|data:text\/html|data:application\/xhtml)/i

const cleanElement = (el, depth) => {
    for (const attr of Array.from(el.attributes)) {
        const name = attr.name.toLowerCase()
        if (name.startsWith('on')) el.removeAttributeNode(attr)
        else if (URL_ATTRIBUTES.includes(name) || name.endsWith(':href')) {
            if (DANGEROUS_URL.test(attr.value)) el.removeAttributeNode(attr)
        } else if (name === 'style') {
            const css = rewriteEpubCSS(attr.value)
            if (css !== attr.value) attr.value = css
        } else if (name === 'srcdoc') {
            attr.value = depth < 4 ? cleanMarkup(attr.value, HTML, depth + 1) : ''
        }
    }
}

const cleanDocument = (doc, depth) => {
    for (const el of Array.from(doc.querySelectorAll('script, base, embed, object, applet')))
        el.remove()
    for (const el of Array.from(doc.querySelectorAll('meta')))
        if (el.getAttribute('http-equiv')) el.remove()
    for (const el of Array.from(doc.getElementsByTagName('*'))) {
        if (el.localName === 'script') { el.remove(); continue }
        cleanElement(el, depth)
    }
    for (const el of Array.from(doc.getElementsByTagName('style')))
        el.textContent = rewriteEpubCSS(el.textContent)
}

/** Returns the markup cleaned; when the text cannot be parsed as given it is
 * returned unchanged, the engine then parses it under the page's policy. */
export const cleanMarkup = (text, type, depth = 0) => {
    if (typeof text !== 'string' || !NEEDS_WORK.test(text)) return text
    const doc = new DOMParser().parseFromString(text, type)
    if (type !== HTML && doc.querySelector('parsererror')) return text
    cleanDocument(doc, depth)
    if (type === HTML && depth > 0) return doc.documentElement.outerHTML
    return type === HTML
        ? '<!DOCTYPE html>\n' + doc.documentElement.outerHTML
        : new XMLSerializer().serializeToString(doc)
}

/**
 * Wraps an SVG document from the spine of a reflowable book in an XHTML
 * page. The paginator lays out pages in the columns of an HTML body; an SVG
 * document has none, and EPUB 3.3 allows SVG content documents in the spine.
 * Style sheets linked by xml-stylesheet instructions become <link> elements.
 */
export const wrapSvgDocument = (text, title = '') => {
    const doc = new DOMParser().parseFromString(text, SVG)
    const svg = doc.documentElement
    if (!svg || svg.localName !== 'svg' || doc.querySelector('parsererror')) return null
    const links = []
    for (let n = doc.firstChild; n; n = n.nextSibling) {
        if (n.nodeType !== Node.PROCESSING_INSTRUCTION_NODE || n.target !== 'xml-stylesheet') continue
        const href = /href\s*=\s*["']([^"']*)["']/.exec(n.data)?.[1]
        if (href) links.push(href)
    }
    const page = document.implementation.createDocument('http://www.w3.org/1999/xhtml', 'html', null)
    const html = page.documentElement
    const head = page.createElementNS(html.namespaceURI, 'head')
    const t = page.createElementNS(html.namespaceURI, 'title')
    t.textContent = title
    head.append(t)
    for (const href of links) {
        const link = page.createElementNS(html.namespaceURI, 'link')
        link.setAttribute('rel', 'stylesheet')
        link.setAttribute('href', href)
        head.append(link)
    }
    const style = page.createElementNS(html.namespaceURI, 'style')
    style.textContent = 'body { margin: 0; } body > svg { display: block; margin: auto; }'
    head.append(style)
    const body = page.createElementNS(html.namespaceURI, 'body')
    body.append(page.importNode(svg, true))
    html.append(head, body)
    return new XMLSerializer().serializeToString(page)
}
