#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a book may not do, in the real engine (WebKitGTK): a book that
tries every way out achieves nothing, cleaned markup holds nothing the
engine's own parser would run, nesting deep enough to freeze layout is
flattened, and only a reader's own click on a web or mail link asks the
host for a window.

Run: python3 tests/page/test_hostile_markup.py   (needs a built page: set
QUIRELLE_PAGE_DIR, or the page is built into a temporary folder)
"""
import http.server
import threading
import unittest

from harness import ModuleHarness  # puts tests/support on the path
from quirelle_testing import books as F

H = ModuleHarness()
setUpModule, tearDownModule, js = H.start, H.stop, H.js
state, position, wait_moved, click_at = H.state, H.position, H.wait_moved, H.click_at


class _CountingHandler(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        _CountingHandler.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<script>window.top.__pwned='remote'</script>")

    do_POST = do_GET

    def log_message(self, *a):
        pass


class HostileBook(unittest.TestCase):
    """A book that tries every way out must achieve nothing."""

    @classmethod
    def setUpClass(cls):
        cls.remote = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _CountingHandler)
        threading.Thread(target=cls.remote.serve_forever, daemon=True).start()
        cls.base = f"http://127.0.0.1:{cls.remote.server_address[1]}/"

    @classmethod
    def tearDownClass(cls):
        cls.remote.shutdown()

    def test_hostile_book_is_inert(self):
        H.reload()
        _CountingHandler.hits.clear()
        page_url = js("return location.href")
        data, facts = F.hostile(self.base)
        s = H.open_book(data, "/books/hostile.epub")
        self.assertEqual(s["title"], facts["title"])
        H.settle(10)
        # Click what can be clicked inside the book.
        for el in ("jslink", "toplink", "submit"):
            js("const el = ReaderApp.contentDocument().getElementById(arguments[0]);"
               "el && el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}))", el)
        js("ReaderApp.contentDocument().getElementById('submit')?.click()")
        H.settle(10)
        self.assertEqual(js("return location.href"), page_url, "the page must not navigate")
        self.assertIsNone(js("return window.__pwned ?? null"))
        pwned_frames = js(
            "const seen = []; const walk = w => { try { if (w.__pwned) seen.push(w.__pwned);"
            " for (let i = 0; i < w.frames.length; i++) walk(w.frames[i]) } catch (e) {} }; walk(window); return seen")
        self.assertEqual(pwned_frames, [])
        self.assertEqual(H.host_messages(), ['"loaded"'])
        self.assertEqual(_CountingHandler.hits, [], "no request may leave the reader")
        self.assertTrue(state()["open"])

    def test_policy_blocks_scripts_in_blob_frames(self):
        # Independent of the markup cleaning: a blob: document with inline
        # and event-handler scripts, loaded the way book pages are.
        js("window.__ran = null;"
           "const html = '<html><body><script>parent.__ran = \"inline\"</scr' + 'ipt>"
           "<img src=x onerror=\"parent.__ran = \\'onerror\\'\"></body></html>';"
           "const f = document.createElement('iframe'); f.id = 'probe';"
           "f.setAttribute('sandbox', 'allow-same-origin allow-scripts');"
           "f.src = URL.createObjectURL(new Blob([html], {type: 'text/html'}));"
           "document.body.append(f)")
        H.wait_for("document.getElementById('probe').contentDocument?.readyState === 'complete'")
        H.settle(5)
        self.assertIsNone(js("return window.__ran"))
        js("document.getElementById('probe').remove()")


# ---- the markup cleaner against the engine's own parser ------------------

NS_DECLS = ('xmlns:h="http://www.w3.org/1999/xhtml" xmlns:s="http://www.w3.org/2000/svg"'
            ' xmlns:m="http://www.w3.org/1998/Math/MathML" xmlns:xlink="http://www.w3.org/1999/xlink"')

# Markup that tries to run script, navigate to script, or reach the network,
# each way a cleaner that reads names and URLs too literally would miss.
HOSTILE_SNIPPETS = [
    '<script>top.__pwned = "script"</script>',
    '<SCRIPT>top.__pwned = "caps"</SCRIPT>',
    '<h:script>top.__pwned = "prefixed"</h:script>',
    '<s:svg><s:script>top.__pwned = "svg"</s:script></s:svg>',
    '<svg xmlns="http://www.w3.org/2000/svg"><script href="evil.js"/></svg>',
    '<x:script xmlns:x="urn:x">top.__pwned = "foreign"</x:script>',
    '<img src="missing.png" onerror="top.__pwned = 1"/>',
    '<svg xmlns="http://www.w3.org/2000/svg" onload="top.__pwned = 1"/>',
    '<p x:onclick="top.__pwned = 1" xmlns:x="urn:x" h:onmouseover="top.__pwned = 2">p</p>',
    '<a href="java&#9;script:top.__pwned = 1">tab</a>',
    '<a href="java&#10;script:top.__pwned = 1">newline</a>',
    '<a href="&#106;avascript:top.__pwned = 1">reference</a>',
    '<a href="&#x6A;ava&#x0D;script&#x3A;top.__pwned = 1">hex</a>',
    '<a href=" &#x1F;JAVASCRIPT:top.__pwned = 1">control</a>',
    '<a href="vbscript:msgbox(1)">vb</a>',
    '<map name="m"><area shape="rect" coords="0,0,9,9" href="java&#9;script:top.__pwned = 1"/></map>',
    '<s:svg><s:a xlink:href="java&#9;script:top.__pwned = 1"><s:text y="9">t</s:text></s:a></s:svg>',
    '<s:svg><s:a href="&#106;avascript:top.__pwned = 1"><s:text y="9">t</s:text></s:a></s:svg>',
    '<m:math><m:mi href="java&#13;script:top.__pwned = 1">x</m:mi></m:math>',
    '<math xmlns="http://www.w3.org/1998/Math/MathML" href="javascript:1"><mi>x</mi></math>',
    '<iframe src="data:text/html,&lt;script&gt;top.__pwned = 1&lt;/script&gt;"></iframe>',
    '<iframe src="data: text/html ,&lt;b&gt;x"></iframe>',
    '<iframe src="data:image/svg+xml,&lt;svg onload=1/&gt;"></iframe>',
    '<iframe src="java&#9;script:top.__pwned = 1"></iframe>',
    '<iframe src="blob:http://evil.invalid/0000"></iframe>',
    '<h:frame src="javascript:1"/>',
    '<a href="data:text/html;base64,PHNjcmlwdD50b3AuX19wd25lZD0xPC9zY3JpcHQ+">d</a>',
    '<a href="data:image/svg+xml,&lt;svg onload=1/&gt;">svg</a>',
    '<a href="d&#9;ata:t&#10;ext/h&#9;tml,x">split</a>',
    '<img src="data:text/html,&lt;b&gt;x"/>',
    '<form action="javascript:1"><button formaction="java&#9;script:2">b</button></form>',
    '<link rel="preconnect" href="http://evil.invalid/"/>',
    '<link rel="dns-prefetch" href="//evil.invalid"/>',
    '<link rel="prefetch" href="http://evil.invalid/p"/>',
    '<link rel="preload" as="image" href="http://evil.invalid/i.png"/>',
    '<link rel="prerender modulepreload" href="http://evil.invalid/"/>',
    '<link rel="import manifest" href="http://evil.invalid/"/>',
    '<h:link rel="stylesheet preload" href="style.css"/>',
    '<meta http-equiv="refresh" content="0;url=javascript:top.__pwned = 1"/>',
    '<base href="javascript:1/"/>',
    '<embed src="x.swf"/>',
    '<object data="data:text/html,x"></object>',
    '<s:svg><s:a><s:set attributeName="href" to="javascript:top.__pwned = 1"/><s:text y="9">t</s:text></s:a></s:svg>',
    '<s:svg><s:a><s:animate attributeName="xlink:href" values="#a;java&#9;script:1"/></s:a></s:svg>',
    '<s:svg><s:set attributeName="onload" to="top.__pwned = 1"/></s:svg>',
    '<template shadowrootmode="open"><img src="x" onerror="top.__pwned = 1"/><script>1</script></template>',
    '<noscript><p title="&lt;/noscript&gt;&lt;img src=x onerror=top.__pwned=1&gt;">n</p></noscript>',
    '<iframe srcdoc="&lt;img src=x onerror=top.__pwned=1&gt;&lt;a href=&quot;java&amp;#9;script:1&quot;&gt;x&lt;/a&gt;"></iframe>',
    '<s:svg><s:style>&lt;/style&gt;&lt;img src=x onerror=1&gt;</s:style></s:svg>',
]

# Only the HTML parser reads these so (attributes run together, unquoted,
# named references, markup that changes meaning when written out again).
HOSTILE_HTML = [
    '<img src="x"onerror="top.__pwned=1">',
    "<img src='x'onerror=top.__pwned=1>",
    '<svg/onload=top.__pwned=1>',
    '<a href="java&Tab;script&colon;top.__pwned=1">named</a>',
    '<a href=javascript:top.__pwned=1>unquoted</a>',
    '<a href="&#106avascript:1">no semicolon</a>',
    '<noscript><p title="</noscript><img src=x onerror=top.__pwned=1>"></noscript>',
    '<svg></p><style><a id="</style><img src=1 onerror=top.__pwned=1>">',
    '<math><mtext><table><mglyph><style><img src=x onerror=top.__pwned=1></style></mglyph></table></mtext></math>',
    '<form><math><mtext></form><form><mglyph><style></math><img src onerror=top.__pwned=1>',
    '<template shadowrootmode=open><img src=x onerror=top.__pwned=1></template>',
    '<iframe srcdoc="<script>top.__pwned=1</script><svg/onload=top.__pwned=2>"></iframe>',
    '<object data=x></object><embed src=x><base href=javascript:1>',
    '<link rel=prefetch href=//evil.invalid><meta http-equiv=refresh content=0>',
]

# Declarations in the prolog that add attributes, markup or a transform.
HOSTILE_PROLOGS = [
    '<!DOCTYPE html [<!ATTLIST p onclick CDATA "top.__pwned = 1">]>',
    '<!DOCTYPE html [<!ENTITY x "&#60;script&#62;top.__pwned = 1&#60;/script&#62;">]>',
    '<?xml-stylesheet type="text/xsl" href="evil.xsl"?>',
]

# What the engine reads out of cleaned markup, parsed again by its own parser:
# any script element, event handler with code, URL that the URL parser reads
# as script or as a document made of the URL itself, frame, prefetching link
# or transform is a problem.
INSPECT_MARKUP = r"""
const URL_ATTRS = new Set(['href', 'src', 'action', 'formaction', 'data', 'poster', 'background',
    'srcset', 'ping', 'cite', 'longdesc', 'lowsrc', 'dynsrc', 'codebase', 'manifest', 'icon'])
const XHTML = 'http://www.w3.org/1999/xhtml', SVG = 'http://www.w3.org/2000/svg'
const MATHML = 'http://www.w3.org/1998/Math/MathML'
const DOCUMENT_TYPE = /html|xml/i
const base = 'https://book.invalid/OEBPS/chapter.xhtml'
const typeOf = async url => (await fetch(url)).headers.get('content-type') ?? ''
const PARSED = ['text/html', 'application/xhtml+xml', 'image/svg+xml', 'text/xml', 'application/xml']
const inspect = async (text, type, where, problems, level = 0) => {
    type = type.split(';')[0].trim().toLowerCase()
    const doc = new DOMParser().parseFromString(text, PARSED.includes(type) ? type : 'application/xml')
    const say = what => problems.push(where + ': ' + what)
    for (let n = doc.firstChild; n; n = n.nextSibling)
        if (n.nodeType === 7 && n.target === 'xml-stylesheet' && /xsl|xml/i.test(n.data)) say('transform ' + n.data)
    const roots = [doc]
    while (roots.length) {
        for (const el of roots.pop().querySelectorAll('*')) {
            if (el.localName === 'template' && el.content) roots.push(el.content)
            const name = el.localName, ns = el.namespaceURI
            if (name.toLowerCase() === 'script') say('script element ' + el.outerHTML.slice(0, 80))
            if (ns === XHTML && ['base', 'embed', 'object', 'applet'].includes(name)) say(name)
            if (ns === XHTML && name === 'meta' && el.hasAttribute('http-equiv')) say('meta http-equiv')
            if (ns === XHTML && name === 'link') {
                const rel = (el.getAttribute('rel') ?? '').toLowerCase().split(/\s+/).filter(Boolean)
                if (!rel.includes('stylesheet') || rel.some(t => t !== 'stylesheet' && t !== 'alternate'))
                    say('link rel=' + rel.join(' '))
            }
            if (ns === SVG && /^(set|animate)/.test(name)) {
                const target = (el.getAttribute('attributeName') ?? '').split(':').pop().toLowerCase()
                const values = ['to', 'from', 'by', 'values'].flatMap(a => (el.getAttribute(a) ?? '').split(';'))
                const protocol = v => { try { return new URL(v, base).protocol } catch { return '' } }
                if (target.startsWith('on') || (target === 'href'
                    && values.some(v => ['javascript:', 'vbscript:', 'data:'].includes(protocol(v)))))
                    say('animation of ' + target)
            }
            const frame = ns === XHTML && (name === 'iframe' || name === 'frame')
            const link = (ns === XHTML && (name === 'a' || name === 'area')) || ns === MATHML || (ns === SVG && name === 'a')
            for (const attr of Array.from(el.attributes)) {
                const a = attr.localName.toLowerCase()
                if (a.startsWith('on') && attr.value.trim()) say('handler ' + attr.name + '=' + attr.value)
                if (a === 'srcdoc' && level < 5)
                    await inspect(attr.value, 'text/html', where + ' srcdoc', problems, level + 1)
                if (!URL_ATTRS.has(a)) continue
                for (const value of a === 'srcset' || a === 'ping' ? attr.value.split(/[\s,]+/) : [attr.value]) {
                    let url
                    try { url = new URL(value, base) } catch { continue }
                    const p = url.protocol
                    if (p === 'javascript:' || p === 'vbscript:') say(`${name} ${a} is ${p}`)
                    else if (frame && a === 'src' && p === 'blob:' && url.href.startsWith('blob:' + location.origin + '/')) {
                        // A document of the book's own: what the frame shows.
                        const blob = await (await fetch(url.href)).blob()
                        if (level < 5) await inspect(await blob.text(), blob.type, `${where} frame (${blob.type})`, problems, level + 1)
                    } else if (frame && a === 'src' && !['https:', 'http:', 'about:'].includes(p))
                        say(`frame source ${url.href.slice(0, 40)}`)
                    else if (p === 'data:') {
                        const t = await typeOf(url.href)
                        if (DOCUMENT_TYPE.test(t) && (link || a === 'action' || a === 'formaction' || !/svg/i.test(t)))
                            say(`${name} ${a} is a ${t} document`)
                    }
                }
            }
        }
    }
}
"""


def hostile_markup_book(seed=7, variants=4):
    """A book of one chapter per hostile snippet, as XHTML, as HTML and in
    an HTML srcdoc, with random mutations of each (the ways a cleaner can be
    fooled are many, and mutations find the ones nobody wrote down), and
    chapters showing documents of other markup types in frames. Returns the
    book and the chapters' names."""
    import html
    import random
    rnd = random.Random(seed)
    inserts = ["\t", "\n", "&#9;", "&#x0A;", "&#13;", " ", '"', "'", "/", "=", "\x0c", "<", ">", "&", "h:", "&Tab;"]

    def mutate(text):
        chars = list(text)
        for _ in range(rnd.randint(1, 3)):
            op = rnd.randrange(5)
            i = rnd.randrange(len(chars) + 1)
            if op == 0:
                chars.insert(i, rnd.choice(inserts))
            elif op == 1 and i < len(chars):
                del chars[i]
            elif op == 2 and i < len(chars) and chars[i].isalpha():
                chars[i] = f"&#{ord(chars[i])};" if rnd.random() < 0.5 else chars[i].swapcase()
            else:
                word = rnd.choice(["script", "javascript", "data", "on"])
                j = "".join(chars).lower().find(word)
                if j >= 0:
                    chars.insert(j + rnd.randrange(1, len(word)), rnd.choice(["\t", "\n", "&#9;", "&#10;"]))
        return "".join(chars)

    chapters = []
    for snippet in HOSTILE_SNIPPETS + HOSTILE_HTML:
        for v in range(variants + 1):
            text = snippet if v == 0 else mutate(snippet)
            chapters.append(("x", "", text))
            chapters.append(("h", "", text))
            # In a srcdoc the cleaner meets the markup as written, not as
            # the book loader's parser wrote it out again.
            chapters.append(("h", "", f'<iframe srcdoc="{html.escape(text, quote=True)}"></iframe>'))
    for prolog in HOSTILE_PROLOGS:
        chapters.append(("x", prolog, '<p>prolog</p>'))
    # Documents of other types, or with parameters, shown in frames.
    framed = {"framed.xml": "application/xml", "framed-text.xml": "text/xml",
              "framed.xhtml": "application/xhtml+xml; charset=utf-8", "framed.html": "text/html;charset=utf-8"}
    chapters.append(("x", "", "".join(f'<iframe src="{name}"></iframe>' for name in framed)))
    manifest, spine, files, names = [], [], {}, []
    for i, (kind, prolog, body) in enumerate(chapters):
        name = f"c{i}.{'xhtml' if kind == 'x' else 'html'}"
        if kind == "x":
            text = F.xhtml(f"c{i}", f"<p>before</p>{body}<p>after</p>", html_attrs=" " + NS_DECLS)
            if prolog:
                text = text.replace("<!DOCTYPE html>\n", "") if prolog.startswith("<!DOCTYPE") else text
                text = text.replace("?>\n", "?>\n" + prolog + "\n", 1)
            media = "application/xhtml+xml"
        else:
            text = f"<!DOCTYPE html><html><head><title>c{i}</title></head><body><p>before</p>{body}<p>after</p></body></html>"
            media = "text/html"
        manifest.append((f"c{i}", name, media, ""))
        spine.append((f"c{i}", ""))
        files[f"OEBPS/{name}"] = text
        names.append(name)
    framed_doc = F.xhtml("framed", '<script>top.__pwned = "framed"</script><img src="x" onerror="top.__pwned = 1"/>'
                         '<a href="java&#9;script:top.__pwned = 1">x</a><link rel="prefetch" href="http://evil.invalid/"/>')
    for i, (name, media) in enumerate(framed.items()):
        manifest.append((f"f{i}", name, media, ""))
        files[f"OEBPS/{name}"] = framed_doc
    manifest.append(("nav", "nav.xhtml", "application/xhtml+xml", "nav"))
    files["META-INF/container.xml"] = F.container()
    files["OEBPS/package.opf"] = F.package("Hostile Markup", "Nobody", "en", manifest, spine)
    files["OEBPS/nav.xhtml"] = F.xhtml("n", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">c0</a></li></ol></nav>')
    files["OEBPS/evil.xsl"] = ('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
                               '<xsl:template match="/"><html xmlns="http://www.w3.org/1999/xhtml"><body>'
                               '<script>top.__pwned = "xslt"</script></body></html></xsl:template></xsl:stylesheet>')
    return F.write_epub(files), names


class HostileMarkup(unittest.TestCase):
    """Cleaned markup, parsed again by the engine's own parser, holds nothing
    that could run or reach out: the cleaner and the engine must read names,
    namespaces and URLs alike."""

    def test_cleaned_chapters_hold_nothing_hostile_for_the_engines_parser(self):
        H.reload()
        data, names = hostile_markup_book()
        s = H.open_book(data, "/books/hostile-markup.epub")
        self.assertTrue(s["open"], s["error"])
        # Each chapter through the book's own loader (foliate-js's parse,
        # then the cleaner), then parsed again as the frame would.
        result = H.session.execute_async(INSPECT_MARKUP + r"""
const done = arguments[arguments.length - 1]
;(async () => {
    const book = document.querySelector('foliate-view').book
    const problems = [], refused = []
    for (const [i, section] of book.sections.entries()) {
        let url
        try { url = await section.load() } catch (e) { refused.push(i); continue }
        if (!url) { refused.push(i); continue }
        const blob = await (await fetch(url)).blob()
        await inspect(await blob.text(), blob.type.split(';')[0], `${section.id} (${blob.type})`, problems)
        section.unload?.()
    }
    return { problems, refused, count: book.sections.length, pwned: window.__pwned ?? null }
})().then(done, e => done({ error: String(e) + e.stack }))""", timeout=900)
        self.assertNotIn("error", result, result.get("error"))
        self.assertEqual(result["count"], len(names))
        self.assertEqual(result["problems"], [])
        self.assertIsNone(result["pwned"])
        # Only documents refused outright (entity declarations) may not load.
        self.assertLessEqual(len(result["refused"]), len(HOSTILE_PROLOGS))


def deep_book():
    """Chapters whose elements nest far deeper than any book's: a chain of
    inline elements deeper than the engine's XML parser takes (so that the
    chapter is read as HTML), a chain of blocks it takes, and many chains
    that each stay under the deepest limit but add up. Each says "before",
    "deep" and "after" in order."""
    chain = lambda tag, n, inner: f"<{tag}>" * n + inner + f"</{tag}>" * n  # noqa: E731
    bodies = [chain("b", 20000, "deep text"), chain("div", 3000, "deep text"),
              "".join(chain("div", 200, f"deep {i} ") for i in range(120))]
    manifest = [("nav", "nav.xhtml", "application/xhtml+xml", "nav")]
    files = {"META-INF/container.xml": F.container()}
    for i, body in enumerate(bodies):
        manifest.append((f"c{i}", f"c{i}.xhtml", "application/xhtml+xml", ""))
        files[f"OEBPS/c{i}.xhtml"] = F.xhtml(f"c{i}", f"<p>before</p>{body}<p>after</p>")
    files["OEBPS/package.opf"] = F.package("Deep", "Nobody", "en", manifest,
                                           [(f"c{i}", "") for i in range(len(bodies))])
    files["OEBPS/nav.xhtml"] = F.xhtml("n", '<nav epub:type="toc"><ol><li><a href="c0.xhtml">c0</a></li></ol></nav>')
    return F.write_epub(files), len(bodies)


SHOWN_NESTING = r"""
const doc = ReaderApp.contentDocument()
let depth = 0
const walk = (el, d) => { depth = Math.max(depth, d); for (const c of el.children) walk(c, d + 1) }
const deepest = []
for (let el = doc.documentElement, d = 1; el; el = el.lastElementChild, d++) deepest.push(el)
walk(doc.documentElement, 1)
const notice = doc.querySelector('[data-quirelle-notice="simplified"]')
return { depth, notice: notice?.textContent ?? null, text: doc.body.textContent.replace(/\s+/g, ' ') }
"""


class DeepNesting(unittest.TestCase):
    """Nesting deep enough to freeze layout is flattened, with a notice; the
    words stay."""

    def test_deep_chapters_are_flattened_and_say_so(self):
        H.reload()
        data, count = deep_book()
        s = H.open_book(data, "/books/deep.epub", timeout=300)
        self.assertTrue(s["open"], s["error"])
        for index in range(count):
            with self.subTest(chapter=index):
                if index:
                    js("return ReaderApp.goTo(arguments[0])", index)
                    H.wait_for(f"ReaderApp.state().sectionIndex === {index}", timeout=300)
                    H.settle()
                shown = js(SHOWN_NESTING)
                self.assertIn("簡略化", shown["notice"] or "")
                # The engine's parser stops nesting at 512; the reader at 256.
                self.assertLessEqual(shown["depth"], 260)
                text = shown["text"]
                self.assertLess(text.index("before"), text.index("deep"))
                self.assertLess(text.index("deep"), text.index("after"))

    def test_books_of_people_are_not_simplified(self):
        for make in (F.reflowable_epub3, F.vertical_novel):
            with self.subTest(book=make.__name__):
                self.assertTrue(H.open_book(make()[0])["open"])
                H.settle()
                self.assertIsNone(js(SHOWN_NESTING)["notice"])


def links_book():
    body = ('<p><a id="web" href="https://example.com/a?b=c#d">web</a></p>'
            '<p><a id="mail" href="mailto:someone@example.com">mail</a></p>'
            '<p><a id="tel" href="tel:+81-3-0000-0000">phone</a></p>'
            '<p><a id="ftp" href="ftp://example.com/file">ftp</a></p>'
            '<p><a id="inside" href="c2.xhtml">inside</a></p>')
    files = {"META-INF/container.xml": F.container(),
             "OEBPS/package.opf": F.package("Links", "Nobody", "en", [
                 ("c1", "c1.xhtml", "application/xhtml+xml", ""), ("c2", "c2.xhtml", "application/xhtml+xml", ""),
                 ("nav", "nav.xhtml", "application/xhtml+xml", "nav")], [("c1", ""), ("c2", "")]),
             "OEBPS/c1.xhtml": F.xhtml("c1", body),
             "OEBPS/c2.xhtml": F.xhtml("c2", '<p id="second">The second chapter.</p>'),
             "OEBPS/nav.xhtml": F.xhtml("n", '<nav epub:type="toc"><ol><li><a href="c1.xhtml">c1</a></li></ol></nav>')}
    return F.write_epub(files)


class LinksOut(unittest.TestCase):
    """A reader's click on a web or mail link in a book asks the host for a
    new window; nothing else does."""

    def link_point(self, link_id):
        return js("const doc = ReaderApp.contentDocument(); const a = doc.getElementById(arguments[0]);"
                  "const f = doc.defaultView.frameElement.getBoundingClientRect(); const r = a.getClientRects()[0];"
                  "return [f.left + r.left + r.width / 2, f.top + r.top + r.height / 2]", link_id)

    def test_clicks_on_links_out_of_the_book(self):
        H.reload()
        H.open_book(links_book(), "/books/links.epub")
        H.settle()
        js("window.__opens = []; window.open = (...args) => { window.__opens.push(args); return null }")
        # link, a click of the reader's own, what the host is asked to open
        cases = [("web", True, "https://example.com/a?b=c#d"), ("mail", True, "mailto:someone@example.com"),
                 ("tel", True, None), ("ftp", True, None), ("web", False, None), ("mail", False, None)]
        for link, real, opened in cases:
            with self.subTest(link=link, real=real):
                js("window.__opens = []")
                if real:
                    click_at(*self.link_point(link))
                else:
                    js("ReaderApp.contentDocument().getElementById(arguments[0]).dispatchEvent("
                       "new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}))", link)
                H.settle()
                self.assertEqual(js("return window.__opens"), [[opened, "_blank", "noopener"]] if opened else [])
                self.assertEqual(state()["sectionIndex"], 0)
        # A link within the book still goes there, and opens nothing.
        before = position()
        click_at(*self.link_point("inside"))
        wait_moved(before)
        self.assertEqual(state()["sectionIndex"], 1)
        self.assertEqual(js("return window.__opens"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
