// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { ReaderInput } from '../src/ui/input.js'

// The reader as the input sees it. `ctx` says what is on screen; every
// action with an effect is written down in `calls`.
const reader = (ctx = {}) => {
    const c = { book: true, scrolled: false, sideways: false, error: false, loading: false, panelOpen: false, inPanel: false, ...ctx }
    const calls = []
    const record = name => () => { calls.push(name) }
    const actions = {
        hasBook: () => c.book,
        scrolled: () => c.scrolled,
        scrollsSideways: () => c.sideways,
        pinchable: () => c.book,
        shownScale: () => 1,
        inPanel: () => c.inPanel,
        scrollsItself: () => false,
        closeError: () => {
            if (c.error) calls.push('closeError')
            return c.error
        },
        cancelOpen: () => {
            if (c.loading) calls.push('cancelOpen')
            return c.loading
        },
        closePanels: () => {
            calls.push('closePanels')
            return c.panelOpen
        },
        // Esc on a link or control in the book leaves it (true) when there is one.
        leaveControl: () => {
            if (c.bookControl) calls.push('leaveControl')
            return !!c.bookControl
        },
        setCaretMode: on => calls.push(`caret ${on}`),
        copyBookSelection: () => {
            calls.push('copyBookSelection')
            return !!c.bookSelection
        },
        togglePanel: name => calls.push(`togglePanel ${name}`),
        openPanel: name => calls.push(`openPanel ${name}`),
        zoomBy: step => calls.push(`zoomBy ${step}`),
        setZoom: scale => calls.push(`setZoom ${scale}`),
    }
    for (const name of ['next', 'prev', 'goLeft', 'goRight', 'first', 'last', 'dismiss',
        'toggleFullscreen', 'showBars', 'toggleBars', 'whereAmI']) actions[name] = record(name)
    const win = Object.assign(new EventTarget(), { document: new EventTarget() })
    const viewer = new EventTarget()
    const input = new ReaderInput({ window: win, viewer }, actions)
    return { win, viewer, calls, input }
}


const field = calls => ({ closest: () => ({}), blur: () => calls.push('blur') })

const press = (win, init, target) => {
    const e = Object.assign(new Event('keydown', { cancelable: true }), init)
    if (target) Object.defineProperty(e, 'target', { value: target })
    win.dispatchEvent(e)
    return e
}

const KEYS = [
    // name, key event, what is on screen, calls, default prevented
    ['the right arrow', { key: 'ArrowRight' }, {}, ['goRight'], true],
    ['the left arrow', { key: 'ArrowLeft' }, {}, ['goLeft'], true],
    ['the down arrow turns a page', { key: 'ArrowDown' }, {}, ['next'], true],
    ['the down arrow scrolls a scrolled book', { key: 'ArrowDown' }, { scrolled: true }, [], false],
    ['the right arrow turns a scrolled book', { key: 'ArrowRight' }, { scrolled: true }, ['goRight'], true],
    ['Page Up', { key: 'PageUp' }, {}, ['prev'], true],
    ['Home', { key: 'Home' }, {}, ['first'], true],
    ['End', { key: 'End' }, {}, ['last'], true],
    ['an arrow without a book', { key: 'ArrowRight' }, { book: false }, [], true],
    ['Ctrl with an arrow is not ours', { key: 'ArrowRight', ctrlKey: true }, {}, [], false],
    // Alt with the arrows is back and forward, which the host handles before
    // any key reaches the page.
    ['Alt with an arrow is not ours', { key: 'ArrowLeft', altKey: true }, {}, [], false],
    ['space', { key: ' ' }, {}, ['next'], true],
    ['Shift and space', { key: ' ', shiftKey: true }, {}, ['prev'], true],
    ['space without a book does not scroll the page', { key: ' ' }, { book: false }, [], true],
    ['Ctrl+T', { key: 't', ctrlKey: true }, {}, ['togglePanel toc'], true],
    ['Ctrl+T with Caps Lock', { key: 'T', ctrlKey: true }, {}, ['togglePanel toc'], true],
    ['Ctrl+,', { key: ',', ctrlKey: true }, {}, ['togglePanel settings'], true],
    ['Ctrl+Shift+T is the host\'s', { key: 'T', ctrlKey: true, shiftKey: true }, {}, [], false],
    ['Ctrl+F', { key: 'f', ctrlKey: true }, {}, ['openPanel search'], true],
    ['F11', { key: 'F11' }, {}, ['toggleFullscreen'], true],
    ['Esc closes the error box and nothing else', { key: 'Escape' }, { error: true }, ['closeError'], false],
    ['Esc elsewhere', { key: 'Escape' }, {}, ['dismiss'], false],
    ['Esc on a link in the book leaves it', { key: 'Escape' }, { bookControl: true }, ['leaveControl'], false],
    ['Ctrl+I says where the reader is', { key: 'i', ctrlKey: true }, {}, ['whereAmI'], true],
    ['Ctrl+I in a panel too', { key: 'i', ctrlKey: true }, { inPanel: true }, ['whereAmI'], true],
    ['Ctrl+C copies the book\'s selection from the bars', { key: 'c', ctrlKey: true }, { bookSelection: true },
        ['copyBookSelection'], true],
    ['Ctrl+C with nothing selected in the book is left alone', { key: 'c', ctrlKey: true }, {},
        ['copyBookSelection'], false],
    ['Ctrl+Shift+C is not a copy', { key: 'C', ctrlKey: true, shiftKey: true }, { bookSelection: true }, [], false],
    ['Ctrl+Shift+I is the host\'s', { key: 'I', ctrlKey: true, shiftKey: true }, {}, [], false],
    ['Esc gives up a book being opened', { key: 'Escape' }, { loading: true }, ['cancelOpen'], false],
    ['Esc closes an error box before giving up an open', { key: 'Escape' }, { error: true, loading: true },
        ['closeError'], false],
    // A panel with the focus keeps the keys that would move the book: they
    // are its controls' (or scroll it), and no page turns behind it.
    ['an arrow in a panel', { key: 'ArrowDown' }, { inPanel: true }, [], false],
    ['the right arrow in a panel', { key: 'ArrowRight' }, { inPanel: true }, [], false],
    ['Page Down in a panel', { key: 'PageDown' }, { inPanel: true }, [], false],
    ['End in a panel', { key: 'End' }, { inPanel: true }, [], false],
    ['space in a panel', { key: ' ' }, { inPanel: true }, [], false],
    ['Esc in a panel closes it', { key: 'Escape' }, { inPanel: true, panelOpen: true }, ['dismiss'], false],
    ['Ctrl+T in a panel', { key: 't', ctrlKey: true }, { inPanel: true }, ['togglePanel toc'], true],
    ['F11 in a panel', { key: 'F11' }, { inPanel: true }, ['toggleFullscreen'], true],
    ['a letter shows the bars', { key: 'a' }, {}, ['showBars'], false],
    ['Shift alone does not', { key: 'Shift', shiftKey: true }, {}, [], false],
    ['Ctrl+A does not', { key: 'a', ctrlKey: true }, {}, [], false],
]

for (const [name, init, ctx, expected, prevented] of KEYS) {
    test(`keys: ${name}`, () => {
        const { win, calls } = reader(ctx)
        const e = press(win, init)
        assert.deepEqual(calls, expected)
        assert.equal(e.defaultPrevented, prevented)
    })
}

test('keys: Space on a control is the control\'s, not a page turn', () => {
    const { win, calls } = reader()
    const control = { closest: selector => selector.startsWith('button') ? {} : null }
    const e = press(win, { key: ' ' }, control)
    assert.deepEqual(calls, [])
    assert.equal(e.defaultPrevented, false)
})

test('keys: Space on a book\'s own control (a summary, a button) is the control\'s', () => {
    // [the control, turns the page]
    for (const [selectorFound, turns] of [['summary', false], ['button', false], ['audio', false],
        ['[role="button"]', false], ['a[href]', true], [null, true]]) {
        const { win, calls } = reader()
        const inBook = {
            ownerDocument: {},
            closest: selector => selectorFound && selector.split(', ').includes(selectorFound) ? {} : null,
        }
        const e = press(win, { key: ' ' }, inBook)
        assert.deepEqual(calls, turns ? ['next'] : [], String(selectorFound))
        assert.equal(e.defaultPrevented, turns)
    }
})

test('keys: caret browsing gives the book\'s arrows to the caret until Esc', () => {
    const { win, calls } = reader()
    const inBook = { ownerDocument: {}, closest: () => null }
    // [key, calls, default prevented]
    const steps = [
        [{ key: 'F7' }, ['caret true'], true],
        [{ key: 'ArrowRight' }, [], false],
        [{ key: 'ArrowDown', shiftKey: true }, [], false],
        [{ key: 'End' }, [], false],
        [{ key: ' ' }, [], false],
        [{ key: 'Escape' }, ['caret false'], false],
        [{ key: 'ArrowRight' }, ['goRight'], true],
        [{ key: 'F7' }, ['caret true'], true],
        [{ key: 'F7' }, ['caret false'], true],
        [{ key: 'ArrowLeft' }, ['goLeft'], true],
    ]
    for (const [init, expected, prevented] of steps) {
        calls.length = 0
        const e = press(win, init, inBook)
        assert.deepEqual(calls, expected, JSON.stringify(init))
        assert.equal(e.defaultPrevented, prevented, JSON.stringify(init))
    }
})

test('keys: caret browsing leaves the reader\'s own controls their keys as before', () => {
    const { win, calls } = reader()
    press(win, { key: 'F7' })
    calls.length = 0
    // On the page itself (a button of the bars), the arrows still turn pages.
    const e = press(win, { key: 'ArrowRight' }, { closest: () => null })
    assert.deepEqual(calls, ['goRight'])
    assert.ok(e.defaultPrevented)
})

test('keys: a key the book handled itself is left to it', () => {
    const { win, calls } = reader()
    const e = Object.assign(new Event('keydown', { cancelable: true }), { key: 'ArrowRight' })
    e.preventDefault()
    win.dispatchEvent(e)
    assert.deepEqual(calls, [])
})

const FIELD_KEYS = [
    // name, key event, what is on screen, calls
    ['an arrow stays in the field', { key: 'ArrowRight' }, {}, []],
    ['space stays in the field', { key: ' ' }, {}, []],
    ['Esc in a panel\'s field closes the panel', { key: 'Escape' }, { inPanel: true, panelOpen: true }, ['closePanels']],
    ['Esc in a field elsewhere leaves it', { key: 'Escape' }, {}, ['blur']],
    ['Esc in a field of a closed panel leaves it', { key: 'Escape' }, { inPanel: true }, ['closePanels', 'blur']],
    ['Ctrl+T still opens the contents', { key: 't', ctrlKey: true }, {}, ['togglePanel toc']],
    ['Ctrl+C is the field\'s own copy', { key: 'c', ctrlKey: true }, { bookSelection: true }, []],
    ['Esc closes the error box first', { key: 'Escape' }, { error: true, inPanel: true, panelOpen: true }, ['closeError']],
    ['Esc gives up an open before leaving the field', { key: 'Escape' }, { loading: true }, ['cancelOpen']],
]

for (const [name, init, ctx, expected] of FIELD_KEYS) {
    test(`keys in a field: ${name}`, () => {
        const { win, calls } = reader(ctx)
        press(win, init, field(calls))
        assert.deepEqual(calls, expected)
    })
}

const wheel = (viewer, init, timeStamp) => {
    const e = Object.assign(new Event('wheel', { cancelable: true }), { deltaX: 0, deltaY: 0, ...init })
    Object.defineProperty(e, 'timeStamp', { value: timeStamp })
    viewer.dispatchEvent(e)
}

// One gesture sends many wheel events; it turns one page. A pause ends the
// gesture. A frame's clock starts with the frame, so a time before the last
// one is another frame's and starts a gesture.
const WHEELS = [
    // name, what is on screen, [event, time] in turn, calls
    ['a gesture turns one page', {}, [[{ deltaY: 40 }, 1000], [{ deltaY: 40 }, 1100], [{ deltaY: 40 }, 1350]],
        ['next']],
    ['a pause ends the gesture', {}, [[{ deltaY: 40 }, 1000], [{ deltaY: 40 }, 1100], [{ deltaY: -40 }, 1450]],
        ['next', 'prev']],
    ['another frame\'s clock', {}, [[{ deltaY: 40 }, 5000], [{ deltaY: 40 }, 20]], ['next', 'next']],
    ['sideways goes by the sides', {}, [[{ deltaX: 30, deltaY: 5 }, 1000], [{ deltaX: -30 }, 2000]],
        ['goRight', 'goLeft']],
    ['a tremor is no gesture', {}, [[{ deltaY: 0.5 }, 1000], [{ deltaY: 40 }, 1100]], ['next']],
    ['Ctrl zooms in and out', {}, [[{ deltaY: -40, ctrlKey: true }, 0], [{ deltaY: 40, ctrlKey: true }, 10]],
        ['zoomBy 1', 'zoomBy -1']],
    ['a scrolled book scrolls', { scrolled: true }, [[{ deltaY: 40 }, 0]], []],
    ['a book scrolled sideways follows every turn of the wheel', { scrolled: true, sideways: true },
        [[{ deltaY: 40 }, 0], [{ deltaY: 40 }, 10], [{ deltaY: -40 }, 20]], ['next', 'next', 'prev']],
    ['a sideways wheel scrolls a sideways book by itself', { scrolled: true, sideways: true },
        [[{ deltaX: 40 }, 0]], []],
    ['Ctrl zooms a scrolled book', { scrolled: true }, [[{ deltaY: -40, ctrlKey: true }, 0]], ['zoomBy 1']],
    ['no book', { book: false }, [[{ deltaY: 40 }, 0], [{ deltaY: 40, ctrlKey: true }, 500]], []],
]

for (const [name, ctx, events, expected] of WHEELS) {
    test(`wheel: ${name}`, () => {
        const { viewer, calls } = reader(ctx)
        for (const [init, time] of events) wheel(viewer, init, time)
        assert.deepEqual(calls, expected)
    })
}

// A click a script made must not pass for the reader's: links out of the
// book open only for the reader's own.
test('clicks: only the reader\'s own click, while it is handled, on the link', () => {
    const { input } = reader()
    const doc = Object.assign(new EventTarget(), { defaultView: {} })
    input.bindDocument(doc)
    const link = { contains: node => node === doc }
    const elsewhere = { contains: () => false }
    const cases = [
        // trusted, node asked about, whether it is the reader's click
        [true, link, true],
        [false, link, false],
        [true, elsewhere, false],
    ]
    for (const [trusted, node, expected] of cases) {
        const e = new Event('click', { bubbles: true })
        // As in the engine: the phase stays set while any listener runs
        // (Node's own event target clears it after the first).
        let dispatching = false
        Object.defineProperties(e, {
            isTrusted: { value: trusted },
            eventPhase: { get: () => dispatching ? Event.AT_TARGET : Event.NONE },
        })
        let during = null
        doc.addEventListener('click', () => { during = input.clickedByReader(node) }, { once: true })
        dispatching = true
        doc.dispatchEvent(e)
        dispatching = false
        assert.equal(during, expected)
        // Once handled, the same click no longer counts.
        assert.equal(input.clickedByReader(node), false)
    }
})
