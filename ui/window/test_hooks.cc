// SPDX-License-Identifier: MIT
#include "ui/window/test_hooks.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "ui/glib/holders.h"
#include "ui/test_trace.h"
#include "ui/view/browser_view.h"
#include "ui/window/form1.h"

namespace quirelle::ui {
namespace {

std::string Label(GMenuModel* model, int index) {
  GUniquePtr<char> label;
  char* text = nullptr;
  g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &text);
  label.reset(text);
  return label ? label.get() : "";
}

// The menu as GTK will show it, so the tests can check its texts.
void TraceMenu(GMenuModel* model) {
  std::string text;
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    text += Label(model, i) + ":";
    auto sub = AdoptGRef(g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU));
    for (int j = 0; sub && j < g_menu_model_get_n_items(sub.get()); ++j) {
      auto section = AdoptGRef(g_menu_model_get_item_link(sub.get(), j, G_MENU_LINK_SECTION));
      if (j > 0) text += " | -";
      for (int k = 0; section && k < g_menu_model_get_n_items(section.get()); ++k) {
        text += " | " + Label(section.get(), k);
      }
    }
  }
  TestTrace("menu", text);
}

class Hooks final : public WindowTestHooks {
 public:
  Hooks(GMenuModel* menu, GtkWidget* menu_bar, GActionGroup* actions, BrowserView& view, TForm1& form)
      : actions_(actions), view_(view), form_(form) {
    TraceMenu(menu);
    // Tests choose a menu entry only once its menu is on screen: a key or
    // click that comes before would land in the page.
    GListPtr children(gtk_container_get_children(GTK_CONTAINER(menu_bar)));
    for (GList* c = children.get(); c; c = c->next) {
      if (!GTK_IS_MENU_ITEM(c->data)) continue;
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(c->data));
      if (!submenu) continue;
      // The menus live as long as the window, which outlives these hooks.
      g_signal_connect(submenu, "map", G_CALLBACK(+[](GtkWidget*) { TestTrace("menu-shown"); }), nullptr);
      g_signal_connect(submenu, "unmap", G_CALLBACK(+[](GtkWidget*) { TestTrace("menu-hidden"); }), nullptr);
    }
    // Main-loop stalls: a tick every 5 ms that notes any gap much longer.
    stall_watch_ = ScopedSource(g_timeout_add(5, [](gpointer) -> gboolean {
      static gint64 last = 0;
      const gint64 now = g_get_monotonic_time();
      if (last && now - last > 30000) TestTrace("stall", std::to_string((now - last) / 1000));
      last = now;
      return G_SOURCE_CONTINUE;
    }, nullptr));
    // Page messages {"quirelleTest": ...} drive the window; all others go
    // on to the form.
    auto handler = std::move(view_.OnWebMessageReceived);
    view_.OnWebMessageReceived = [this, handler](const TWebMessageReceivedParams& p) {
      if (!Handle(p.WebMessageAsJSON)) handler(p);
    };
  }

 private:
  bool Handle(const std::string& json) {
    const auto message = nlohmann::json::parse(json, nullptr, false);
    if (!message.is_object() || !message.contains("quirelleTest")) return false;
    const std::string command = message.value("quirelleTest", "");
    if (command == "open") form_.OpenFile(message.value("path", ""));
    if (command == "reset") form_.Action1Execute();
    if (command == "dialog") form_.Action2Execute();
    if (command == "action") {
      // What a menu entry does when chosen: its command.
      const std::string name = message.value("name", "");
      if (g_action_group_has_action(actions_, name.c_str()))
        g_action_group_activate_action(actions_, name.c_str(), nullptr);
    }
    if (command == "inert") {
      // The engine's floor for a script of a given length: a string literal
      // it must parse, then a note back to the host.
      const std::size_t length = message.value("length", std::size_t{0});
      std::string script = "void \"";
      script.append(length, 'A');
      script += "\";chrome.webview.postMessage({inertDone: true});";
      view_.ExecuteJavaScript(std::move(script));
    }
    return true;
  }

  GActionGroup* actions_;
  BrowserView& view_;
  TForm1& form_;
  ScopedSource stall_watch_;
};

}  // namespace

std::unique_ptr<WindowTestHooks> InstallWindowTestHooks(GMenuModel* menu, GtkWidget* menu_bar,
                                                        GActionGroup* actions, BrowserView& view,
                                                        TForm1& form) {
  return std::make_unique<Hooks>(menu, menu_bar, actions, view, form);
}

}  // namespace quirelle::ui
