#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command inside a session bus of its own, in a runtime folder of its
# own. The desktop's accessibility bus, started on demand on that session
# bus, puts its socket in the runtime folder: a shared folder let another
# program's bus on the same machine take the place of ours mid-test.
set -eu
runtime=$(mktemp -d "${TMPDIR:-/tmp}/quirelle-runtime-XXXXXX")
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT INT TERM
XDG_RUNTIME_DIR=$runtime dbus-run-session -- "$@"
