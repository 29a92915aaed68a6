# SPDX-License-Identifier: MIT
"""The W3C test-book runner's parts, grouped by what they look at.

driver            the program under test and what every judge shares
judges_content    what a page renders: text, images, audio, fonts, SVG, CSS
judges_layout     fixed layout, spreads, viewports and ICB, flow
judges_navigation TOC, spine order, links and footnotes, title and author
judges_package    container and package handling: errors, fallbacks, identity, URLs
judges_scripting  book scripts and remote resources, which stay off
table             which judge decides which test book, and the judges' own checks
report            the corpus index and the tables printed after a run

A judge takes (reader, book path) and raises Verdict or returns a reason for a
pass; one made by a factory (j_text("…")) is that call's result.
"""
