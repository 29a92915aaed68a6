// SPDX-License-Identifier: MIT
#include "ui/test_trace.h"

#ifdef QUIRELLE_TEST_BUILD
#include <glib.h>

#include <cstdio>
#include <string>

namespace quirelle::ui {

void TestTrace(std::string_view event, std::string_view detail) {
  // One line per event; newlines inside the detail are escaped so that a
  // reader of the stream can split on them.
  // Milliseconds on the monotonic clock, for the benchmarks.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "@%.3f ", static_cast<double>(g_get_monotonic_time()) / 1000.0);
  std::string line = "quirelle-trace: ";
  line += stamp;
  line += event;
  if (!detail.empty()) {
    line += ' ';
    for (char c : detail) {
      if (c == '\n') line += "\\n";
      else line += c;
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quirelle::ui
#endif
