// SPDX-License-Identifier: MIT
// The embedded browser view over WebKitGTK (the webkit2gtk-4.1 API on GTK 3,
// whose view hands the page's accessibility tree to the desktop's).
//
// Promises, beyond WebBrowser's:
// - ExecuteJavaScript is a FIFO: a script goes to the engine only once the
//   engine has reported the previous one complete (whatever the outcome).
// - The mapped folder is served through a custom scheme (FolderServer);
//   Source reports addresses in their http form.
// - The view never leaves the mapped origin (NavigationPolicy); a file
//   dropped from outside is reported through OnExternalFileDropped.
// - Nothing the page stores reaches the disk (ephemeral web context).
// - The web process lives within a memory budget the engine keeps
//   (bridge::WebProcessMemoryBudgetFor the machine's memory), and the host
//   too when the engine cannot look (WebProcessMemoryWatch).
// - A web process that stops answering is reported (OnWebProcessUnresponsive)
//   and can be ended (StopWebProcess).
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>

#include "ui/glib/callback.h"
#include "ui/glib/holders.h"
#include "ui/view/web_browser.h"

namespace quirelle::ui {

class FolderServer;
class NavigationPolicy;
class ViewShortcuts;
class FileDrop;
class WebProcessMemoryWatch;
class VoiceService;
class DictionaryService;

class BrowserView final : public WebBrowser {
 public:
  BrowserView();
  ~BrowserView() override;
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  GtkWidget* Widget() const { return GTK_WIDGET(view_.get()); }
  // Starts the engine; OnInitialized follows from the main loop once the
  // settings are applied.
  void Start();

  void SetVirtualHostNameToFolderMapping(const std::string& AHostName,
                                         const std::string& AFolderPath,
                                         THostResourceAccessKind AAccessKind) override;
  void Navigate(const std::string& AURL) override;
  void ExecuteJavaScript(std::string AScript) override;
  void DiscardQueuedScripts() override;
  void StopWebProcess() override;

  // The user clicked a link to the web or to mail (in the reader or in a
  // book); whoever owns the window decides whether it opens.
  std::function<void(const std::string& uri)> OnExternalLinkClicked;
  // The page entered (true) or left (false) full screen; the engine makes
  // the window full screen itself.
  std::function<void(bool)> OnFullScreenChanged;

 private:
  void ApplySettings();
  void SendNextScript();
  static void ScriptDoneCb(GObject* source, GAsyncResult* result, gpointer anchor);
  void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result);
  gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit);
  void OnLookUp(GSimpleAction* action, GVariant* parameter);
  void OnProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  void OnResponsivenessChanged(GObject* view, GParamSpec* property);
  gboolean OnUnresponsiveTick();
  void EndUnresponsiveWatch();
  gboolean OnEnterFullScreen(WebKitWebView* view);
  gboolean OnLeaveFullScreen(WebKitWebView* view);

  unsigned memory_limit_mb_ = 0;  // set by the context's making, so first
  GRef<WebKitWebContext> context_;
  GRef<WebKitUserContentManager> content_;
  GRef<WebKitWebView> view_;
  // Before the server, which hands it requests: it goes after it.
  std::unique_ptr<VoiceService> voices_;
  std::unique_ptr<DictionaryService> dictionary_;
  std::unique_ptr<FolderServer> server_;
  std::unique_ptr<NavigationPolicy> policy_;
  std::unique_ptr<ViewShortcuts> shortcuts_;
  std::unique_ptr<FileDrop> drop_;
  std::unique_ptr<WebProcessMemoryWatch> memory_watch_;
  // The web process is being ended for its memory (by the host's watch).
  bool ending_for_memory_ = false;
  bool initialized_ = false;
  bool script_in_flight_ = false;
  std::deque<std::string> scripts_;
  // The script the engine has: when it went, how long it is, and whether
  // the web process was answering then.
  gint64 script_sent_at_ = 0;
  std::size_t script_length_ = 0;
  bool script_sent_responsive_ = true;
  // Since when the web process has not answered (0: it does), and when the
  // user was last offered to stop it (0: not since it stopped answering).
  gint64 unresponsive_since_ = 0;
  gint64 offered_at_ = 0;
  ScopedSource unresponsive_tick_;
  ScopedSignal responsiveness_;
  ScopedSource start_;
  ScopedSignal script_message_;
  // 辞書 in the context menu of a selection: the page looks the selection up.
  GRef<GSimpleAction> look_up_;
  ScopedSignal context_menu_;
  ScopedSignal look_up_activated_;
  ScopedSignal process_terminated_;
  ScopedSignal enter_full_screen_;
  ScopedSignal leave_full_screen_;
  WeakAnchor<BrowserView> anchor_{this};
};

}  // namespace quirelle::ui
