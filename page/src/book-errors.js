// SPDX-License-Identifier: MIT
// What went wrong while opening a book, as one of the kinds the reader has a
// message for (messages.js ERRORS).

import { NotZipError, CorruptZipError } from './zip-loader.js'
import { Base64Error } from './base64.js'

export class BookError extends Error {
    constructor(kind, message, options) {
        super(message, options)
        this.kind = kind
    }
}

export const classifyError = e => {
    if (e instanceof BookError) return e
    if (e instanceof NotZipError) return new BookError('not-zip', e.message, { cause: e })
    if (e instanceof CorruptZipError || e instanceof Base64Error)
        return new BookError('corrupt', e.message, { cause: e })
    const msg = String(e?.message ?? e)
    if (/container file|package document/i.test(msg))
        return new BookError('no-package', msg, { cause: e })
    if (/XML parsing error|parsererror/i.test(msg))
        return new BookError('corrupt', msg, { cause: e })
    return new BookError('unknown', msg, { cause: e })
}
