// SPDX-License-Identifier: MIT
#include "ui/main_window.h"

#include <gtk/gtk.h>

#include <utility>

#ifdef QUIRELLE_TEST_BUILD
#include <nlohmann/json.hpp>
#endif

#include "ui/browser_view.h"
#include "ui/form1.h"
#include "ui/glib_dispatcher.h"
#include "ui/guard.h"
#include "ui/test_trace.h"

namespace quirelle::ui {
namespace {

constexpr int kViewWidth = 915;
constexpr int kViewHeight = 684;

void ShowErrorBox(GtkWindow* parent, const std::string& message) {
  TestTrace("error-box", message);
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Quirelle");
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(box));
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

struct MainWindow::Impl final : FormServices {
  ProgramContext context;
  GtkWidget* Form1 = nullptr;  // the GtkWindow
  GtkWidget* MainMenu1 = nullptr;
  GMenu* menu_model = nullptr;
  GSimpleActionGroup* ActionList1 = nullptr;
  GtkFileChooserNative* OpenDialog1 = nullptr;
  std::string last_chosen;  // the dialog shows it pre-selected next time
  std::function<void(const std::string&)> dialog_chosen;
  guint stall_watch = 0;
  std::unique_ptr<BrowserView> TMSFNCEdgeWebBrowser1;
  std::shared_ptr<TForm1> form;
  std::function<void()> on_closed;
  bool closed = false;

  // FormServices
  std::string ProgramFolder() override { return FolderOf(context.executable_path); }
  std::optional<std::string> FirstArgument() override { return context.first_argument; }
  void ShowError(const std::string& message) override { ShowErrorBox(GTK_WINDOW(Form1), message); }
  void ShowOpenDialog(std::function<void(const std::string&)> chosen) override;

  void Build();
  void Close();
  // The keys go to the book: after the dialog, a menu, or at start.
  void FocusBook() { gtk_widget_grab_focus(TMSFNCEdgeWebBrowser1->Widget()); }
  static void OnDialogResponse(GtkNativeDialog* dialog, int response, Impl* self);
#ifdef QUIRELLE_TEST_BUILD
  void TraceMenu(GMenuModel* model);
  void TraceMenuPopovers(GtkWidget* widget);
  void InstallTestHooks();
#endif
};

void MainWindow::Impl::Build() {
  Form1 = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(Form1);
  gtk_window_set_title(GTK_WINDOW(Form1), "Quirelle");
  gtk_window_set_icon_name(GTK_WINDOW(Form1), "quirelle");
  gtk_window_set_resizable(GTK_WINDOW(Form1), TRUE);

  // Commands: Action1 (リセット), FileExit1 (exit), Action2 (開く).
  ActionList1 = g_simple_action_group_new();
  auto add_action = [this](const char* name, void (*run)(Impl*)) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    using Binding = std::pair<Impl*, void (*)(Impl*)>;
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](gpointer data, GVariant*) {
          auto* binding = static_cast<Binding*>(data);
          Guarded([&] { binding->second(binding->first); });
        }),
        new Binding(this, run), [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
        G_CONNECT_SWAPPED);
    g_action_map_add_action(G_ACTION_MAP(ActionList1), G_ACTION(action));
    g_object_unref(action);
  };
  add_action("Action1", [](Impl* self) { self->form->Action1Execute(); });
  add_action("FileExit1", [](Impl* self) { self->Close(); });
  add_action("Action2", [](Impl* self) { self->form->Action2Execute(); });
  gtk_widget_insert_action_group(Form1, "form", G_ACTION_GROUP(ActionList1));

  // MenuItem1 "操作": MenuItem2, separator MenuItem3, MenuItem6, separator
  // MenuItem5, MenuItem4. Sections draw the separators. No accelerators.
  menu_model = g_menu_new();
  GMenu* MenuItem1 = g_menu_new();
  GMenu* reset_section = g_menu_new();
  g_menu_append(reset_section, "リセット", "form.Action1");  // MenuItem2
  GMenu* open_section = g_menu_new();
  g_menu_append(open_section, "開く", "form.Action2");  // MenuItem6
  GMenu* exit_section = g_menu_new();
  g_menu_append(exit_section, ExitEntryText(context.executable_path).c_str(),
                "form.FileExit1");  // MenuItem4
  g_menu_append_section(MenuItem1, nullptr, G_MENU_MODEL(reset_section));
  g_menu_append_section(MenuItem1, nullptr, G_MENU_MODEL(open_section));
  g_menu_append_section(MenuItem1, nullptr, G_MENU_MODEL(exit_section));
  g_menu_append_submenu(menu_model, "操作", G_MENU_MODEL(MenuItem1));
  g_object_unref(reset_section);
  g_object_unref(open_section);
  g_object_unref(exit_section);
  g_object_unref(MenuItem1);
  MainMenu1 = gtk_menu_bar_new_from_model(G_MENU_MODEL(menu_model));
  // A menu closed with a choice or with Esc gives the keys back to the book,
  // not to the menu bar.
  g_signal_connect_swapped(MainMenu1, "deactivate", G_CALLBACK(+[](Impl* self) {
                             Guarded([&] { self->FocusBook(); });
                           }),
                           this);

  TMSFNCEdgeWebBrowser1 = std::make_unique<BrowserView>();
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), MainMenu1, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), TMSFNCEdgeWebBrowser1->Widget(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(Form1), column);

  // The view's area is 915 × 684; the menu bar comes on top of that.
  // (GTK 3 measures hidden widgets as empty.)
  gtk_widget_show_all(column);
  int menu_height = 0;
  gtk_widget_get_preferred_height(MainMenu1, nullptr, &menu_height);
  gtk_window_set_default_size(GTK_WINDOW(Form1), kViewWidth, kViewHeight + menu_height);

  g_signal_connect_swapped(Form1, "delete-event", G_CALLBACK(+[](Impl* self) -> gboolean {
                             Guarded([&] { self->Close(); });
                             return TRUE;  // we destroy the window ourselves
                           }),
                           this);

  form = std::make_shared<TForm1>(*TMSFNCEdgeWebBrowser1, *this, GlibDispatcher::Instance());
  form->BindEvents();
#ifdef QUIRELLE_TEST_BUILD
  TraceMenu(G_MENU_MODEL(menu_model));
  TraceMenuPopovers(MainMenu1);
  InstallTestHooks();
  // Main-loop stalls, for the benchmarks: a tick every 5 ms that notes any
  // gap much longer than that.
  stall_watch = g_timeout_add(5, [](gpointer) -> gboolean {
    static gint64 last = 0;
    const gint64 now = g_get_monotonic_time();
    if (last && now - last > 30000) TestTrace("stall", std::to_string((now - last) / 1000));
    last = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
#endif
}

#ifdef QUIRELLE_TEST_BUILD
// The menu as GTK will show it, so the tests can check its texts.
void MainWindow::Impl::TraceMenu(GMenuModel* model) {
  std::string text;
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    gchar* label = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    text += label ? label : "";
    g_free(label);
    text += ":";
    GMenuModel* sub = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU);
    for (int j = 0; sub && j < g_menu_model_get_n_items(sub); ++j) {
      GMenuModel* section = g_menu_model_get_item_link(sub, j, G_MENU_LINK_SECTION);
      if (j > 0) text += " | -";
      for (int k = 0; section && k < g_menu_model_get_n_items(section); ++k) {
        gchar* entry = nullptr;
        g_menu_model_get_item_attribute(section, k, G_MENU_ATTRIBUTE_LABEL, "s", &entry);
        text += std::string(" | ") + (entry ? entry : "");
        g_free(entry);
      }
      if (section) g_object_unref(section);
    }
    if (sub) g_object_unref(sub);
  }
  TestTrace("menu", text);
}

// Tests click a menu entry only once its menu is on screen: a click that
// comes before would land in the page.
void MainWindow::Impl::TraceMenuPopovers(GtkWidget* widget) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c; c = c->next) {
    if (!GTK_IS_MENU_ITEM(c->data)) continue;
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(c->data));
    if (!submenu) continue;
    g_signal_connect(submenu, "map", G_CALLBACK(+[](GtkWidget*) { TestTrace("menu-shown"); }), nullptr);
    g_signal_connect(submenu, "unmap", G_CALLBACK(+[](GtkWidget*) { TestTrace("menu-hidden"); }), nullptr);
  }
  g_list_free(children);
}

// The end-to-end tests drive the window through page messages that only the
// test build understands: {"quirelleTest":"open","path":...} and
// {"quirelleTest":"reset"}.
void MainWindow::Impl::InstallTestHooks() {
  auto handler = std::move(TMSFNCEdgeWebBrowser1->OnWebMessageReceived);
  TMSFNCEdgeWebBrowser1->OnWebMessageReceived = [this, handler](const TWebMessageReceivedParams& p) {
    const auto message = nlohmann::json::parse(p.WebMessageAsJSON, nullptr, false);
    if (message.is_object() && message.contains("quirelleTest")) {
      const std::string command = message.value("quirelleTest", "");
      if (command == "open") form->OpenFile(message.value("path", ""));
      if (command == "reset") form->Action1Execute();
      if (command == "dialog") form->Action2Execute();
      if (command == "action") {
        // What a menu entry does when chosen: its command.
        const std::string name = message.value("name", "");
        if (g_action_group_has_action(G_ACTION_GROUP(ActionList1), name.c_str()))
          g_action_group_activate_action(G_ACTION_GROUP(ActionList1), name.c_str(), nullptr);
      }
      if (command == "inert") {
        // The engine's floor for a script of a given length: a string
        // literal it must parse, then a note back to the host.
        const std::size_t length = message.value("length", std::size_t{0});
        std::string script = "void \"";
        script.append(length, 'A');
        script += "\";chrome.webview.postMessage({inertDone: true});";
        TMSFNCEdgeWebBrowser1->ExecuteJavaScript(std::move(script));
      }
      return;
    }
    handler(p);
  };
}
#endif

void MainWindow::Impl::OnDialogResponse(GtkNativeDialog* dialog, int response, Impl* self) {
  Guarded([&] {
    auto chosen = std::exchange(self->dialog_chosen, nullptr);
    if (response != GTK_RESPONSE_ACCEPT || !chosen) return;
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (!file) return;
    gchar* path = g_file_get_path(file);
    std::string chosen_path;
    if (path) {
      chosen_path = path;
    } else {
      // An item with no local path: its name as the dialog shows it.
      gchar* name = g_file_get_parse_name(file);
      chosen_path = name;
      g_free(name);
    }
    g_free(path);
    g_object_unref(file);
    // The default extension: a name typed without one that names no file
    // gets ".epub", as open dialogs do.
    const auto slash = chosen_path.find_last_of('/');
    const std::string base = chosen_path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.find('.') == std::string::npos && !g_file_test(chosen_path.c_str(), G_FILE_TEST_EXISTS)) {
      chosen_path += ".epub";
    }
    self->last_chosen = chosen_path;
    TestTrace("dialog-chosen", chosen_path);
    chosen(chosen_path);
    self->FocusBook();
  });
}

void MainWindow::Impl::ShowOpenDialog(std::function<void(const std::string&)> chosen) {
  if (!OpenDialog1) {
    OpenDialog1 = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(Form1),
                                              GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "EPUB");
    gtk_file_filter_add_pattern(filter, "*.epub");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(OpenDialog1), filter);
    g_object_unref(filter);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(OpenDialog1), TRUE);
    g_signal_connect(OpenDialog1, "response", G_CALLBACK(OnDialogResponse), this);
  }
  if (!last_chosen.empty()) {
    GFile* last = g_file_new_for_path(last_chosen.c_str());
    gtk_file_chooser_set_file(GTK_FILE_CHOOSER(OpenDialog1), last, nullptr);
    g_object_unref(last);
  }
  dialog_chosen = std::move(chosen);
  TestTrace("dialog-shown");
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(OpenDialog1));
}

void MainWindow::Impl::Close() {
  if (closed) return;
  closed = true;
  TestTrace("closing");
  gtk_widget_set_visible(Form1, FALSE);
  if (on_closed) on_closed();
}

MainWindow::MainWindow(ProgramContext context) : impl_(std::make_unique<Impl>()) {
  impl_->context = std::move(context);
  impl_->Build();
  SetErrorReporter([impl = impl_.get()](const std::string& message) { impl->ShowError(message); });
}

MainWindow::~MainWindow() {
  SetErrorReporter(nullptr);
  Impl& w = *impl_;
  if (w.stall_watch) g_source_remove(w.stall_watch);
  // The form goes first: hand-overs still under way find no sink and touch
  // nothing from here on.
  w.form.reset();
  if (w.OpenDialog1) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(w.OpenDialog1));
    g_object_unref(w.OpenDialog1);
  }
  gtk_widget_destroy(w.Form1);
  w.TMSFNCEdgeWebBrowser1.reset();
  g_object_unref(w.Form1);
  g_object_unref(w.menu_model);
  g_object_unref(w.ActionList1);
}

void MainWindow::Show() {
  gtk_widget_show_all(impl_->Form1);
  gtk_window_present(GTK_WINDOW(impl_->Form1));
  impl_->FocusBook();
  impl_->TMSFNCEdgeWebBrowser1->Start();
}

void MainWindow::SetOnClosed(std::function<void()> closed) { impl_->on_closed = std::move(closed); }

}  // namespace quirelle::ui
