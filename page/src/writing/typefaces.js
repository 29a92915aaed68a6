// SPDX-License-Identifier: MIT
// The typefaces a reader may set a book in: the book's own (its styles
// decide), the serif and sans-serif faces of the text's language (Mincho
// and Gothic for Japanese, through the generic families of cjk-fonts.js),
// or a face by name, among those a system may have for the book's script.
// A choice is one string: 'book', 'serif', 'sans' or 'face:<family>'.

import { SERIF_VAR, SANS_VAR, langMatches } from './cjk-fonts.js'

// Faces worth offering where the system has them, by script: common
// desktop faces, and faces made for low vision and dyslexia.
const LATIN = ['DejaVu Serif', 'DejaVu Sans', 'Liberation Serif', 'Liberation Sans', 'Noto Serif', 'Noto Sans',
    'Source Serif 4', 'Source Sans 3', 'Libertinus Serif', 'EB Garamond', 'Crimson Pro', 'Open Sans', 'Fira Sans',
    'Cantarell', 'Ubuntu', 'Inter', 'Atkinson Hyperlegible', 'Lexend', 'OpenDyslexic']
const CANDIDATES = [
    // Language ranges (later rows win), the faces.
    [['*'], LATIN],
    [['ja'], ['Noto Serif CJK JP', 'Noto Sans CJK JP', 'IPAexMincho', 'IPAexGothic', 'IPAMincho', 'IPAGothic',
        'BIZ UDMincho', 'BIZ UDGothic', 'BIZ UDPMincho', 'BIZ UDPGothic', 'TakaoMincho', 'TakaoGothic',
        'Sawarabi Mincho', 'Sawarabi Gothic', 'M PLUS 1p', 'Zen Old Mincho', 'Klee One']],
    [['zh'], ['Noto Serif CJK SC', 'Noto Sans CJK SC', 'AR PL UMing CN', 'AR PL UKai CN', 'WenQuanYi Zen Hei',
        'LXGW WenKai']],
    [['zh-Hant', 'zh-TW', 'zh-HK', 'zh-MO'], ['Noto Serif CJK TC', 'Noto Sans CJK TC', 'AR PL UMing TW',
        'AR PL UKai TW', 'LXGW WenKai TC']],
    [['ko'], ['Noto Serif CJK KR', 'Noto Sans CJK KR', 'NanumMyeongjo', 'NanumGothic', 'UnBatang', 'UnDotum']],
    [['ar', 'fa', 'ur', 'ps', 'ckb', 'sd', 'ug'], ['Noto Naskh Arabic', 'Noto Sans Arabic', 'Noto Kufi Arabic',
        'Noto Nastaliq Urdu', 'Amiri', 'Scheherazade New', 'Vazirmatn', 'KacstOne']],
    [['he', 'yi'], ['Noto Serif Hebrew', 'Noto Sans Hebrew', 'Noto Rashi Hebrew', 'David CLM', 'Frank Ruehl CLM',
        'Culmus']],
]

/** The faces worth looking for to set text in `lang` (a language tag). */
export const typefaceCandidates = lang => {
    let found = LATIN
    for (const [ranges, faces] of CANDIDATES)
        if (ranges.some(r => r === '*' || langMatches(lang, r))) found = faces
    return found
}

/** A sample of the script of `lang` for telling faces apart: letters of
 * their own widths, before the script's own characters. */
export const typefaceSample = lang => {
    const own = [['ja', '永あアの字'], ['zh', '永字汉漢'], ['ko', '한글永'], ['ar', 'العربية'], ['fa', 'فارسی'],
        ['ur', 'اردو'], ['he', 'עברית'], ['yi', 'ייִדיש']].find(([range]) => langMatches(lang, range))?.[1] ?? ''
    return `mmmmmlliiWQ@%${own}`
}

// A family name as a CSS string, whatever it holds.
const quoted = name => `"${String(name).replace(/[\\"\n\r\f]/g, '')}"`

/** The font-family for a choice of typeface, or null for the book's own. */
export const typefaceFamily = choice => {
    if (choice === 'serif') return `var(${SERIF_VAR}, serif)`
    if (choice === 'sans') return `var(${SANS_VAR}, sans-serif)`
    if (typeof choice === 'string' && choice.startsWith('face:') && choice.length > 5)
        return `${quoted(choice.slice(5))}, var(${SERIF_VAR}, serif)`
    return null
}
