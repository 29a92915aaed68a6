// SPDX-License-Identifier: MIT
// The key a host service gives the reader's top frame alone: 128 bits from
// the system's random source, spelled as bridge/voices.h reads keys.
#pragma once

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "bridge/voices.h"

namespace quirelle::ui {

inline std::string NewServiceKey() {
  unsigned char random[16];
  for (unsigned char& b : random) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  // GLib's generator is seeded from /dev/urandom; draw the key from the
  // system's source itself where it can be read.
  if (FILE* f = fopen("/dev/urandom", "rb")) {
    unsigned char fresh[16];
    if (fread(fresh, 1, sizeof fresh, f) == sizeof fresh) std::copy(std::begin(fresh), std::end(fresh), random);
    fclose(f);
  }
  return bridge::VoiceKeyFromBytes(random);
}

}  // namespace quirelle::ui
