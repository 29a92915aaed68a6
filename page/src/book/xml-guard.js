// SPDX-License-Identifier: MIT
// Stops XML entity bombs before a book's XML reaches the engine's parser.
//
// A document type declaration may declare entities in its internal subset
// (XML 1.0 §4.2), and each reference is replaced by the entity's text, which
// may refer to further entities: ten entities of ten references each expand
// a 1 KB file to a billion characters, and one long entity referenced many
// times does the same in a straight line. The engine's parser expands them
// without a limit, so such a document freezes the page and takes the web
// process down with it.
//
// Rather than expand entities with rules of our own, which would have to
// match the parser's to the letter, we work out what the parser will expand
// and hand the document over unchanged once that is proven small: the
// Illustrator namespace entities of SVG files and the odd character entity
// of older XHTML keep working. A document whose entities expand further,
// refer to themselves, come from outside the book or are declared in ways
// we cannot follow is refused. Predefined entities and character
// references need no declaration and are never in question; named HTML
// entities (&nbsp;) that the engine resolves for XHTML public identifiers
// are left to it as before.

import { XmlEntityError } from './book-errors.js'

export const ENTITY_LIMITS = {
    // Characters all references in one document may expand to, and any one
    // entity on its own. Real books stay far below: a few namespace URIs,
    // a character entity used a few thousand times.
    expansion: 1 << 20,
    // Entities within entities; real books need one or two levels.
    depth: 16,
}

const isSpace = c => c === 0x20 || c === 0x9 || c === 0xa || c === 0xd

const skipSpace = (text, i) => {
    while (i < text.length && isSpace(text.charCodeAt(i))) i++
    return i
}

// Name characters loosely: anything up to the characters that end a name in
// the places we read names. Being loose here only ever sees more names.
const NAME = /[^\s%&;<>"'[\]]+/y

const readName = (text, i) => {
    NAME.lastIndex = i
    return NAME.exec(text)?.[0] ?? ''
}

// Where the internal subset starts, when the prolog has a document type
// declaration with one. Only a declaration in the prolog counts: anywhere
// else it is no longer markup the parser accepts.
const subsetStart = text => {
    let i = text.charCodeAt(0) === 0xfeff ? 1 : 0
    for (;;) {
        i = skipSpace(text, i)
        if (text.startsWith('<?', i)) {
            const end = text.indexOf('?>', i + 2)
            if (end < 0) return -1
            i = end + 2
        } else if (text.startsWith('<!--', i)) {
            const end = text.indexOf('-->', i + 4)
            if (end < 0) return -1
            i = end + 3
        } else if (text.startsWith('<!DOCTYPE', i)) break
        else return -1
    }
    // The root name and external identifier; their literals may hold "[".
    for (i += 9; i < text.length; i++) {
        const c = text[i]
        if (c === '"' || c === '\'') {
            const end = text.indexOf(c, i + 1)
            if (end < 0) return -1
            i = end
        } else if (c === '>') return -1
        else if (c === '[') return i + 1
    }
    return -1
}

const CHAR_REF = /&#(x[0-9a-fA-F]+|[0-9]+);/g
const REF = /&#(?:x[0-9a-fA-F]+|[0-9]+);|&([^\s%&;<>"'#][^\s%&;<>"']*);/g
const PE_REF = /%[^\s%&;<>"']+;/

// Character references in an entity value are replaced when it is declared
// (XML 1.0 §4.5), so "&#38;a;" declares a reference to "a": the references
// that count are those in the value once its character references are gone.
const replacementText = value => value.replace(CHAR_REF, (ref, n) => {
    const code = n[0] === 'x' ? parseInt(n.slice(1), 16) : parseInt(n, 10)
    return code <= 0x10ffff ? String.fromCodePoint(code) : ref
})

// The characters of `text` outside references, and the entities it names.
const splitReferences = text => {
    const refs = []
    let plain = text.length
    for (const m of text.matchAll(REF)) {
        plain -= m[0].length
        if (m[1]) refs.push(m[1])
        else plain++
    }
    return { plain, refs }
}

/** Reads the internal subset from `start`; returns the declared entities and
 * where the document's content begins. Throws for anything it cannot read:
 * the text is known to declare an entity, and a declaration we would skip is
 * one the parser might expand. */
const readSubset = (text, start, fail) => {
    const entities = new Map()
    const defaults = []
    let i = start
    const skipPast = (token, from) => {
        const end = text.indexOf(token, from)
        if (end < 0) throw fail('文書型宣言を読み取れません')
        return end + token.length
    }
    // The rest of a declaration up to its ">", literals included.
    const declarationEnd = (from, literals) => {
        for (let j = from; j < text.length; j++) {
            const c = text[j]
            if (c === '"' || c === '\'') {
                const end = text.indexOf(c, j + 1)
                if (end < 0) break
                literals?.push(text.slice(j + 1, end))
                j = end
            } else if (c === '>') return j + 1
            else if (c === '<') break
        }
        throw fail('文書型宣言を読み取れません')
    }
    for (;;) {
        i = skipSpace(text, i)
        if (i >= text.length) throw fail('文書型宣言が閉じていません')
        const c = text[i]
        if (c === ']') {
            i = skipSpace(text, i + 1)
            if (text[i] !== '>') throw fail('文書型宣言を読み取れません')
            return { entities, defaults, contentStart: i + 1 }
        }
        if (c === '%') throw fail(`パラメーター実体「${readName(text, i)}」は使えません`)
        if (text.startsWith('<!--', i)) i = skipPast('-->', i + 4)
        else if (text.startsWith('<?', i)) i = skipPast('?>', i + 2)
        else if (text.startsWith('<!ENTITY', i) && isSpace(text.charCodeAt(i + 8))) {
            i = skipSpace(text, i + 8)
            if (text[i] === '%') throw fail(`パラメーター実体「%${readName(text, skipSpace(text, i + 1))}」は使えません`)
            const name = readName(text, i)
            if (!name) throw fail('実体の宣言を読み取れません')
            i = skipSpace(text, i + name.length)
            const q = text[i]
            let entity
            if (q === '"' || q === '\'') {
                const end = text.indexOf(q, i + 1)
                if (end < 0) throw fail(`実体「${name}」の宣言を読み取れません`)
                const value = text.slice(i + 1, end)
                if (PE_REF.test(value)) throw fail(`実体「${name}」がパラメーター実体を参照しています`)
                entity = splitReferences(replacementText(value))
                i = end + 1
            } else if (text.startsWith('SYSTEM', i) || text.startsWith('PUBLIC', i)) {
                entity = { external: true }
            } else throw fail(`実体「${name}」の宣言を読み取れません`)
            i = declarationEnd(i)
            // The first declaration of a name binds (XML 1.0 §4.2).
            if (!entities.has(name)) entities.set(name, entity)
        } else if (text.startsWith('<!ATTLIST', i)) {
            const literals = []
            i = declarationEnd(i + 9, literals)
            for (const literal of literals) defaults.push(...splitReferences(replacementText(literal)).refs)
        } else if (text.startsWith('<!ELEMENT', i) || text.startsWith('<!NOTATION', i)) {
            i = declarationEnd(i + 2)
        } else throw fail('文書型宣言を読み取れません')
    }
}

// References in the content, and the starts of markup that cannot hold one
// (comments, CDATA sections, processing instructions), whose ends are then
// looked for: a lazy pattern would scan to the end of the text again for
// every unterminated one.
const CONTENT_TOKEN = /<!--|<!\[CDATA\[|<\?|&([^\s%&;<>"'#][^\s%&;<>"']*);/g
const TOKEN_END = { '<!--': '-->', '<![CDATA[': ']]>', '<?': '?>' }

/**
 * Returns `text` when the entities its internal subset declares expand to
 * little; throws an XmlEntityError naming the entry `name` otherwise.
 * Text without an entity declaration is returned at once.
 */
export const guardXML = (text, name, limits = ENTITY_LIMITS) => {
    if (typeof text !== 'string' || !text.includes('<!ENTITY')) return text
    const start = subsetStart(text)
    if (start < 0) return text
    const fail = reason => new XmlEntityError(`${name}: ${reason}`)
    const { entities, defaults, contentStart } = readSubset(text, start, fail)
    if (!entities.size) return text
    const { expansion, depth } = limits
    const chars = `${expansion.toLocaleString('en-US')} 文字`

    const sizes = new Map()
    const sizeOf = (entity, chain) => {
        const e = entities.get(entity)
        // Predefined, declared nowhere (the parser rejects it) or one of the
        // HTML entities the engine knows: a character or two.
        if (!e) return 1
        if (sizes.has(entity)) return sizes.get(entity)
        if (e.external) throw fail(`外部実体「${entity}」は読み込みません`)
        if (chain.includes(entity)) throw fail(`実体「${entity}」が自分自身を参照しています`)
        if (chain.length >= depth) throw fail(`実体の入れ子が ${depth} 段を超えています`)
        let size = e.plain
        for (const ref of e.refs) {
            size += sizeOf(ref, [...chain, entity])
            if (size > expansion) throw fail(`実体「${entity}」は展開すると ${chars}を超えます`)
        }
        sizes.set(entity, size)
        return size
    }
    // Every declaration, used or not: one that cannot be expanded safely
    // says what the document is.
    for (const [entity, e] of entities) if (!e.external) sizeOf(entity, [])
    // A default attribute value is copied into every element that omits
    // the attribute, so its references are repeated beyond any count here.
    for (const ref of defaults)
        if (entities.has(ref)) throw fail(`属性の既定値が実体「${ref}」を参照しています`)

    let total = 0
    const tokens = new RegExp(CONTENT_TOKEN)
    tokens.lastIndex = contentStart
    for (let m; (m = tokens.exec(text));) {
        if (m[1]) {
            total += sizeOf(m[1], [])
            if (total > expansion) throw fail(`実体の展開が合わせて ${chars}を超えます`)
        } else {
            const end = text.indexOf(TOKEN_END[m[0]], tokens.lastIndex)
            // Unterminated: the parser stops there with an error.
            if (end < 0) break
            tokens.lastIndex = end
        }
    }
    return text
}
