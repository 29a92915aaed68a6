// SPDX-License-Identifier: MIT
// <details> in a book as a disclosure a screen reader can work (the
// WAI-ARIA disclosure pattern): WebKit exposes a <summary> with no role it
// knows and an action that does nothing, so each summary that opens its
// details is given the role of a button, which a screen reader presses,
// and says whether its details are open.

/** Marks the summaries of `doc`'s <details> as buttons that expand them,
 * and the details as groups. */
export const markDisclosures = doc => {
    for (const details of doc.querySelectorAll('details')) {
        const summary = [...details.children].find(el => el.localName === 'summary')
        // The details themselves a group (HTML-AAM), not an unknown object.
        if (!details.hasAttribute('role')) details.setAttribute('role', 'group')
        if (!summary || summary.hasAttribute('role')) continue
        summary.setAttribute('role', 'button')
        const show = () => summary.setAttribute('aria-expanded', String(details.open))
        show()
        details.addEventListener('toggle', show)
    }
}
