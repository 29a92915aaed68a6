#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The test books, for looking at them by hand: writes every one into a
folder (default: the current one) and lists their names. The books are made
by quirelle_testing.books (tests/support), which the tests import.

Usage: python3 tests/page/fixtures.py [folder]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quirelle_testing.books import write_all  # noqa: E402

if __name__ == "__main__":
    print("\n".join(write_all(sys.argv[1] if len(sys.argv) > 1 else ".")))
