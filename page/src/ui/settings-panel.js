// SPDX-License-Identifier: MIT
// The settings panel: a form with one row per entry of SETTINGS, kept in step
// with the settings in force.
//
// Events: 'change' {changes} when the reader changes a setting.

import { Panel } from './panel.js'
import { THEMES } from '../layout/book-styles.js'
import { TEXT } from '../locale/messages.js'
import { typefaceCandidates, typefaceSample } from '../writing/typefaces.js'

const T = TEXT.settings

// Every setting the form offers, in the order shown. A select offers
// `choices`, [value, label] pairs; a value set elsewhere (a zoom by pinch, a
// size by Ctrl+wheel) is added to them, labelled by `format`. A check box
// shows `checked(value)` and sets `value(checked)`.
export const SETTINGS = [
    { key: 'fontSize', label: T.fontSize, control: 'select',
        choices: [70, 80, 90, 100, 110, 120, 140, 160, 180, 200].map(v => [v, `${v}%`]) },
    // The faces the system has for the book's script join these when a
    // book opens (offerTypefaces).
    { key: 'typeface', label: T.typeface, control: 'select', choices: Object.entries(T.typefaces),
        format: v => String(v).replace(/^face:/, '') },
    { key: 'lineHeight', label: T.lineHeight, control: 'select',
        choices: [[0, T.lineHeightBook], ...[1.4, 1.6, 1.8, 2.0, 2.2].map(v => [v, String(v)])] },
    { key: 'margin', label: T.margin, control: 'select',
        choices: [[2, T.margins.narrow], [6, T.margins.normal], [10, T.margins.wide], [14, T.margins.wider]] },
    { key: 'theme', label: T.theme, control: 'select', choices: Object.keys(THEMES).map(k => [k, T.themes[k]]) },
    { key: 'flow', label: T.flow, control: 'select', choices: Object.entries(T.flows) },
    { key: 'writingMode', label: T.writingMode, control: 'select', choices: Object.entries(T.writingModes) },
    // Digits and !? set upright in vertical lines (JLReq), or only where the
    // book marks them.
    { key: 'tcy', label: T.tcy, control: 'select', choices: Object.entries(T.tcyChoices) },
    // Automatic: two columns while each keeps a comfortable line (columns.js).
    { key: 'columns', label: T.columns, control: 'select',
        choices: ['auto', 1, 2].map(v => [v, T.columnChoices[v]]) },
    { key: 'zoom', label: T.zoom, control: 'select',
        choices: [...Object.entries(T.zooms), ...[1, 1.5, 2].map(v => [v, `${v * 100}%`])],
        format: v => typeof v === 'number' ? `${Math.round(v * 100)}%` : String(v) },
    // A book's animations run for a few seconds, or not at all.
    { key: 'motion', label: T.motion, control: 'select', choices: Object.entries(T.motionChoices) },
    { key: 'publisherStyles', label: T.publisherStyles, control: 'check' },
    { key: 'ruby', label: T.ruby, control: 'check' },
]

/** The faces of `candidates` the system has: a face it lacks is drawn in
 * the generic family after it, so `sample` measures the same with and
 * without it, whichever generic family follows. */
export const installedFaces = (candidates, sample, doc = document) => {
    const ctx = doc.createElement('canvas').getContext('2d')
    if (!ctx) return []
    const width = family => {
        ctx.font = `40px ${family}`
        return ctx.measureText(sample).width
    }
    const generic = ['monospace', 'serif', 'sans-serif'].map(g => [g, width(g)])
    return candidates.filter(name => generic.some(([g, w]) => Math.abs(width(`"${name}", ${g}`) - w) > 0.01))
}

/** A select's value as the setting's: numbers are numbers. */
export const parseChoice = text => /^-?\d+(\.\d+)?$/.test(text) ? parseFloat(text) : text

export class SettingsPanel extends Panel {
    #form
    // The language whose faces are still to be offered, or null.
    #facesFor = null

    constructor(root) {
        super(root)
        this.#form = root.querySelector('#settings')
        for (const setting of SETTINGS) this.#form.append(this.#row(setting))
    }

    #row(setting) {
        const div = document.createElement('div')
        div.className = 'setting'
        const label = document.createElement('label')
        label.textContent = setting.label
        const control = setting.control === 'check' ? this.#check(setting) : this.#select(setting)
        // Tied to its label, the control is named by it (a screen reader
        // says "文字の大きさ, combo box", not just its value), and a click on
        // the label reaches it.
        control.id = `setting-${setting.key}`
        label.htmlFor = control.id
        div.append(label, control)
        return div
    }

    #select({ key, choices }) {
        const select = document.createElement('select')
        select.name = key
        for (const [value, text] of choices) select.append(new Option(text, value))
        select.addEventListener('change', () => this.#changed(key, parseChoice(select.value)))
        return select
    }

    #check({ key, value = on => on }) {
        const box = document.createElement('input')
        box.type = 'checkbox'
        box.name = key
        box.addEventListener('change', () => this.#changed(key, value(box.checked)))
        return box
    }

    #changed(key, value) {
        this.dispatchEvent(new CustomEvent('change', { detail: { changes: { [key]: value } } }))
    }

    /** Offers the faces the system has for text in `lang` (the book's
     * language), after the book's own and the generic ones, from when the
     * panel next opens: asking the system for each face costs a book's
     * first page some 70 ms the first time, and only the open panel shows
     * them. */
    offerTypefaces(lang) {
        this.#facesFor = { lang }
        if (this.isOpen) this.#offerFaces()
    }

    open() {
        this.#offerFaces()
        super.open()
    }

    #offerFaces() {
        if (!this.#facesFor) return
        const { lang } = this.#facesFor
        this.#facesFor = null
        const select = this.#form.elements.namedItem('typeface')
        const chosen = select.value
        for (const o of [...select.options]) if (o.value.startsWith('face:') && o.value !== chosen) o.remove()
        for (const name of installedFaces(typefaceCandidates(lang), typefaceSample(lang))) {
            const value = `face:${name}`
            if (![...select.options].some(o => o.value === value)) select.append(new Option(name, value))
        }
    }

    /** Shows `settings` in the form. */
    show(settings) {
        for (const { key, control, checked = v => !!v, format = String } of SETTINGS) {
            const el = this.#form.elements.namedItem(key)
            const v = settings[key]
            if (control === 'check') {
                el.checked = checked(v)
                continue
            }
            const text = String(v)
            if (![...el.options].some(o => o.value === text)) el.append(new Option(format(v), text))
            el.value = text
        }
    }
}
