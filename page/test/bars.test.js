// SPDX-License-Identifier: MIT
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { nameRuns, positionText } from '../src/ui/bars.js'

const POSITIONS = [
    // name, relocate detail, place on screen, footer text
    ['nothing known yet', {}, null, '0%'],
    ['rounded to the nearest percent', { fraction: 0.996 }, null, '100%'],
    ['screens of the section, then the percentage', { fraction: 0.25 }, { screen: 3, screens: 12 }, '3 / 12　25%'],
    ['the book\'s print page between them',
        { fraction: 0.5, pageItem: { label: 'xii' } }, { screen: 1, screens: 4 }, '1 / 4　p. xii　50%'],
    ['a page break on the screen', { fraction: 0.5, pageItem: { label: '14' }, pageEndItem: { label: '15' } },
        { screen: 2, screens: 6 }, '2 / 6　pp. 14–15　50%'],
    ['the same page at both ends', { fraction: 0.5, pageItem: { label: '9' }, pageEndItem: { label: '9' } },
        null, 'p. 9　50%'],
    ['a print page without a screen count', { fraction: 0.5, pageItem: { label: '7' } }, null, 'p. 7　50%'],
    ['a fixed-layout page', { fraction: 0.2 }, { fixed: true, first: 0, last: 0, total: 5 }, '1 / 5'],
    ['a fixed-layout spread', { fraction: 0.6 }, { fixed: true, first: 3, last: 4, total: 24 }, '4–5 / 24'],
    ['a fixed-layout book before its first page shows', { fraction: 0 }, { fixed: true, first: null, total: 5 }, '0%'],
]

for (const [name, detail, page, expected] of POSITIONS) {
    test(`positionText: ${name}`, () => {
        assert.equal(positionText(detail, page), expected)
    })
}

// A line of names is split into the names and what joins them; a joiner
// written the other way from the name it touches gets a space there.
const NAME_RUNS = [
    // name, line, names, runs (names in brackets)
    ['English', 'Ann Lee and Bob Roe', ['Ann Lee', 'Bob Roe'], ['[Ann Lee]', ' and ', '[Bob Roe]']],
    ['Japanese', '夏目漱石、森鷗外', ['夏目漱石', '森鷗外'], ['[夏目漱石]', '、', '[森鷗外]']],
    ['Arabic و before a Latin name', 'Pr David Khayat وNathalie Lebas', ['Pr David Khayat', 'Nathalie Lebas'],
        ['[Pr David Khayat]', ' و ', '[Nathalie Lebas]']],
    ['Arabic و between Arabic names stays on its word', 'أحمد شوقي وحافظ إبراهيم', ['أحمد شوقي', 'حافظ إبراهيم'],
        ['[أحمد شوقي]', ' و', '[حافظ إبراهيم]']],
    ['Hebrew ו before a Latin name', 'Amos Oz וFania Oz', ['Amos Oz', 'Fania Oz'], ['[Amos Oz]', ' ו ', '[Fania Oz]']],
    ['Latin "and" after an Arabic name', 'أحمد شوقي and Bob Roe', ['أحمد شوقي', 'Bob Roe'],
        ['[أحمد شوقي]', ' and ', '[Bob Roe]']],
    ['Latin "and" glued to an Arabic name', 'أحمد شوقيand Bob Roe', ['أحمد شوقي', 'Bob Roe'],
        ['[أحمد شوقي]', ' and ', '[Bob Roe]']],
    ['one name', 'Ann Lee', ['Ann Lee'], ['[Ann Lee]']],
    ['a name not in the line', 'Ann Lee and Bob Roe', ['Ann Lee', 'Cy Poe'], ['Ann Lee and Bob Roe']],
]

for (const [name, text, names, expected] of NAME_RUNS) {
    test(`nameRuns: ${name}`, () => {
        assert.deepEqual(nameRuns(text, names).map(r => r.name ? `[${r.text}]` : r.text), expected)
    })
}
