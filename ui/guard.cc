// SPDX-License-Identifier: MIT
#include "ui/guard.h"

#include <cstdio>

namespace quirelle::ui {
namespace {
std::function<void(const std::string&)>& Reporter() {
  // Allocated once and never deleted, so the reporter outlives static destruction at exit.
  static auto* reporter = new std::function<void(const std::string&)>();
  return *reporter;
}
}  // namespace

void SetErrorReporter(std::function<void(const std::string&)> reporter) {
  Reporter() = std::move(reporter);
}

void ReportEscapedError(const std::string& message) {
  if (Reporter()) {
    // A reporter that throws, or none set, falls through to standard error, so the message still
    // appears.
    try {
      Reporter()(message);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "quirelle: %s\n", message.c_str());
}

}  // namespace quirelle::ui
