// SPDX-License-Identifier: MIT
// WebKitWebDriver driving the program's own view, in the test build only:
// the web context allows automation, a session gets the program's view
// (made for automation), and the session's end closes the window as the
// user would. The shipped program has none of it.
#pragma once

#include <webkit2/webkit2.h>

namespace quirelle::ui {

#ifdef QUIRELLE_TEST_BUILD
inline constexpr bool kViewForAutomation = true;
void AllowAutomation(WebKitWebContext* context, WebKitWebView* view);
#else
inline constexpr bool kViewForAutomation = false;
inline void AllowAutomation(WebKitWebContext*, WebKitWebView*) {}
#endif

}  // namespace quirelle::ui
