// SPDX-License-Identifier: MIT
// A reflowable spine item that shows nothing but one picture: a cover or a
// plate, as an image or as an SVG drawing (often one that only wraps an
// image). Laid out as text it would sit in the first column of a spread
// beside an empty one; the reader centres it instead.

const PICTURE = 'img, svg, picture, video, object, embed, canvas'

/** The document's one picture when it shows nothing else, else null. */
export const lonePicture = doc => {
    const body = doc?.body
    if (!body) return null
    // The outermost ones: an SVG's own images belong to it.
    const pictures = Array.from(body.querySelectorAll(PICTURE))
        .filter(el => !el.parentElement?.closest(PICTURE))
    if (pictures.length !== 1) return null
    const [picture] = pictures
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode())
        if (!picture.contains(node) && node.data.trim()) return null
    return picture
}

/** Settles once the picture has its size: an image without stated
 * dimensions has none until it has loaded. */
export const pictureSized = picture => {
    const images = picture.localName === 'img' ? [picture] : Array.from(picture.querySelectorAll('img'))
    return Promise.all(images.filter(img => !img.complete).map(img => new Promise(resolve => {
        img.addEventListener('load', resolve, { once: true })
        img.addEventListener('error', resolve, { once: true })
    })))
}
