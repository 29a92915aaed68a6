// SPDX-License-Identifier: MIT
#include "ui/view/browser_view.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "bridge/memory.h"
#include "ui/test_trace.h"
#include "ui/view/automation.h"
#include "ui/view/file_drop.h"
#include "ui/view/frame_links.h"
#include "ui/view/memory_watch.h"
#include "ui/view/folder_server.h"
#include "ui/view/navigation_policy.h"
#include "ui/view/shortcuts.h"
#include "ui/view/dictionary_service.h"
#include "ui/view/voice_service.h"

namespace quirelle::ui {

QUIRELLE_GREF_TRAITS(WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref);
QUIRELLE_GREF_TRAITS(WebKitNetworkProxySettings, webkit_network_proxy_settings_copy,
                     webkit_network_proxy_settings_free);
QUIRELLE_GREF_TRAITS(WebKitMemoryPressureSettings, webkit_memory_pressure_settings_copy,
                     webkit_memory_pressure_settings_free);

namespace {

constexpr char kMessageHandler[] = "quirelleHost";
// The message handler lives only in this script world, which only the top
// frame's forwarder below uses: no frame of a book (sandboxed, opaque or
// any other) can reach it, whatever it runs.
constexpr char kBridgeWorld[] = "quirelle-bridge";
constexpr char kBridgeEvent[] = "quirelle-host-message";

// chrome.webview.postMessage for the reader's top frame. The value is
// stringified in the page: converting it on the host would reorder keys.
// The text travels to the bridge world as a DOM event's detail.
constexpr char kBridgeScript[] = R"JS((() => {
  const send = EventTarget.prototype.dispatchEvent.bind(document);
  const webview = Object.freeze({
    postMessage(value) {
      const text = JSON.stringify(value);
      send(new CustomEvent("quirelle-host-message", { detail: text === undefined ? "null" : text }));
    },
  });
  Object.defineProperty(window, "chrome", {
    value: Object.freeze({ webview }), writable: false, configurable: false,
  });
})();)JS";

constexpr char kForwarderScript[] = R"JS((() => {
  const channel = window.webkit.messageHandlers.quirelleHost;
  document.addEventListener("quirelle-host-message", event => {
    if (event.target === document && typeof event.detail === "string") channel.postMessage(event.detail);
  });
})();)JS";

// Nothing leaves the machine: every request the network process would make
// (a book's preconnect, prefetch or image from the web) goes to a proxy on a
// local port where nothing listens. (The reader's own files come through a
// custom scheme, which no proxy sees.) With a proxy set, the engine also
// skips DNS prefetching.
constexpr char kClosedProxy[] = "http://127.0.0.1:9";

// The engine declares its web process unresponsive after some 3 s without
// an answer; the offer to stop it comes this much later, so that a layout
// that is merely slow finishes first, and again this often while it lasts.
constexpr gint64 kOfferAfterUs = 2 * G_USEC_PER_SEC;
constexpr gint64 kOfferAgainUs = 15 * G_USEC_PER_SEC;
// A book's message keeps the web process busy while the engine takes in
// the script (some 9 s for 400 MB here): that time is known and not offered
// to be stopped. Generous, for slower machines.
constexpr gint64 kScriptAllowanceUs = 3 * G_USEC_PER_SEC;
constexpr std::size_t kScriptBytesPerSecond = 20u << 20;
// The host's watch ends a web process this far past the engine's limit (a
// quarter more, at least 512 MB): a process the engine can look at is the
// engine's to shrink or end first, at its next look.
unsigned HostLine(unsigned limit_mb) { return limit_mb + std::max(limit_mb / 4, 512u); }

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The memory the program may count on: the machine's, or less where its
// control groups (v1 or v2, its own or one above it) are limited.
std::uint64_t MachineMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  std::uint64_t bytes = pages > 0 && page_size > 0
                            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                            : 0;
  const std::uint64_t limit = bridge::CgroupMemoryLimit(
      FileText("/proc/self/cgroup"), FileText("/proc/self/mountinfo"),
      [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path);
        std::string line;
        if (!in || !std::getline(in, line)) return std::nullopt;
        return line;
      });
  if (limit > 0 && (bytes == 0 || limit < bytes)) bytes = limit;
  return bytes;
}

GRef<WebKitWebContext> NewWebContext(unsigned& limit_mb) {
  bridge::WebProcessMemoryBudget budget = bridge::WebProcessMemoryBudgetFor(MachineMemory());
#ifdef QUIRELLE_TEST_BUILD
  // The tests' bombs meet the wall without taking the machine's memory.
  if (const char* forced = g_getenv("QUIRELLE_TEST_WEB_MEMORY_LIMIT_MB")) {
    budget.limit_mb = static_cast<unsigned>(std::strtoul(forced, nullptr, 10));
  }
#endif
  limit_mb = budget.limit_mb;
  TestTrace("web-memory-limit", std::to_string(budget.limit_mb));
  GRef<WebKitMemoryPressureSettings> memory = AdoptGRef(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(memory.get(), budget.limit_mb);
  // Ended at the limit itself. (Each threshold must stay between its
  // neighbours when set: the highest goes first.)
  webkit_memory_pressure_settings_set_kill_threshold(memory.get(), 1.0);
  webkit_memory_pressure_settings_set_strict_threshold(memory.get(), budget.strict);
  webkit_memory_pressure_settings_set_conservative_threshold(memory.get(), budget.conservative);
  webkit_memory_pressure_settings_set_poll_interval(memory.get(), budget.poll_seconds);
  // Ephemeral: nothing the page stores outlives the program.
  GRef<WebKitWebsiteDataManager> data = AdoptGRef(webkit_website_data_manager_new_ephemeral());
  return AdoptGRef(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                   "memory-pressure-settings", memory.get(), nullptr)));
}

}  // namespace

BrowserView::BrowserView()
    : context_(NewWebContext(memory_limit_mb_)),
      content_(AdoptGRef(webkit_user_content_manager_new())) {
  voices_ = std::make_unique<VoiceService>();
  server_ = std::make_unique<FolderServer>(context_.get());
  server_->SetVoiceService(voices_.get());
  dictionary_ = std::make_unique<DictionaryService>();
  server_->SetDictionaryService(dictionary_.get());
  const char* no_exceptions[] = {nullptr};
  GRef<WebKitNetworkProxySettings> proxy =
      AdoptGRef(webkit_network_proxy_settings_new(kClosedProxy, no_exceptions));
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context_.get()), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy.get());
  script_message_ = ConnectSignal<&BrowserView::OnScriptMessage>(
      content_.get(), "script-message-received::quirelleHost", anchor_);
  webkit_user_content_manager_register_script_message_handler_in_world(content_.get(), kMessageHandler,
                                                                       kBridgeWorld);

  // Reading aloud plays one clip after another, each started when the one
  // before ends, long after the key or click that began it: the engine's
  // default (sound only after a gesture) would stop it at the second clip.
  // What a book may play is the page's to decide (its markup cleaner).
  GRef<WebKitWebsitePolicies> policies =
      AdoptGRef(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  view_ = GRef<WebKitWebView>(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                   content_.get(), "is-controlled-by-automation", kViewForAutomation, "website-policies",
                   policies.get(), nullptr)));
  AllowAutomation(context_.get(), view_.get());
  gtk_widget_set_hexpand(Widget(), TRUE);
  gtk_widget_set_vexpand(Widget(), TRUE);

  policy_ = std::make_unique<NavigationPolicy>(view_.get(), *server_, [this](const std::string& uri) {
    if (OnExternalLinkClicked) OnExternalLinkClicked(uri);
  });
  shortcuts_ = std::make_unique<ViewShortcuts>(view_.get());
  look_up_ = AdoptGRef(g_simple_action_new("quirelle-look-up", nullptr));
  look_up_activated_ = ConnectSignal<&BrowserView::OnLookUp>(look_up_.get(), "activate", anchor_);
  context_menu_ = ConnectSignal<&BrowserView::OnContextMenu>(view_.get(), "context-menu", anchor_);
  drop_ = std::make_unique<FileDrop>(view_.get(), [this](const std::string& path) {
    if (OnExternalFileDropped) OnExternalFileDropped(path);
  });
  process_terminated_ =
      ConnectSignal<&BrowserView::OnProcessTerminated>(view_.get(), "web-process-terminated", anchor_);
  responsiveness_ = ConnectSignal<&BrowserView::OnResponsivenessChanged>(
      view_.get(), "notify::is-web-process-responsive", anchor_);
  memory_watch_ = std::make_unique<WebProcessMemoryWatch>(
      HostLine(memory_limit_mb_), [this](unsigned) {
        if (ending_for_memory_) return;
        ending_for_memory_ = true;
        webkit_web_view_terminate_web_process(view_.get());
      });
  enter_full_screen_ = ConnectSignal<&BrowserView::OnEnterFullScreen>(view_.get(), "enter-fullscreen", anchor_);
  leave_full_screen_ = ConnectSignal<&BrowserView::OnLeaveFullScreen>(view_.get(), "leave-fullscreen", anchor_);
}

BrowserView::~BrowserView() {
  // Completions and signals may still arrive while WebKit tears down; they
  // must find no view to call back into.
  anchor_.Reset();
  gtk_widget_destroy(Widget());
}

void BrowserView::Start() {
  if (start_ || initialized_) return;
  auto* weak = new std::weak_ptr<BrowserView*>(anchor_.Weak());
  start_ = ScopedSource(g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto cell = static_cast<std::weak_ptr<BrowserView*>*>(data)->lock();
        if (!cell) return G_SOURCE_REMOVE;
        BrowserView* self = *cell;
        self->start_.Forget();
        Guarded([&] {
          self->ApplySettings();
          self->initialized_ = true;
          TestTrace("initialized");
          if (self->OnInitialized) self->OnInitialized();
        });
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<BrowserView*>*>(data); }));
}

void BrowserView::ApplySettings() {
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  // Developer tools and the default context menu (with "Inspect Element")
  // stay available; the engine's own shortcuts come from ViewShortcuts.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A reset loads the reader anew; the page it leaves holds the book (its
  // text, bytes and frames) and must not be kept for going back to it.
  webkit_settings_set_enable_page_cache(settings, FALSE);

  // The page is in the view only on the mapped origin; the bridge must exist
  // before its first script runs, and nowhere else.
  const std::string allow = std::string(FolderServer::kScheme) + "://*/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  auto bridge = AdoptGRef(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 allow_list, nullptr));
  webkit_user_content_manager_add_script(content_.get(), bridge.get());
  auto forwarder = AdoptGRef(webkit_user_script_new_for_world(
      kForwarderScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, allow_list, nullptr));
  webkit_user_content_manager_add_script(content_.get(), forwarder.get());
  // Where the voice service is, for the reader's top frame only.
  auto voices = AdoptGRef(webkit_user_script_new(voices_->PageScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content_.get(), voices.get());
  auto dictionary = AdoptGRef(webkit_user_script_new(dictionary_->PageScript().c_str(),
                                                     WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content_.get(), dictionary.get());
  AddFrameLinkScripts(content_.get(), allow_list);
}

void BrowserView::SetVirtualHostNameToFolderMapping(const std::string& AHostName,
                                                    const std::string& AFolderPath,
                                                    THostResourceAccessKind AAccessKind) {
  if (!initialized_) return;
  TestTrace("map", AHostName + " " + AFolderPath);
  server_->Map(AHostName, AFolderPath, AAccessKind != THostResourceAccessKind::akDeny);
}

void BrowserView::Navigate(const std::string& AURL) {
  if (!initialized_) return;
  TestTrace("navigate", AURL);
  const std::string mapped = server_->EngineUri(AURL);
  webkit_web_view_load_uri(view_.get(), mapped.empty() ? AURL.c_str() : mapped.c_str());
}

void BrowserView::ExecuteJavaScript(std::string AScript) {
  if (!initialized_) return;
  scripts_.push_back(std::move(AScript));
  if (!script_in_flight_) SendNextScript();
}

void BrowserView::DiscardQueuedScripts() {
  if (!scripts_.empty()) TestTrace("scripts-discarded", std::to_string(scripts_.size()));
  // Swapped out, so that the texts' memory goes back now, not when the
  // queue next shrinks.
  std::deque<std::string>().swap(scripts_);
}

void BrowserView::StopWebProcess() {
  TestTrace("stop-web-process");
  webkit_web_view_terminate_web_process(view_.get());
}

void BrowserView::SendNextScript() {
  if (scripts_.empty()) return;
  std::string script = std::move(scripts_.front());
  scripts_.pop_front();
  script_in_flight_ = true;
  script_sent_at_ = g_get_monotonic_time();
  script_length_ = script.size();
  script_sent_responsive_ = unresponsive_since_ == 0;
  TestTrace("script", std::to_string(script.size()) + " " + script.substr(0, 40));
  // WebKit copies the text during the call, so ours is freed on return.
  webkit_web_view_evaluate_javascript(view_.get(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, &BrowserView::ScriptDoneCb,
                                      new std::weak_ptr<BrowserView*>(anchor_.Weak()));
  TestTrace("script-handed");
}

void BrowserView::ScriptDoneCb(GObject* source, GAsyncResult* result, gpointer anchor) {
  std::unique_ptr<std::weak_ptr<BrowserView*>> weak(static_cast<std::weak_ptr<BrowserView*>*>(anchor));
  // The outcome is not reported: scripts are fire and forget.
  auto value = AdoptGRef(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
  auto cell = weak->lock();
  if (!cell) return;
  BrowserView* self = *cell;
  Guarded([&] {
    self->script_in_flight_ = false;
    TestTrace("script-done");
    self->SendNextScript();
  });
}

gboolean BrowserView::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit) {
  if (!webkit_hit_test_result_context_is_selection(hit)) return FALSE;
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(menu,
                             webkit_context_menu_item_new_from_gaction(G_ACTION(look_up_.get()), "辞書", nullptr));
  return FALSE;
}

void BrowserView::OnLookUp(GSimpleAction*, GVariant*) {
  TestTrace("context-look-up");
  // An event of the reader's own page: a book's documents cannot send it.
  static constexpr char kScript[] = "window.dispatchEvent(new Event('quirelle-look-up'))";
  webkit_web_view_evaluate_javascript(view_.get(), kScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void BrowserView::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  TWebMessageReceivedParams params;
  if (const char* current = webkit_web_view_get_uri(view_.get())) {
    params.Source = FolderServer::HttpUri(current);
  }
  if (jsc_value_is_string(value)) {
    GUniquePtr<char> text(jsc_value_to_string(value));
    params.WebMessageAsJSON = text.get();
  }
  TestTrace("message", params.Source + " " + params.WebMessageAsJSON);
  if (OnWebMessageReceived) OnWebMessageReceived(params);
}

void BrowserView::OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason) {
  // The next Navigate starts a new web process; queued scripts drain.
  TestTrace("web-process-terminated", std::to_string(static_cast<int>(reason)));
  EndUnresponsiveWatch();
  memory_watch_->Rescan();
  TWebProcessTerminatedParams params;
  params.MemoryLimitMB = memory_limit_mb_;
  if (std::exchange(ending_for_memory_, false)) reason = WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      params.Reason = TWebProcessEnd::kMemoryExceeded;
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      params.Reason = TWebProcessEnd::kStopped;
      break;
    default:
      params.Reason = TWebProcessEnd::kCrashed;
      break;
  }
  if (OnWebProcessTerminated) OnWebProcessTerminated(params);
}

void BrowserView::OnResponsivenessChanged(GObject*, GParamSpec*) {
  const bool responsive = webkit_web_view_get_is_web_process_responsive(view_.get());
  TestTrace("web-process-responsive", responsive ? "1" : "0");
  if (responsive) {
    EndUnresponsiveWatch();
    return;
  }
  if (unresponsive_since_) return;
  unresponsive_since_ = g_get_monotonic_time();
  unresponsive_tick_ = ScopedSource(g_timeout_add_full(
      G_PRIORITY_DEFAULT, 250, reinterpret_cast<GSourceFunc>(&Trampoline<&BrowserView::OnUnresponsiveTick>::Call),
      Trampoline<&BrowserView::OnUnresponsiveTick>::NewData(anchor_),
      &Trampoline<&BrowserView::OnUnresponsiveTick>::FreeData));
}

gboolean BrowserView::OnUnresponsiveTick() {
  const gint64 now = g_get_monotonic_time();
  gint64 due = unresponsive_since_ + kOfferAfterUs;
  if (script_in_flight_ && script_sent_responsive_) {
    const gint64 allowance =
        kScriptAllowanceUs + static_cast<gint64>(script_length_ / (kScriptBytesPerSecond / 1000)) * 1000;
    due = std::max(due, script_sent_at_ + allowance);
  }
  if (now >= due && (!offered_at_ || now - offered_at_ >= kOfferAgainUs)) {
    offered_at_ = now;
    TestTrace("web-process-unresponsive", std::to_string((now - unresponsive_since_) / 1000));
    if (OnWebProcessUnresponsive) OnWebProcessUnresponsive(true);
  }
  return G_SOURCE_CONTINUE;
}

void BrowserView::EndUnresponsiveWatch() {
  unresponsive_tick_.Remove();
  unresponsive_since_ = 0;
  if (!offered_at_) return;
  offered_at_ = 0;
  TestTrace("web-process-answers");
  if (OnWebProcessUnresponsive) OnWebProcessUnresponsive(false);
}

gboolean BrowserView::OnEnterFullScreen(WebKitWebView*) {
  TestTrace("fullscreen", "1");
  if (OnFullScreenChanged) OnFullScreenChanged(true);
  return FALSE;  // the engine goes on and makes the window full screen
}

gboolean BrowserView::OnLeaveFullScreen(WebKitWebView*) {
  TestTrace("fullscreen", "0");
  if (OnFullScreenChanged) OnFullScreenChanged(false);
  return FALSE;
}

}  // namespace quirelle::ui
