// SPDX-License-Identifier: MIT
// The faces that the generic families stand for in Chinese, Japanese and
// Korean text. WebKitGTK resolves `serif` to the system's one serif font
// (DejaVu Serif), whatever the language, and its fallback for kana and kanji
// then picks a Gothic face: a Japanese book that asks for Mincho would be
// set in Gothic. The book's style sheets therefore name the generic families
// through custom properties (epub-css.js), which these rules set by the
// language of the element (`:lang()`), to the regional Noto CJK face first.
// A font the book names before the generic family, and the system has,
// still comes first.

// Language ranges (matched as :lang() matches them; later rows win), the
// serif faces and the sans-serif faces, best first.
export const CJK_FACES = [
    [['zh'], ['Noto Serif CJK SC', 'Noto Serif SC'], ['Noto Sans CJK SC', 'Noto Sans SC']],
    [['zh-Hant', 'zh-TW'], ['Noto Serif CJK TC', 'Noto Serif TC'], ['Noto Sans CJK TC', 'Noto Sans TC']],
    [['zh-HK', 'zh-MO'], ['Noto Serif CJK HK', 'Noto Serif HK'], ['Noto Sans CJK HK', 'Noto Sans HK']],
    [['ja'], ['Noto Serif CJK JP', 'Noto Serif JP'], ['Noto Sans CJK JP', 'Noto Sans JP']],
    [['ko'], ['Noto Serif CJK KR', 'Noto Serif KR'], ['Noto Sans CJK KR', 'Noto Sans KR']],
]

export const SERIF_VAR = '--quirelle-serif'
export const SANS_VAR = '--quirelle-sans-serif'

const list = (faces, generic) => [...faces.map(f => `"${f}"`), generic].join(', ')

/** Whether a language tag falls in a language range, by the extended
 * filtering of RFC 4647 that :lang() uses ("zh-HK" takes in "zh-Hant-HK"). */
export const langMatches = (tag, range) => {
    const t = (tag ?? '').toLowerCase().split('-')
    const r = range.toLowerCase().split('-')
    if (!t[0] || (r[0] !== '*' && r[0] !== t[0])) return false
    let i = 1
    for (const sub of r.slice(1)) {
        while (i < t.length && t[i] !== sub) {
            if (t[i].length === 1) return false
            i++
        }
        if (i >= t.length) return false
        i++
    }
    return true
}

/** The serif and sans-serif lists for text in `lang`, or null when it is
 * not Chinese, Japanese or Korean. */
export const cjkFamilies = lang => {
    let found = null
    for (const [ranges, serif, sans] of CJK_FACES)
        if (ranges.some(r => langMatches(lang, r))) found = { serif: list(serif, 'serif'), sans: list(sans, 'sans-serif') }
    return found
}

const LANGS = [...new Set(CJK_FACES.flatMap(([ranges]) => ranges.map(r => r.split('-')[0])))]

/** Rules that set the generic families by language, each weighing nothing;
 * an element that declares another language sets them back. */
export const genericFamiliesCSS = () => [
    ...CJK_FACES.map(([ranges, serif, sans]) =>
        `${ranges.map(r => `:where(:lang(${r}))`).join(', ')} { ${SERIF_VAR}: ${list(serif, 'serif')}; ${SANS_VAR}: ${list(sans, 'sans-serif')}; }`),
    `:where([*|lang]${LANGS.map(l => `:not(:lang(${l}))`).join('')}) { ${SERIF_VAR}: initial; ${SANS_VAR}: initial; }`,
].join('\n')
