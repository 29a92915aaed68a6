#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what Quirelle needs on Debian 12 (as root, or through sudo) and the
# reader page's npm packages. Usage: scripts/setup.sh [run|test]
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-run}
# To build and run: compiler, CMake, GTK 4, WebKitGTK 6.0, the JSON parser,
# Python (the sample book), Node.js and npm (the page), and the Japanese
# fonts the reader uses by default.
packages=(build-essential cmake pkg-config libgtk-4-dev libwebkitgtk-6.0-dev nlohmann-json3-dev
          python3 fonts-noto-cjk gstreamer1.0-libav ca-certificates)
if [ "$mode" = test ]; then
  # To test: GoogleTest, Google Benchmark, a bare X server and the tools that
  # drive and photograph the real program, WebKit's WebDriver, clang for the
  # sanitizer and fuzzing builds; and what builds and checks the Debian
  # package: dpkg-shlibdeps, file, the desktop entry and AppStream
  # validators, man.
  packages+=(googletest libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-utils imagemagick
             webkit2gtk-driver clang libclang-rt-14-dev procps
             dpkg-dev file desktop-file-utils appstream man-db)
fi
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's packages, exactly as locked.
if [ ! -d page/node_modules ] || [ page/package-lock.json -nt page/node_modules/.package-lock.json ]; then
  (cd page && npm ci --no-audit --no-fund)
fi
