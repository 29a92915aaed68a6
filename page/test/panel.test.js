// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { PanelGroup } from '../src/ui/panel.js'

// Panels and buttons that write down what happens to them.
const group = (log, focused = () => null) => {
    const panel = name => Object.assign(new EventTarget(), {
        isOpen: false,
        open() { this.isOpen = true; log.push(`open ${name}`) },
        close() { const was = this.isOpen; this.isOpen = false; return was },
        contains: node => node === name,
    })
    const button = name => ({ focus: () => log.push(`focus ${name} button`) })
    const names = ['toc', 'search', 'settings']
    const entries = Object.fromEntries(names.map(n => [n, { panel: panel(n), button: button(n) }]))
    return { panels: new PanelGroup(entries, { focused }), entries }
}

const STEPS = [
    // name, steps, log, panels open at the end
    ['one panel at a time', g => { g.panels.open('toc'); g.panels.open('settings') },
        ['open toc', 'open settings'], ['settings']],
    ['closing gives the focus to the button of the panel that was open',
        g => { g.panels.open('toc'); g.panels.open('search'); g.panels.closeAll() },
        ['open toc', 'open search', 'focus search button'], []],
    ['closing with none open moves no focus', g => g.panels.closeAll(), [], []],
    ['a panel\'s own close button closes it',
        g => { g.panels.open('settings'); g.entries.settings.panel.dispatchEvent(new Event('dismiss')) },
        ['open settings', 'focus settings button'], []],
]

for (const [name, steps, log, open] of STEPS) {
    test(`panels: ${name}`, () => {
        const seen = []
        const g = group(seen)
        steps(g)
        assert.deepEqual(seen, log)
        assert.deepEqual(Object.keys(g.entries).filter(n => g.panels.isOpen(n)), open)
        assert.equal(g.panels.anyOpen, open.length > 0)
    })
}

test('panels: closing leaves a focus that went on into the book where it is', () => {
    for (const [where, log] of [['book', ['open search']], ['search', ['open search', 'focus search button']]]) {
        const seen = []
        const { panels } = group(seen, () => where)
        panels.open('search')
        panels.closeAll()
        assert.deepEqual(seen, log, where)
    }
})

test('panels: closeAll says whether one was open', () => {
    const { panels } = group([])
    assert.equal(panels.closeAll(), false)
    panels.open('toc')
    assert.equal(panels.closeAll(), true)
})
