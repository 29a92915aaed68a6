# SPDX-License-Identifier: MIT
"""What the end-to-end, page, packaging and conformance tests share: a private
X server, a WebDriver client, the test build of the program as a driven
process, EPUB and PNG builders, the test books, and waiting on conditions.

Standard library only, and kept importable by the oldest Python the tests
run under (Debian's python3, which the accessibility test needs for GObject
introspection). Entry scripts put tests/support on sys.path themselves.
"""
