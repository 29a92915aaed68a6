// SPDX-License-Identifier: MIT
// Every entry from GLib, GTK or WebKit into our C++ goes through Guarded: a
// C++ exception that reached the C main loop would end the process, so it is
// caught here and shown to the user instead, and the loop goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace quirelle::ui {

// Shows an error that escaped a handler; set once the window exists. Before
// that, errors go to standard error.
void SetErrorReporter(std::function<void(const std::string&)> reporter);
void ReportEscapedError(const std::string& message);

template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ReportEscapedError(e.what());
  } catch (...) {
    ReportEscapedError("不明なエラーが起きました");
  }
}

}  // namespace quirelle::ui
