// SPDX-License-Identifier: MIT
#include "ui/window/link_confirm.h"

#include <algorithm>
#include <memory>
#include <string>

#include "bridge/link_address.h"
#include "ui/glib/holders.h"
#include "ui/test_trace.h"
#include "ui/window/error_box.h"
#include "ui/window/wrapping.h"

namespace quirelle::ui {
namespace {

// The window's open question, kept on the window itself.
constexpr char kOpenQuestion[] = "quirelle-link-question";
// The question's width on screen; narrower screens get their width less a
// margin. Everything an address can make longer wraps or scrolls inside it.
constexpr int kQuestionWidth = 520;
constexpr int kScreenMargin = 48;
constexpr int kBorder = 16;
// The field's frame and scroll bar, inside the question's width.
constexpr int kFieldChrome = 24;
// The destination is shown whole up to the longest host name DNS can carry
// (a few lines); a mail link's recipients beyond that are in the field.
constexpr std::size_t kDestinationShown = 7 + bridge::kMaxHostLength;
// Heights the whole address's field grows to before it scrolls.
constexpr int kAddressMinHeight = 72;
constexpr int kAddressMaxHeight = 120;
// How much of a user-info part the warning quotes.
constexpr std::size_t kUserInfoQuoted = 60;

std::string Escaped(const std::string& text) {
  GUniquePtr<char> escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped.get();
}

int QuestionWidth(GtkWindow* parent) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(parent));
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(parent));
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window)
                               : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return kQuestionWidth;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return std::max(200, std::min(kQuestionWidth, area.width - kScreenMargin));
}

// A label that wraps anywhere and asks for no more width than the question
// gives it.
GtkWidget* WrappingLabel(const std::string& markup, PangoWrapMode mode = PANGO_WRAP_WORD_CHAR) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  WrapAnywhere(GTK_LABEL(label), mode, 1);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

GtkWidget* Scrolling(GtkWidget* child, int min_height, int max_height) {
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), min_height);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), max_height);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), child);
  return scroller;
}

void Forget(GtkWidget* box, gpointer parent) {
  if (g_object_get_data(G_OBJECT(parent), kOpenQuestion) == box) {
    g_object_set_data(G_OBJECT(parent), kOpenQuestion, nullptr);
  }
}

// The box is the window's question until it is destroyed.
void Hold(GtkWindow* parent, GtkWidget* box) {
  g_object_set_data(G_OBJECT(parent), kOpenQuestion, box);
  g_signal_connect(box, "destroy", G_CALLBACK(Forget), parent);
}

// A link on its way to the desktop's application for it.
struct Launch {
  GRef<GtkWindow> parent;
  std::string address;
};

// A reader who said 開く is told when nothing could open the link (no
// browser or mail program on the machine, or one that failed to start),
// with the address to take elsewhere; silence would look like a link that
// opened somewhere out of sight.
void OnLaunched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GErrorOut error;
  if (g_app_info_launch_default_for_uri_finish(result, error.out())) return;
  TestTrace("link-failed", launch->address + " " + error.message());
  std::string message = "このリンクを開けませんでした。\n\n";
  message += g_str_has_prefix(launch->address.c_str(), "mailto:")
                 ? "メールのアプリケーションが見つからないか、起動できませんでした。"
                 : "ブラウザーが見つからないか、起動できませんでした。";
  message += "\n\nアドレス: " + bridge::PrintableAscii(launch->address) + "\n\n理由: " + error.message();
  if (gtk_widget_get_visible(GTK_WIDGET(launch->parent.get()))) ShowErrorBox(launch->parent.get(), message);
}

void OnAnswer(GtkDialog* box, int response, gpointer) {
  auto* address = static_cast<const char*>(g_object_get_data(G_OBJECT(box), "address"));
  if (response == GTK_RESPONSE_ACCEPT && address) {
    TestTrace("link-opened", address);
    auto* launch = new Launch{GRef<GtkWindow>(gtk_window_get_transient_for(GTK_WINDOW(box))), address};
    g_app_info_launch_default_for_uri_async(address, nullptr, nullptr, OnLaunched, launch);
  } else {
    TestTrace("link-declined", address ? address : "");
  }
  gtk_widget_destroy(GTK_WIDGET(box));
}

void Refuse(GtkWindow* parent, const bridge::LinkQuestion& q) {
  std::string message = "このリンクは開きません。\n\n";
  if (q.verdict == bridge::LinkVerdict::kTooLong) {
    message += "アドレスが長すぎます (" + std::to_string(q.length) + " バイト。開くのは " +
               std::to_string(bridge::kMaxLinkLength) +
               " バイトまでです)。長いアドレスは、本当の行き先を見えにくくするために使われることがあります。";
  } else {
    message += "ブラウザーやメールで開けるアドレスではありません。";
  }
  if (!q.destination.empty()) message += "\n\n行き先: " + q.destination;
  TestTrace("link-refused", q.destination);
  Hold(parent, ShowErrorBox(parent, message));
}

}  // namespace

void ConfirmOpenLink(GtkWindow* parent, const std::string& uri) {
  GUniquePtr<char> traced(g_utf8_make_valid(uri.c_str(), static_cast<gssize>(uri.size())));
  if (g_object_get_data(G_OBJECT(parent), kOpenQuestion)) {
    TestTrace("link-not-asked", traced.get());
    return;
  }
  TestTrace("link-asked", traced.get());
  const bridge::LinkQuestion q = bridge::JudgeLink(uri);
  if (q.verdict != bridge::LinkVerdict::kAsk) {
    Refuse(parent, q);
    return;
  }

  GtkWidget* box = gtk_dialog_new();
  gtk_window_set_transient_for(GTK_WINDOW(box), parent);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
  gtk_window_set_title(GTK_WINDOW(box), "Quirelle");
  gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);

  const int width = QuestionWidth(parent);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(column), kBorder);
  gtk_widget_set_size_request(column, width, -1);
  auto add = [column](GtkWidget* widget) { gtk_box_pack_start(GTK_BOX(column), widget, FALSE, FALSE, 0); };

  add(WrappingLabel("<b>このリンクを開きますか？</b>"));
  // Where the address goes, before anything else it says.
  std::string where = q.destination.substr(0, kDestinationShown);
  if (where.size() < q.destination.size()) where += "…";
  GtkWidget* destination =
      WrappingLabel("<span size=\"x-large\" weight=\"bold\">" + Escaped(where) + "</span>", PANGO_WRAP_CHAR);
  gtk_label_set_selectable(GTK_LABEL(destination), TRUE);
  gtk_widget_set_can_focus(destination, FALSE);
  add(destination);
  if (!q.user_info.empty()) {
    std::string quoted = q.user_info.substr(0, kUserInfoQuoted);
    if (quoted.size() < q.user_info.size()) quoted += "…";
    add(WrappingLabel("注意: このアドレスの「@」より前にある「" + Escaped(quoted) +
                      "」は行き先ではありません。行き先は上に大きく示した名前です。"));
  }

  GtkWidget* caption = WrappingLabel("アドレス全体(_A):");
  gtk_label_set_use_underline(GTK_LABEL(caption), TRUE);
  add(caption);
  // Selectable (and so copyable), scrolled when long. Its width is set so
  // that it is measured as wide as it is shown.
  GtkWidget* field = WrappingLabel("<tt>" + Escaped(bridge::PrintableAscii(q.address)) + "</tt>", PANGO_WRAP_CHAR);
  gtk_label_set_selectable(GTK_LABEL(field), TRUE);
  gtk_widget_set_valign(field, GTK_ALIGN_START);
  gtk_widget_set_size_request(field, width - 2 * kBorder - kFieldChrome, -1);
  g_object_set(field, "margin", 4, nullptr);
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), field);
  GtkWidget* framed = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(framed), Scrolling(field, kAddressMinHeight, kAddressMaxHeight));
  add(framed);

  if (!q.dropped_fields.empty()) {
    std::string names;
    for (const auto& name : q.dropped_fields) names += (names.empty() ? "" : ", ") + name;
    add(WrappingLabel("メールのアプリケーションには宛先・CC・件名・本文だけを渡します。渡さない指定: " +
                      Escaped(names)));
  }
  add(WrappingLabel("既定のアプリケーション (ブラウザーやメール) で開きます。"));
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(box))), column);

  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(box), "キャンセル(_C)", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "開く(_O)", GTK_RESPONSE_ACCEPT);
  // A stray Return must not send the reader out of the program.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  g_object_set_data_full(G_OBJECT(box), "address", g_strdup(q.address.c_str()), g_free);
  g_signal_connect(box, "response", G_CALLBACK(OnAnswer), nullptr);
  Hold(parent, box);
  gtk_widget_show_all(column);
  gtk_widget_grab_focus(cancel);
  gtk_window_present(GTK_WINDOW(box));
}

}  // namespace quirelle::ui
