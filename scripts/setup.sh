#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what Quirelle needs on Debian 12 (as root, or through sudo) and the
# reader page's npm packages. Usage: scripts/setup.sh [run|test]
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-run}
# To build and run: compiler, CMake, GTK 3, WebKitGTK (webkit2gtk-4.1), the
# JSON parser, Python (the sample book), Node.js and npm (the page), and the
# Japanese fonts the reader uses by default.
packages=(build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev
          python3 fonts-noto-cjk gstreamer1.0-libav ca-certificates)
# Fonts for the other scripts books are written in (Noto's serif and sans
# faces for Greek, Cyrillic, Arabic, Hebrew, the Indic scripts, Thai,
# Ethiopic and many more) and colour emoji, and the dictionaries WebKit
# hyphenates justified text with. Only dictionaries written in UTF-8: WebKit
# hands words to libhyphen in UTF-8, so Debian's 8-bit ones (German, Dutch,
# Russian, Scandinavian, ...) would break words with accented letters in
# the wrong places.
packages+=(fonts-noto-core fonts-noto-color-emoji
           hyphen-en-us hyphen-en-gb hyphen-fr hyphen-es hyphen-it hyphen-pt-br hyphen-hu hyphen-uk)
# Reading aloud where the engine has no voice (its own are English only):
# Open JTalk with its dictionary for Japanese, eSpeak NG for most other
# languages. Separate programs the host starts; nothing of them is bundled.
packages+=(open-jtalk open-jtalk-mecab-naist-jdic espeak-ng)
# Looking words up: MeCab with IPAdic (UTF-8) cuts Japanese into words and
# gives their dictionary forms; EDICT and KANJIDIC (EDRDG, CC BY-SA) and
# WordNet 3.0 are read from where Debian puts them, never copied.
packages+=(mecab mecab-ipadic-utf8 edict kanjidic wordnet-base)
if [ "$mode" = test ]; then
  # To test: GoogleTest, Google Benchmark, a bare X server and the tools that
  # drive and photograph the real program, WebKit's WebDriver, clang for the
  # sanitizer and fuzzing builds, ccache; GTK 4 for the stand-in file
  # manager the drop test drags from; and what builds and checks the Debian
  # package: dpkg-shlibdeps, file, the desktop entry and AppStream
  # validators, man.
  packages+=(googletest libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-utils imagemagick
             webkit2gtk-driver clang libclang-rt-14-dev procps ccache libgtk-4-dev
             dpkg-dev file desktop-file-utils appstream man-db)
  # The accessibility test: a session bus, the AT-SPI bus and registry, and
  # Debian's Python with GObject introspection's Atspi to walk the tree.
  packages+=(dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi)
  # What a GNOME desktop loads into every GTK program (virtual file
  # systems, settings backend, input method, sound events, media plugins),
  # so that a fault that only shows beside them shows here first. (The
  # bad set also holds fakeaudiosink, the tests' sound card.)
  packages+=(gvfs gvfs-backends dconf-gsettings-backend ibus ibus-gtk3 ibus-gtk4
             libcanberra-gtk3-module gstreamer1.0-plugins-base gstreamer1.0-plugins-good
             gstreamer1.0-plugins-bad)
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
