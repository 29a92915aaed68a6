// SPDX-License-Identifier: MIT
// Why a book could not be opened. Every error carries a code, given where it
// arises, that names one of the kinds the reader has a message for
// (messages.js ERRORS); no error is told apart by the wording of its message.

export class BookError extends Error {
    static code = 'unknown'

    constructor(message, options) {
        super(message, options)
        this.name = new.target.name
        this.code = new.target.code
    }
}

export class EmptyFileError extends BookError {
    static code = 'empty'
}

export class NotZipError extends BookError {
    static code = 'not-zip'
}

export class CorruptBookError extends BookError {
    static code = 'corrupt'
}

export class NoPackageError extends BookError {
    static code = 'no-package'
}

export class NoContentError extends BookError {
    static code = 'no-content'
}

// A file that the package lists as part of the book's content (a spine
// document, the navigation document) and that the archive does not hold.
// `file` is its path inside the book, for the reader to be told.
export class MissingFileError extends BookError {
    static code = 'missing-file'

    constructor(file, options) {
        super(`${file}: not in the archive`, options)
        this.file = file
    }
}

// A zip entry that inflates past what its compressed size and the book's
// size can account for: a deflate bomb, or damage that reads like one.
export class InflateLimitError extends BookError {
    static code = 'inflate-limit'
}

// An XML document whose DTD declares entities that expand recursively, far
// beyond any real book's needs, or from outside the book.
export class XmlEntityError extends BookError {
    static code = 'xml-entities'
}

// Errors raised inside foliate-js get their code from
// patches/0008-epub-error-codes.patch; a code of any other origin (a
// DOMException's number, Node's ERR_ names) means nothing here.
const BY_CODE = new Map([EmptyFileError, NotZipError, CorruptBookError, NoPackageError, NoContentError]
    .map(type => [type.code, type]))

/** The error as a BookError; one without a code of ours is 'unknown'. */
export const toBookError = e => {
    if (e instanceof BookError) return e
    const Type = BY_CODE.get(e?.code) ?? BookError
    return new Type(String(e?.message ?? e), { cause: e })
}
