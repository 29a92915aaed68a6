// SPDX-License-Identifier: MIT
#include "ui/window/main_window.h"

#include <gtk/gtk.h>

#include <utility>

#include "ui/glib/callback.h"
#include "ui/glib/dispatcher.h"
#include "ui/glib/holders.h"
#include "ui/test_trace.h"
#include "ui/view/browser_view.h"
#include "ui/window/error_box.h"
#include "ui/window/form1.h"
#include "ui/window/link_confirm.h"
#include "ui/window/open_dialog.h"
#include "ui/window/stop_offer.h"
#include "ui/window/test_hooks.h"

namespace quirelle::ui {
namespace {

constexpr int kViewWidth = 915;
constexpr int kViewHeight = 684;

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

struct MainWindow::Impl final : FormServices {
  explicit Impl(ProgramContext program) : context(std::move(program)) {}
  ~Impl() override;

  // FormServices
  std::string ProgramFolder() override { return FolderOf(context.executable_path); }
  std::optional<std::string> FirstArgument() override { return context.first_argument; }
  void ShowError(const std::string& message) override { ShowErrorBox(GTK_WINDOW(Form1.get()), message); }
  void ShowOpenDialog(std::function<void(const std::string&)> chosen) override;
  void OfferToStop(const std::string& message, std::function<void()> stop) override {
    StopOffer1->Show(message, std::move(stop));
  }
  void WithdrawStopOffer() override { StopOffer1->Withdraw(); }

  void Build();
  GtkWidget* BuildMenu();
  void AddAction(const char* name, ScopedSignal& signal, auto method);
  void Close();
  // The keys go to the book: after the dialog, a menu, or at start.
  void FocusBook() { gtk_widget_grab_focus(TMSFNCEdgeWebBrowser1->Widget()); }

  void OnAction1(GSimpleAction*, GVariant*) { form->Action1Execute(); }
  void OnFileExit1(GSimpleAction*, GVariant*) { Close(); }
  void OnAction2(GSimpleAction*, GVariant*) { form->Action2Execute(); }
  gboolean OnDeleteEvent(GtkWidget*, GdkEvent*) {
    Close();
    return TRUE;  // the window is destroyed with its owner
  }
  void OnMenuDeactivate(GtkMenuShell*) { FocusBook(); }

  ProgramContext context;
  std::function<void()> on_closed;
  bool closed = false;
  // Declared in the order they are made; torn down in the destructor.
  GRef<GtkWidget> Form1;  // the GtkWindow
  GRef<GSimpleActionGroup> ActionList1;
  GRef<GMenu> MainMenu1;
  std::unique_ptr<BrowserView> TMSFNCEdgeWebBrowser1;
  std::unique_ptr<OpenDialog> OpenDialog1;
  std::unique_ptr<StopOffer> StopOffer1;
  std::shared_ptr<TForm1> form;
  std::unique_ptr<WindowTestHooks> test_hooks;
  ScopedSignal action1_, file_exit1_, action2_, delete_event_, menu_deactivate_;
  WeakAnchor<Impl> anchor_{this};
};

void MainWindow::Impl::AddAction(const char* name, ScopedSignal& signal, auto method) {
  auto action = AdoptGRef(g_simple_action_new(name, nullptr));
  signal = std::move(method)(action.get());
  g_action_map_add_action(G_ACTION_MAP(ActionList1.get()), G_ACTION(action.get()));
}

void MainWindow::Impl::Build() {
  Form1 = GRef<GtkWidget>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(Form1.get());
  gtk_window_set_title(window, "Quirelle");
  gtk_window_set_icon_name(window, "quirelle");
  gtk_window_set_resizable(window, TRUE);

  // Commands: Action1 (リセット), FileExit1 (exit), Action2 (開く).
  ActionList1 = AdoptGRef(g_simple_action_group_new());
  AddAction("Action1", action1_,
            [this](GSimpleAction* a) { return ConnectSignal<&Impl::OnAction1>(a, "activate", anchor_); });
  AddAction("FileExit1", file_exit1_,
            [this](GSimpleAction* a) { return ConnectSignal<&Impl::OnFileExit1>(a, "activate", anchor_); });
  AddAction("Action2", action2_,
            [this](GSimpleAction* a) { return ConnectSignal<&Impl::OnAction2>(a, "activate", anchor_); });
  gtk_widget_insert_action_group(Form1.get(), "form", G_ACTION_GROUP(ActionList1.get()));

  GtkWidget* menu_bar = BuildMenu();
  TMSFNCEdgeWebBrowser1 = std::make_unique<BrowserView>();
  OpenDialog1 = std::make_unique<OpenDialog>(window);
  StopOffer1 = std::make_unique<StopOffer>(window);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), TMSFNCEdgeWebBrowser1->Widget(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(Form1.get()), column);

  // The view's area is 915 × 684; the menu bar comes on top of that.
  // (GTK 3 measures hidden widgets as empty.)
  gtk_widget_show_all(column);
  int menu_height = 0;
  gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
  gtk_window_set_default_size(window, kViewWidth, kViewHeight + menu_height);
  delete_event_ = ConnectSignal<&Impl::OnDeleteEvent>(Form1.get(), "delete-event", anchor_);

  TMSFNCEdgeWebBrowser1->OnExternalLinkClicked = [window](const std::string& uri) {
    ConfirmOpenLink(window, uri);
  };
  // Full screen is the book's alone: the menu bar goes while it lasts.
  TMSFNCEdgeWebBrowser1->OnFullScreenChanged = [menu_bar](bool full) { gtk_widget_set_visible(menu_bar, !full); };
  form = std::make_shared<TForm1>(*TMSFNCEdgeWebBrowser1, *this, GlibDispatcher::Instance());
  form->BindEvents();
  // A book dropped on the window is read from the keyboard as one chosen
  // in the dialog is: the keys (and a screen reader's focus) go to it.
  auto open_dropped = std::move(TMSFNCEdgeWebBrowser1->OnExternalFileDropped);
  TMSFNCEdgeWebBrowser1->OnExternalFileDropped = [this, open = std::move(open_dropped)](const std::string& path) {
    if (open) open(path);
    FocusBook();
  };
  test_hooks = InstallWindowTestHooks(G_MENU_MODEL(MainMenu1.get()), menu_bar,
                                      G_ACTION_GROUP(ActionList1.get()), *TMSFNCEdgeWebBrowser1, *form);
}

// MenuItem1 "操作": MenuItem2, separator MenuItem3, MenuItem6, separator
// MenuItem5, MenuItem4. Sections draw the separators. No accelerators.
GtkWidget* MainWindow::Impl::BuildMenu() {
  MainMenu1 = AdoptGRef(g_menu_new());
  auto MenuItem1 = AdoptGRef(g_menu_new());
  auto section = [&](const char* label, const char* action) {
    auto part = AdoptGRef(g_menu_new());
    g_menu_append(part.get(), label, action);
    g_menu_append_section(MenuItem1.get(), nullptr, G_MENU_MODEL(part.get()));
  };
  section("リセット", "form.Action1");                                              // MenuItem2
  section("開く", "form.Action2");                                                  // MenuItem6
  section(ExitEntryText(context.executable_path).c_str(), "form.FileExit1");  // MenuItem4
  g_menu_append_submenu(MainMenu1.get(), "操作", G_MENU_MODEL(MenuItem1.get()));
  GtkWidget* menu_bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(MainMenu1.get()));
  // A menu closed with a choice or with Esc gives the keys back to the
  // book, not to the menu bar.
  menu_deactivate_ = ConnectSignal<&Impl::OnMenuDeactivate>(menu_bar, "deactivate", anchor_);
  return menu_bar;
}

void MainWindow::Impl::ShowOpenDialog(std::function<void(const std::string&)> chosen) {
  OpenDialog1->Show([this, chosen = std::move(chosen)](const std::string& path) {
    chosen(path);
    FocusBook();
  });
}

void MainWindow::Impl::Close() {
  if (closed) return;
  closed = true;
  TestTrace("closing");
  gtk_widget_set_visible(Form1.get(), FALSE);
  if (on_closed) on_closed();
}

MainWindow::Impl::~Impl() {
  anchor_.Reset();
  // The view may leave full screen while the window's widgets are torn down.
  if (TMSFNCEdgeWebBrowser1) TMSFNCEdgeWebBrowser1->OnFullScreenChanged = nullptr;
  // The form goes first: hand-overs still under way find no sink and touch
  // nothing from here on.
  form.reset();
  StopOffer1.reset();
  OpenDialog1.reset();
  gtk_widget_destroy(Form1.get());
  TMSFNCEdgeWebBrowser1.reset();
  test_hooks.reset();
}

MainWindow::MainWindow(ProgramContext context) : impl_(std::make_unique<Impl>(std::move(context))) {
  impl_->Build();
  SetErrorReporter([impl = impl_.get()](const std::string& message) { impl->ShowError(message); });
}

MainWindow::~MainWindow() { SetErrorReporter(nullptr); }

void MainWindow::Show() {
  gtk_widget_show_all(impl_->Form1.get());
  gtk_window_present(GTK_WINDOW(impl_->Form1.get()));
  impl_->FocusBook();
  impl_->TMSFNCEdgeWebBrowser1->Start();
}

void MainWindow::SetOnClosed(std::function<void()> closed) { impl_->on_closed = std::move(closed); }

}  // namespace quirelle::ui
