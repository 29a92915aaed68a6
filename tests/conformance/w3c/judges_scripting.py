# SPDX-License-Identifier: MIT
"""Judges of scripted and remote content. Book scripts stay off, so a test
that needs them fails as SCRIPTS_OFF and is counted apart."""
import re

from .driver import FAIL, SCRIPTS_OFF, Verdict, check, opened


def j_script_result(r, book):
    """Passes only when the book's script reported success on screen."""
    s = opened(r, book)
    texts = []
    for i in range(min(s["spineLength"], 3)):
        if i:
            r.nav("goTo", i)
        texts.append(r.js("""const out = []
            for (const d of ReaderApp.contentDocuments()) {
                out.push(W.shownText(d))
                for (const f of d.querySelectorAll('iframe, object')) { try { const cd = f.contentDocument; if (cd) out.push(W.shownText(cd)) } catch {} }
            }
            return out.join(' ')"""))
    text = " ".join(texts)
    if re.search(r"does not support scripting", text, re.I):
        raise Verdict(FAIL, SCRIPTS_OFF + ": the page shows its no-scripting text")
    check(re.search(r"Test passes|test passes\.", text) and not re.search(r"Test fails", text),
          f"{SCRIPTS_OFF}: no success text from the book's script; shown: {text[:120]!r}")
    return "script reported success"


def j_script_fallback(r, book):
    opened(r, book)
    text = r.js("return W.shownText(ReaderApp.contentDocument())")
    check("followed through the scripted content fallback" in text,
          f"scripted item shown instead of its manifest fallback: {text[:100]!r}")
    return "manifest fallback of the scripted item shown"


def j_cc_script(r, book):
    opened(r, book)
    res = r.js("""const doc = ReaderApp.contentDocument(); const f = doc.querySelector('iframe')
        if (!f) return null
        let inner = ''; try { inner = W.text(f.contentDocument) } catch {}
        const b = f.getBoundingClientRect()
        return {w: b.width, h: b.height, attrW: +f.getAttribute('width'), attrH: +f.getAttribute('height'), inner, host: W.text(doc)}""")
    check(res, "no iframe")
    check(res["inner"], "iframe shows nothing (iframes not supported)")
    check(abs(res["w"] - res["attrW"]) < 8 and abs(res["h"] - res["attrH"]) < 8,
          f"iframe {res['w']:.0f}x{res['h']:.0f}, declared {res['attrW']}x{res['attrH']}")
    check("must not be able to modify" in res["host"] or "200×200" in res["host"], "host text changed")
    return "iframe content shown; host text and iframe size unchanged"


def j_no_remote(r, book):
    opened(r, book)
    res = r.js("""const doc = ReaderApp.contentDocument(), win = doc.defaultView
        const remote = win.performance.getEntriesByType('resource').map(e => e.name).filter(n => /^https?:/.test(n))
        const red = [...doc.querySelectorAll('.paint_red')].map(p => win.getComputedStyle(p).color)
        const imgs = [...doc.querySelectorAll('img')].filter(i => /^https?:/.test(i.src) && i.naturalWidth > 0).length
        return {remote, red, imgs}""")
    check(not res["remote"], f"remote requests made: {res['remote'][:3]}")
    check(not res["imgs"], "remote image loaded")
    check(all(c not in ("rgb(255, 0, 0)",) for c in res["red"]), f"remote stylesheet applied: {res['red']}")
    return "no remote resource fetched (note: the sandbox also has no network)"


def j_no_script_ran(r, book):
    opened(r, book)
    text = r.js("return W.shownText(ReaderApp.contentDocument())")
    check("No script has been executed" in text, f"script ran before consent: {text[:100]!r}")
    return "no script ran"
