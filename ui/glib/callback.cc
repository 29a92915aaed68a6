// SPDX-License-Identifier: MIT
#include "ui/glib/callback.h"

#include <cstdio>

namespace quirelle::ui {
namespace {

std::function<void(const std::string&)>& Reporter() {
  static auto* reporter = new std::function<void(const std::string&)>();
  return *reporter;
}

}  // namespace

void SetErrorReporter(std::function<void(const std::string&)> reporter) {
  Reporter() = std::move(reporter);
}

void ReportEscapedError(const std::string& message) {
  // The error box is a window: only the main thread may show it.
  if (Reporter() && g_main_context_is_owner(g_main_context_default())) {
    try {
      Reporter()(message);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "quirelle: %s\n", message.c_str());
}

}  // namespace quirelle::ui
