// SPDX-License-Identifier: MIT
// The one path from the reader's state to a section on screen. Whatever
// brings a section up (the book opening, a page turn into it, a change of
// setting), it is laid out by the same steps, in the same order, on a
// freshly loaded document; a change of state loads the section on screen
// again in place rather than patching the one laid out under the old state,
// so nothing a step derived from that state (vertical-form marks, the side
// of each ruby, the column measure, wide-block sizes, break marks, hidden
// notes) can outlive it, and a new step cannot be forgotten by one of the
// ways in. A new window size runs again the steps that depend on the size.
//
// The state is { settings, language, flow }: the reader's settings, the
// book's language (for the default faces and hyphenation of documents that
// declare none) and the flow in force.

import {
    settingsCSS, turnOffPublisherStyles, markReaderStyles, readerStyle, writingModeRule, languageRules, turnedSpacing,
} from './book-styles.js'
import { applyVerticalForms, applyUprightWidths } from '../writing/vertical-forms.js'
import { markRuby } from '../writing/ruby-layout.js'
import { markHyphenation } from '../writing/hyphenation.js'
import { markAutospace } from '../writing/autospace.js'
import { markJapaneseRuns, JAPANESE_RUNS_CSS } from '../writing/japanese-runs.js'
import { ColumnFitter } from './columns.js'
import { markVerse } from './verse.js'
import { cjkFamilies } from '../writing/cjk-fonts.js'
import { fitWideBlocks } from './wide-blocks.js'
import { markEdgeBreaks } from './forced-breaks.js'
import { hideFlowNotes, listHiddenNotes, HIDDEN_NOTES_CSS } from '../notes/note-flow.js'
import { TEXT } from '../locale/messages.js'
import { lonePicture } from './lone-picture.js'
import { installReadingSystem } from './reading-system.js'
import { langFromXmlLang, markInlineLanguages, declaredLanguage } from '../writing/content-language.js'
import { markDisclosures } from './disclosures.js'
import { watchLines, linesNearScreen } from './line-adjustment.js'
import { limitMotion } from './motion.js'

// Each step takes the section being laid out: { doc, state, book, index,
// fixed, renderer, info } and may add to `info`, which later steps and the
// reader read. The order matters: what is in the flow is settled before
// anything measures it; glyph forms, ruby and hyphens follow the styles in
// force; the columns follow the type; wide blocks are fitted to the columns
// and breaks are judged on the content that is left.
const STEPS = [
    ['reading system', s => installReadingSystem(s.doc, s.fixed ? 'paginated' : s.state.flow)],
    // Before anything reads the language of the text.
    ['language attributes', s => {
        langFromXmlLang(s.doc)
        markInlineLanguages(s.doc)
    }],
    ['disclosures', s => markDisclosures(s.doc)],
    // The faces and line rules of the language, before anything reads a
    // style: added later, they would have the engine work out every
    // element's style once more (for a long chapter, a tenth of a second).
    // (The paginator's own sheets are marked as the reader's first: they
    // are known by being first and last in <head>.)
    ['language faces', s => {
        if (s.fixed) return
        markReaderStyles(s.doc)
        readerStyle(s.doc, 'language').textContent = languageRules(s.doc, s.state.language)
        // The rules for notes kept out of the flow match only what the
        // notes step marks: in now, they cost no style pass of their own.
        readerStyle(s.doc, 'notes').textContent = HIDDEN_NOTES_CSS
    }],
    ['styles', s => {
        if (s.fixed) {
            readerStyle(s.doc, 'fixed').textContent = settingsCSS(s.state.settings, { fixedLayout: true })[1]
            return
        }
        markReaderStyles(s.doc)
        // The writing mode is the book's even with its styles off: a
        // vertical novel stays vertical in the reader's own typography.
        const asked = writingModeRule(s.doc)
        if (!s.state.settings.publisherStyles) turnOffPublisherStyles(s.doc)
        const { vertical, mode, rule } = s.state.settings.publisherStyles ? asked : writingModeRule(s.doc, asked)
        // A sheet added, even an empty one, has the engine work out every
        // element's style again at the next read.
        if (rule) readerStyle(s.doc, 'writing-mode').textContent = rule
        if (s.state.settings.publisherStyles && s.state.settings.writingMode !== 'auto')
            readerStyle(s.doc, 'turned').textContent = turnedSpacing(s.doc)
        const style = s.doc.defaultView.getComputedStyle(s.doc.body ?? s.doc.documentElement)
        Object.assign(s.info, {
            vertical, mode, rtl: style.direction === 'rtl', verticalRl: vertical && style.writingMode !== 'vertical-lr',
        })
    }],
    ['notes', s => !s.fixed && hideFlowNotes(s.doc, s.book, s.index)],
    ['hyphens and spacing', s => {
        if (s.fixed) return
        markHyphenation(s.doc, { language: s.state.language })
        if (s.doc.documentElement?.matches(':lang(ja), :lang(zh), :lang(ko)')) markAutospace(s.doc)
    }],
    // Before the glyph forms are read: the runs set half-width punctuation
    // and upright digits, which take forms of their own.
    ['japanese runs', s => {
        if (s.fixed || !isCJKDocument(s.doc, s.state.language)) return
        const marks = markJapaneseRuns(s.doc, { tcy: s.state.settings.tcy })
        readerStyle(s.doc, 'runs').textContent = JAPANESE_RUNS_CSS + marks
    }],
    // Passes that read every element's style, run only where a style in
    // force could ask for what they do.
    ['vertical forms', s => {
        if (!s.info.vertical && !stylesMention(s.doc, /writing-mode|vertical|\btb\b/i)) return
        applyVerticalForms(s.doc)
        if (stylesMention(s.doc, /upright/i)) applyUprightWidths(s.doc)
    }],
    ['ruby', s => !s.fixed && s.doc.querySelector('ruby') && markRuby(s.doc)],
    ['verse', s => !s.fixed && markVerse(s.doc)],
    // A document laid out ahead of the page turn must not change the
    // columns of the one on screen: it is measured when it is shown (its
    // web fonts have arrived by then, as they would have soon after a load).
    ['columns', s => {
        if (s.fixed) return
        s.info.columns = { vertical: s.info.vertical, cjk: cjkFamilies(s.state.language) ? true : undefined }
        if (!s.ahead) s.columns.load(s.renderer, s.doc, s.state.settings, s.info.columns)
    }],
    ['wide blocks', s => !s.fixed && fitWideBlocks(s.doc, { vertical: s.info.vertical })],
    ['forced breaks', s => !s.fixed && markEdgeBreaks(s.doc)],
    // After the breaks are judged: the list at the end holds no content
    // of the book's that a break could come before.
    ['notes list', s => !s.fixed && listHiddenNotes(s.doc, TEXT.notesList)],
    ['lone picture', s => { s.info.picture = s.fixed ? null : lonePicture(s.doc) }],
    // Fixed pages too: what moves by itself there costs the same. A
    // document laid out ahead starts its count again when it is shown.
    ['motion', s => limitMotion(s.doc, s.state.settings.motion)],
    // Once laid out in its columns, and again whenever it is laid out anew.
    ['line adjustment', s => {
        const renderer = s.renderer
        if (!s.fixed && isCJKDocument(s.doc, s.state.language)) watchLines(s.doc, () => renderer?.getBoundingClientRect())
    }],
]

// Whether `doc` is written in Chinese, Japanese or Korean: its root says
// so, or says nothing and the book's language is one of them.
const isCJKDocument = (doc, language) => {
    const root = doc.documentElement
    if (!root) return false
    if (root.matches(':lang(ja), :lang(zh), :lang(ko)')) return true
    return declaredLanguage(root) === undefined && !!cjkFamilies(language)
}

// Whether any style sheet in force, or any style attribute, in `doc`
// mentions `pattern`. A sheet that cannot be read counts as one that does.
const stylesMention = (doc, pattern) => {
    for (const sheet of Array.from(doc.styleSheets)) {
        if (sheet.disabled) continue
        try {
            for (const rule of Array.from(sheet.cssRules)) if (pattern.test(rule.cssText)) return true
        } catch {
            return true
        }
    }
    for (const el of doc.querySelectorAll('[style]')) if (pattern.test(el.getAttribute('style'))) return true
    return false
}

const READY_BUDGET = 512 * 1024
// The longest next section laid out ahead near the end of a section, once
// the reader has stayed on a page a while: a megabyte holds the main thread
// about a second for vertical Japanese, half of that for English.
const READY_LARGE = 1.5 * 1024 * 1024

/** The names of the steps, in the order they run. */
export const SECTION_STEPS = Object.freeze(STEPS.map(([name]) => name))

/** The reader's styles and the publisher's choice applied to a document
 * that is shown outside the pages (a note in its popup): the same rules a
 * section takes, without the steps that belong to pages. */
export const styleLooseDocument = (doc, settings) => {
    const [before, after] = settingsCSS(settings)
    const head = doc.head ?? doc.documentElement
    const first = readerStyle(doc, 'before')
    first.textContent = before
    head.prepend(first)
    readerStyle(doc, 'after').textContent = after
    if (!settings.publisherStyles) turnOffPublisherStyles(doc)
    langFromXmlLang(doc)
    markInlineLanguages(doc)
    limitMotion(doc, settings.motion)
}

export class SectionLayout {
    #columns = new ColumnFitter()
    #renderer = null
    #vertical = new WeakMap()
    #resize = new ResizeObserver(() => this.#resized())

    /** The renderer's attributes and the reader's style sheets from the
     * state: before the first document, and again at every change. */
    configure(renderer, state, { fixed = false, mixed = false } = {}) {
        if (renderer !== this.#renderer) {
            this.#resize.disconnect()
            this.#renderer = renderer
            this.#resize.observe(renderer)
        }
        const s = state.settings
        // A mixed book's renderer hands each attribute to the renderer of
        // the items on screen, so it takes both kinds.
        if (fixed || mixed) renderer.setAttribute('zoom', String(s.zoom))
        if (fixed) return
        // Sections laid out ahead: up to a quarter megabyte of text each,
        // half a megabyte in all, which takes tens of milliseconds for a
        // chapter of a novel. A longer one holds the page for a second or
        // more, so only the next one, up to READY_LARGE, is laid out ahead,
        // and only once the reader has stayed a while on one of the last
        // pages before it; otherwise it is laid out when the turn comes.
        if (renderer.localName === 'foliate-paginator') {
            renderer.readyBudget = READY_BUDGET
            renderer.readyLarge = READY_LARGE
        }
        const set = (name, value) => {
            if (renderer.getAttribute(name) !== value) renderer.setAttribute(name, value)
        }
        set('flow', state.flow)
        set('gap', `${s.margin}%`)
        set('margin', '44px')
        this.#columns.configure(renderer, s)
        renderer.setStyles?.(settingsCSS(s))
    }

    /** Lays out a freshly loaded document (section `index` of `book`):
     * every step, in order. Returns what the reader needs to know of it:
     * { vertical, mode, rtl, verticalRl, picture }. */
    apply(doc, state, { book, index, fixed = false, renderer = this.#renderer, ahead = false }) {
        const info = { vertical: false, mode: 'horizontal-tb', rtl: false, verticalRl: false, picture: null }
        const section = { doc, state, book, index, fixed, renderer, info, ahead, columns: this.#columns }
        // Each step's time, for the open benchmark (tests/page/bench_open.py).
        for (const [name, step] of STEPS) {
            const start = performance.now()
            step(section)
            performance.measure(`quirelle:step:${name}`, { start, end: performance.now() })
        }
        if (!fixed) this.#vertical.set(doc, info.vertical)
        return info
    }

    /** Lays out a document of the section beside the one on screen, ahead
     * of the page turn that will show it, by the same steps but the column
     * measure, which adopt() takes when it is shown. Returns its info. */
    prepare(doc, state, { book, index, renderer = this.#renderer }) {
        return this.apply(doc, state, { book, index, renderer, ahead: true })
    }

    /** A document laid out ahead is now the one on screen: the columns
     * are measured on it; if they change, the paginator lays it out again. */
    adopt(doc, info, state, renderer = this.#renderer) {
        limitMotion(doc, state.settings.motion)
        if (info.columns) this.#columns.load(renderer, doc, state.settings, info.columns)
    }

    /**
     * The state changed: the renderer takes it, and the section on screen is
     * loaded again in place and laid out under it by apply(), at the first
     * character the reader was at. `view` is the book's view; fixed pages,
     * whose documents hold nothing derived from the state but the reader's
     * style, take it where they are.
     */
    async change(view, state, { fixed = false, mixed = false, index, kept, fallback } = {}) {
        const renderer = view.renderer
        this.configure(renderer, state, { fixed, mixed })
        const contents = renderer.getContents?.() ?? []
        // What moves starts again under the new state even in a document
        // that is not loaded again (fixed pages, a section kept); one that
        // is gets a count of its own.
        for (const { doc } of contents) if (doc) limitMotion(doc, state.settings.motion)
        for (const { doc, index: i } of contents) {
            if (doc && (fixed || view.book.sections[i]?.layout === 'pre-paginated'))
                this.apply(doc, state, { book: view.book, index: i, fixed: true })
        }
        if (fixed || index == null) return
        // The character the reader's place is kept by, else the place.
        const target = (kept && view.getCFI(index, kept)) || fallback || index
        // The same place again, not a jump: nothing is added to the places
        // the reader can go back to.
        await renderer.goTo({ ...await view.resolveNavigation(target), reload: true })
    }

    /** The reader has moved: lines coming near the screen are adjusted. */
    relocated() {
        for (const { doc } of this.#renderer?.getContents?.() ?? []) if (doc) linesNearScreen(doc)
    }

    // A new size: the column count and measure, then the wide blocks
    // fitted to the new columns. The paginator lays the pages out again
    // by itself.
    #resized() {
        this.#columns.fit()
        for (const { doc } of this.#renderer?.getContents?.() ?? [])
            if (doc && this.#vertical.has(doc)) fitWideBlocks(doc, { vertical: this.#vertical.get(doc) })
    }
}
