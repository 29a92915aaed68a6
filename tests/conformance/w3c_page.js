// SPDX-License-Identifier: MIT
// Helpers the conformance runner runs inside the reader page. They look only
// at what is on screen: the frames of the book documents, where they sit in
// the viewer, which renderer holds them, and what their documents render.
// ReaderApp gives the documents; the renderer and spine come from the
// <foliate-view> element in the page because ReaderApp does not offer them.

const W = {}

W.sleep = ms => new Promise(r => setTimeout(r, ms))
W.frames2 = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))

W.view = () => [...document.querySelectorAll('#viewer foliate-view')]
    .find(v => !v.classList.contains('pending')) ?? null

// Waits for what a person would wait for: documents parsed, fonts loaded,
// images decoded; a broken image must not hang the run.
W.settle = async (ms = 150) => {
    await W.frames2()
    for (const doc of ReaderApp.contentDocuments()) {
        try { await Promise.race([doc.fonts?.ready, W.sleep(3000)]) } catch { }
        const imgs = [...doc.querySelectorAll('img')]
        await Promise.race([Promise.allSettled(imgs.map(i => i.decode())), W.sleep(3000)])
    }
    await W.sleep(ms)
    await W.frames2()
}

W.text = doc => (doc.body ?? doc.documentElement).textContent.replace(/\s+/g, ' ').trim()

// An element is shown when it has boxes and no ancestor hides it.
W.shown = el => {
    if (!el || !el.getClientRects().length) return false
    const cs = el.ownerDocument.defaultView.getComputedStyle(el)
    return cs.visibility !== 'hidden' && cs.display !== 'none'
}

// Text of the shown elements of a document (display:none parts left out).
W.shownText = doc => {
    const out = []
    const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const p = n.parentElement
        if (!p || p.closest('script, style, title')) continue
        if (W.shown(p)) out.push(n.nodeValue)
    }
    return out.join(' ').replace(/\s+/g, ' ').trim()
}

// Every book frame on screen with its rectangle in page coordinates.
W.frames = () => {
    const viewer = document.getElementById('viewer').getBoundingClientRect()
    const cx = viewer.left + viewer.width / 2
    const list = ReaderApp.contentDocuments().map(doc => {
        const frame = doc.defaultView.frameElement
        const r = frame.getBoundingClientRect()
        const host = frame.getRootNode()?.host?.localName ?? null
        const scale = frame.offsetWidth ? r.width / frame.offsetWidth : 1
        // A paginated document's frame is as wide as all its columns; only
        // the part inside its renderer's box is on screen.
        const box = frame.getRootNode()?.host?.getBoundingClientRect()
        const seenLeft = Math.max(r.left, box?.left ?? r.left)
        const seenRight = Math.min(r.right, box?.right ?? r.right)
        const text = W.text(doc)
        const page = /\bPage (\d+)\b/.exec(text)?.[1]
        return {
            doc, frame, host, scale, text,
            page: page ? Number(page) : null,
            rect: { left: r.left, top: r.top, width: r.width, height: r.height },
            visible: r.width > 1 && r.height > 1
                && r.right > viewer.left && r.left < viewer.right,
            centre: seenRight > seenLeft ? (seenLeft + seenRight) / 2 : r.left + r.width / 2,
        }
    }).filter(f => f.visible)
    for (const f of list) {
        if (list.length === 1 && Math.abs(f.centre - cx) < viewer.width * 0.08) f.slot = 'center'
        else f.slot = f.centre < cx ? 'left' : 'right'
    }
    // Which spine item each frame shows. ReaderApp.state() has no index for
    // fixed layouts, so the renderer's spread model names the items of the
    // current spread by side; the side each frame sits on is measured above.
    const view = W.view(), r = view?.renderer
    const contents = r?.getContents?.() ?? []
    const bySide = {}
    // The location carries no index, but its CFI starts with the spine step.
    const step = /^epubcfi\(\/6\/(\d+)/.exec(view?.lastLocation?.cfi ?? '')?.[1]
    if (r?.getSpreadOf && step) {
        const sections = view.book.sections
        const cur = r.getSpreadOf(sections[step / 2 - 1])?.index
        sections.forEach((s, i) => {
            const at = r.getSpreadOf(s)
            if (at && at.index === cur) bySide[at.side] = i
        })
    }
    for (const f of list) {
        const c = contents.find(c => c.doc === f.doc)
        f.section = c?.index ?? bySide[f.slot] ?? (list.length === 1 ? bySide.left ?? bySide.right ?? bySide.center : undefined) ?? null
        if (f.page == null && f.section != null) f.page = f.section + 1
    }
    return list
}

W.plainFrames = () => W.frames().map(({ doc, frame, ...rest }) => ({ ...rest, text: rest.text.slice(0, 200) }))

// Rectangle of an element of a book document in page coordinates.
W.pageRect = el => {
    const doc = el.ownerDocument
    const frame = doc.defaultView.frameElement
    const fr = frame.getBoundingClientRect()
    const scale = frame.offsetWidth ? fr.width / frame.offsetWidth : 1
    const r = el.getBoundingClientRect()
    return { left: fr.left + r.left * scale, top: fr.top + r.top * scale,
        width: r.width * scale, height: r.height * scale }
}

W.viewerRect = () => {
    const r = document.getElementById('viewer').getBoundingClientRect()
    return { left: r.left, top: r.top, width: r.width, height: r.height }
}

W.state = () => {
    const s = ReaderApp.state()
    delete s.settings
    delete s.searchResults
    return s
}

// The spine and per-item properties as the reader parsed them.
W.spine = () => (W.view()?.book?.sections ?? []).map(s => ({ id: s.id, linear: s.linear ?? null, pageSpread: s.pageSpread ?? null }))

// Identity of the section(s) on screen: index from the paginator, else the
// "Page N" the fixed-layout test pages carry.
W.where = () => {
    const s = ReaderApp.state()
    return { index: s.sectionIndex, cfi: s.cfi, fraction: s.fraction,
        frames: W.frames().map(f => ({ page: f.page, slot: f.slot, host: f.host, text: f.text.slice(0, 80) })) }
}

// Width of `el`'s text with its own font and with a generic fallback.
W.fontWidths = (el, fallback = 'serif') => {
    const doc = el.ownerDocument
    const probe = doc.createElement('span')
    probe.textContent = el.textContent.trim()
    probe.style.cssText = 'position:absolute; white-space:nowrap; visibility:hidden; left:0; top:0'
    const own = probe.cloneNode(true)
    own.style.fontFamily = doc.defaultView.getComputedStyle(el).fontFamily
    probe.style.fontFamily = fallback
    for (const p of [own, probe]) {
        p.style.fontSize = doc.defaultView.getComputedStyle(el).fontSize
        doc.body.append(p)
    }
    const res = { own: own.getBoundingClientRect().width, fallback: probe.getBoundingClientRect().width,
        family: own.style.fontFamily }
    own.remove()
    probe.remove()
    return res
}
