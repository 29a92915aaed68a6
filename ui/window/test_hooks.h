// SPDX-License-Identifier: MIT
// What the test build adds to the window, and only the test build: the
// menu and its showing traced for the tests, main-loop stalls traced for the
// benchmarks, and page messages that drive the window as a user would.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace quirelle::ui {

class BrowserView;
class TForm1;

class WindowTestHooks {
 public:
  virtual ~WindowTestHooks() = default;
};

#ifdef QUIRELLE_TEST_BUILD
std::unique_ptr<WindowTestHooks> InstallWindowTestHooks(GMenuModel* menu, GtkWidget* menu_bar,
                                                        GActionGroup* actions, BrowserView& view,
                                                        TForm1& form);
#else
inline std::unique_ptr<WindowTestHooks> InstallWindowTestHooks(GMenuModel*, GtkWidget*, GActionGroup*,
                                                               BrowserView&, TForm1&) {
  return nullptr;
}
#endif

}  // namespace quirelle::ui
