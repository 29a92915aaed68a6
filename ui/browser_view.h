// SPDX-License-Identifier: MIT
// The embedded browser view over WebKitGTK (the webkit2gtk-4.1 API on GTK 3,
// whose view hands the page's accessibility tree to the desktop's).
//
// Promises, beyond WebBrowser's:
// - ExecuteJavaScript is a FIFO: a script goes to the engine only once the
//   engine has reported the previous one complete (whatever the outcome).
// - The mapped folder is served through a custom scheme, since WebKit will
//   not take handlers for http; http://<mapped host>/... navigations are
//   rewritten onto it and Source reports them in their http form.
// - The view never leaves the mapped origin: other top-level navigations are
//   refused; http(s) links the user clicks open in the default browser; a
//   file dropped from outside is reported through OnExternalFileDropped.
// - Nothing the page stores reaches the disk (ephemeral web context).
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>

#include "ui/web_browser.h"

namespace quirelle::ui {

class BrowserView final : public WebBrowser {
 public:
  BrowserView();
  ~BrowserView() override;
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  GtkWidget* Widget() const;
  // Starts the engine; OnInitialized follows from the main loop once the
  // settings are applied.
  void Start();

  void SetVirtualHostNameToFolderMapping(const std::string& AHostName,
                                         const std::string& AFolderPath,
                                         THostResourceAccessKind AAccessKind) override;
  void Navigate(const std::string& AURL) override;
  void ExecuteJavaScript(std::string AScript) override;

  // The scheme that stands in for http on the mapped host.
  static constexpr const char* kScheme = "quirelle";

  struct Mapping;
  struct Engine;

 private:
  void SendNextScript();
  static void OnScriptDone(GObject* source, GAsyncResult* result, gpointer);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static gboolean OnKeyPressed(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnDragDrop(GtkWidget*, GdkDragContext*, int, int, guint time, gpointer self);
  static void OnDragDataReceived(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData*, guint,
                                 guint time, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  bool IsReaderUri(std::string_view uri) const;
  std::string MappedUri(const std::string& http_uri) const;
  std::string SourceUri() const;
  void ApplySettings();

  std::unique_ptr<Engine> engine_;
  std::shared_ptr<Mapping> mapping_;
  bool initialized_ = false;
  bool script_in_flight_ = false;
  std::deque<std::string> scripts_;
  guint start_source_ = 0;
  // A drop from outside whose file list was asked for and not yet received.
  bool awaiting_drop_ = false;
};

}  // namespace quirelle::ui
