// SPDX-License-Identifier: MIT
// A minimal unified-diff applier for the few patches we keep against
// foliate-js. Hunks are matched by their context text, not by line numbers, and
// a hunk that does not match fails the build loudly: a silently unapplied fix
// would bring a known fault back after a dependency update.

export const parsePatches = (text, name) => {
    const patches = []
    let current = null
    let hunk = null
    for (const line of text.split('\n')) {
        if (line.startsWith('+++ ')) {
            const file = line.slice(4).trim().replace(/^b\//, '').split('\t')[0]
            current = { file, hunks: [], name }
            patches.push(current)
            hunk = null
        } else if (line.startsWith('--- ')) {
            continue
        } else if (line.startsWith('@@')) {
            if (!current) throw new Error(`${name}: hunk before file header`)
            hunk = { before: [], after: [] }
            current.hunks.push(hunk)
        } else if (hunk) {
            const tag = line[0]
            const body = line.slice(1)
            if (tag === ' ') { hunk.before.push(body); hunk.after.push(body) }
            else if (tag === '-') hunk.before.push(body)
            else if (tag === '+') hunk.after.push(body)
            else if (line === '') { /* trailing newline of the file */ }
            else if (tag !== '\\') hunk = null
        }
    }
    return patches
}

export const applyPatch = (text, patch) => {
    for (const [i, { before, after }] of patch.hunks.entries()) {
        const from = before.join('\n')
        const at = text.indexOf(from)
        if (at < 0 || text.indexOf(from, at + 1) >= 0)
            throw new Error(`${patch.name}: hunk ${i + 1} for ${patch.file} does not apply`)
        text = text.slice(0, at) + after.join('\n') + text.slice(at + from.length)
    }
    return text
}
