// SPDX-License-Identifier: MIT
#include "ui/test_trace.h"

#ifdef QUIRELLE_TEST_BUILD
#include <cstdio>
#include <string>

namespace quirelle::ui {

void TestTrace(std::string_view event, std::string_view detail) {
  // One line per event; newlines inside the detail are escaped so that a
  // reader of the stream can split on them.
  std::string line = "quirelle-trace: ";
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
