// SPDX-License-Identifier: MIT
#include "ui/browser_view.h"

#include <array>
#include <cmath>
#include <utility>

#include "ui/folder_mapping.h"
#include "ui/guard.h"
#include "ui/test_trace.h"

namespace quirelle::ui {
namespace {

// This name must match the message handler the bridge script posts to and the detail of the
// script-message-received signal connected in the constructor.
constexpr char kMessageHandler[] = "quirelleHost";
// Key under which the WebKit view stores its BrowserView pointer; ViewOf reads it, and the
// destructor sets it to null before teardown.
constexpr char kViewKey[] = "quirelle-browser-view";

// chrome.webview.postMessage for the reader's top frame. The value is
// stringified in the page: converting it on the host would reorder keys.
constexpr char kBridgeScript[] = R"JS((() => {
  const channel = window.webkit.messageHandlers.quirelleHost;
  const webview = Object.freeze({
    postMessage(value) {
      const text = JSON.stringify(value);
      channel.postMessage(text === undefined ? "null" : text);
    },
  });
  Object.defineProperty(window, "chrome", {
    value: Object.freeze({ webview }), writable: false, configurable: false,
  });
})();)JS";

// The zoom steps a Chromium-based view offers.
constexpr std::array<double, 17> kZoomLevels{0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                             1.25, 1.5,  1.75, 2.0, 2.5,  3.0,  4.0, 5.0};

// substr clamps to the string's length, so a string shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// What the reader's frames show: documents it made itself.
bool IsFrameContentUri(std::string_view uri) {
  // OnDecidePolicy lets navigations to these URIs through for the reader's frames; OnLoadChanged
  // then stops any of them, except about:blank, that reach the main frame.
  return StartsWith(uri, "blob:") || StartsWith(uri, "data:") || uri == "about:blank" ||
         uri == "about:srcdoc";
}

// Returns null once the destructor has cleared the key, so asynchronous callbacks must check the
// result before using it.
BrowserView* ViewOf(gpointer object) {
  return static_cast<BrowserView*>(g_object_get_data(G_OBJECT(object), kViewKey));
}

// Answers a scheme request with the given status and a fixed text/plain body; the length excludes
// the array's terminating NUL, and the array is static, so no free function is passed.
void FinishWithStatus(WebKitURISchemeRequest* request, int status) {
  static constexpr char kBody[] = "Not available";
  GInputStream* body = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, sizeof kBody - 1);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the references this function created are released here.
  g_object_unref(response);
  g_object_unref(body);
}

}  // namespace

// Shared through shared_ptr between the view and the scheme handler, whose copy the context frees
// on its own schedule, so the handler can read it even during teardown; active stays false until a
// mapping is set with access other than akDeny.
struct BrowserView::Mapping {
  bool active = false;
  std::string host;
  std::string folder;
};

// References to the engine objects; the destructor releases all three.
struct BrowserView::Engine {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
};

namespace {

// Serves kScheme requests from the mapped folder; any URI that does not parse, or whose host is
// not the active mapping's host (compared without regard to case), gets 404.
void ServeMappedRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& mapping = **static_cast<std::shared_ptr<BrowserView::Mapping>*>(data);
  // The encoded flags keep percent escapes in the path, so ResolveMappedRequest sees the path
  // exactly as requested.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                                                 G_URI_FLAGS_ENCODED_FRAGMENT),
                          nullptr);
  if (!uri) return FinishWithStatus(request, 404);
  const char* host = g_uri_get_host(uri);
  // The path is copied into a std::string because the string g_uri_get_path returns belongs to
  // uri, which is released two lines further down.
  const std::string path = g_uri_get_path(uri);
  const bool ours = mapping.active && host && g_ascii_strcasecmp(host, mapping.host.c_str()) == 0;
  g_uri_unref(uri);
  if (!ours) return FinishWithStatus(request, 404);

  // ResolveMappedRequest decides the file and its MIME type; any status other than 200 is passed
  // through to the page as it stands.
  const ResolvedRequest resolved = ResolveMappedRequest(mapping.folder, path);
  if (resolved.status != 200) {
    TestTrace("refused", std::to_string(resolved.status) + " " + path);
    return FinishWithStatus(request, resolved.status);
  }
  GFile* file = g_file_new_for_path(resolved.file_path.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  // Stays -1 when the size cannot be queried, and is passed on to the response that way.
  gint64 size = -1;
  if (stream) {
    if (GFileInfo* info = g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                         nullptr, nullptr)) {
      size = g_file_info_get_size(info);
      g_object_unref(info);
    }
  }
  g_object_unref(file);
  // A file that resolved but cannot be opened is answered as 404.
  if (!stream) {
    g_error_free(error);
    return FinishWithStatus(request, 404);
  }
  // The response reads the body from the open file stream.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, resolved.mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

#ifdef QUIRELLE_TEST_BUILD
// WebKitWebDriver drives the program's own view: it asks for a view when a
// session starts, and the view must have been made for automation.
GtkWidget* GiveViewToAutomation(WebKitAutomationSession*, gpointer view) {
  // Hands the automation session the view given when the signal was connected, instead of letting
  // it make a new one.
  return GTK_WIDGET(view);
}
// Only in test builds: names the application to the session, then connects handlers for the
// session's view requests and its end.
void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quirelle");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(GiveViewToAutomation), view);
  // The session's end is the program's end, as when the user closes it.
  g_signal_connect_swapped(session, "will-close", G_CALLBACK(+[](GtkWidget* widget) {
                             TestTrace("automation-closed");
                             GtkWidget* top = gtk_widget_get_toplevel(widget);
                             if (GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
                           }),
                           view);
}
#endif

}  // namespace

// Order matters: the scheme handler and the message handler must be registered before the view is
// created with the context and the content manager, and the view's data key must be set before any
// signal that calls ViewOf can fire.
BrowserView::BrowserView() : engine_(std::make_unique<Engine>()), mapping_(std::make_shared<Mapping>()) {
  Engine& e = *engine_;
  // Ephemeral: nothing the page stores outlives the program.
  e.context = webkit_web_context_new_ephemeral();
  // The context gets its own heap-allocated shared_ptr copy, deleted by the destroy function, so
  // the Mapping lives as long as either the view or the handler needs it.
  webkit_web_context_register_uri_scheme(
      e.context, kScheme, ServeMappedRequest, new std::shared_ptr<Mapping>(mapping_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Mapping>*>(data); });
  e.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(e.content, kMessageHandler);
  // The signal detail must equal kMessageHandler, or the page's messages reach no handler.
  g_signal_connect(e.content, "script-message-received::quirelleHost", G_CALLBACK(OnScriptMessage),
                   this);

#ifdef QUIRELLE_TEST_BUILD
  webkit_web_context_set_automation_allowed(e.context, TRUE);
#endif

  e.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", e.context,
                                        "user-content-manager", e.content,
#ifdef QUIRELLE_TEST_BUILD
                                        "is-controlled-by-automation", TRUE,
#endif
                                        nullptr));
  // Sinking the floating reference makes this object an owner of the view, which is what lets the
  // destructor call gtk_widget_destroy and then g_object_unref.
  g_object_ref_sink(e.view);
  g_object_set_data(G_OBJECT(e.view), kViewKey, this);
#ifdef QUIRELLE_TEST_BUILD
  g_signal_connect(e.context, "automation-started", G_CALLBACK(OnAutomationStarted), e.view);
#endif
  gtk_widget_set_hexpand(GTK_WIDGET(e.view), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(e.view), TRUE);

  // These handlers receive this as their data, which is why the destructor disconnects by data
  // before destroying the view.
  g_signal_connect(e.view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(e.view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  // The lambda captures nothing, so unary + turns it into a plain function pointer for G_CALLBACK.
  g_signal_connect(e.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     // The next Navigate starts a new web process; nothing
                     // else to do but let queued scripts drain.
                     TestTrace("web-process-terminated", std::to_string(static_cast<int>(reason)));
                   }),
                   nullptr);

  // Files dropped from outside are taken before WebKit sees them: left to
  // the engine, a drop would replace the reader with the file. Handlers
  // connected here run before the view's own (class) handlers.
  g_signal_connect(e.view, "drag-drop", G_CALLBACK(OnDragDrop), this);
  // OnDragDrop sets awaiting_drop_ before requesting data, and this handler uses that flag to tell
  // its own data from the engine's.
  g_signal_connect(e.view, "drag-data-received", G_CALLBACK(OnDragDataReceived), this);
  // OnKeyPressed returns TRUE for the shortcuts it takes, so the engine never sees those keys.
  g_signal_connect(e.view, "key-press-event", G_CALLBACK(OnKeyPressed), this);
}

// A pending start is removed so its idle callback never runs on a destroyed object; after that,
// callbacks are cut off both by clearing the data key and by disconnecting every handler that
// carries this.
BrowserView::~BrowserView() {
  if (start_source_) g_source_remove(start_source_);
  Engine& e = *engine_;
  // Completions and signals may still arrive while WebKit tears down; they
  // must find no view to call back into.
  g_object_set_data(G_OBJECT(e.view), kViewKey, nullptr);
  g_signal_handlers_disconnect_by_data(e.view, this);
  g_signal_handlers_disconnect_by_data(e.content, this);
  // The widget is destroyed first, then the view, the content manager and the context are released
  // in that order.
  gtk_widget_destroy(GTK_WIDGET(e.view));
  g_object_unref(e.view);
  g_object_unref(e.content);
  g_object_unref(e.context);
}

GtkWidget* BrowserView::Widget() const { return GTK_WIDGET(engine_->view); }

// Deferred to an idle callback; calls made while one is pending or after initialization are
// ignored, and Navigate, ExecuteJavaScript and SetVirtualHostNameToFolderMapping do nothing until
// initialized_ is set.
void BrowserView::Start() {
  if (start_source_ || initialized_) return;
  start_source_ = g_idle_add_once(
      [](gpointer self) {
        auto* view = static_cast<BrowserView*>(self);
        // The one-shot source is finished by now, so its id is cleared first, leaving the
        // destructor with no stale id to remove.
        view->start_source_ = 0;
        Guarded([&] {
          view->ApplySettings();
          view->initialized_ = true;
          TestTrace("initialized");
          if (view->OnInitialized) view->OnInitialized();
        });
      },
      this);
}

// Runs once, from the idle callback in Start, before initialized_ is set.
void BrowserView::ApplySettings() {
  WebKitSettings* settings = webkit_web_view_get_settings(engine_->view);
  // Developer tools and the default context menu (with "Inspect Element")
  // stay available; the engine's own shortcuts come from OnKeyPressed.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // The page is in the view only on the mapped origin; the bridge must exist
  // before its first script runs, and nowhere else.
  const std::string allow = std::string(kScheme) + "://*/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // Top frame only and at document start, so chrome.webview exists before any page script runs and
  // is never added to the reader's frames.
  WebKitUserScript* bridge = webkit_user_script_new(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(engine_->content, bridge);
  webkit_user_script_unref(bridge);
}

// Ignored before initialization; the fields are written into the shared Mapping, so the scheme
// handler uses the new values from its next request on.
void BrowserView::SetVirtualHostNameToFolderMapping(const std::string& AHostName,
                                                    const std::string& AFolderPath,
                                                    THostResourceAccessKind AAccessKind) {
  if (!initialized_) return;
  TestTrace("map", AHostName + " " + AFolderPath);
  mapping_->host = AHostName;
  mapping_->folder = AFolderPath;
  mapping_->active = AAccessKind != THostResourceAccessKind::akDeny;
}

std::string BrowserView::MappedUri(const std::string& http_uri) const {
  if (!mapping_->active) return {};
  const std::string prefix = "http://" + mapping_->host;
  if (!StartsWith(http_uri, prefix)) return {};
  const std::string rest = http_uri.substr(prefix.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return {};
  return std::string(kScheme) + "://" + mapping_->host + (rest.empty() ? "/" : rest);
}

std::string BrowserView::SourceUri() const {
  const char* current = webkit_web_view_get_uri(engine_->view);
  if (!current) return {};
  const std::string uri = current;
  const std::string ours = std::string(kScheme) + "://";
  if (StartsWith(uri, ours)) return "http://" + uri.substr(ours.size());
  return uri;
}

// An http URI under the mapped host is loaded through kScheme; any other URI is loaded as given.
void BrowserView::Navigate(const std::string& AURL) {
  if (!initialized_) return;
  TestTrace("navigate", AURL);
  const std::string mapped = MappedUri(AURL);
  webkit_web_view_load_uri(engine_->view, mapped.empty() ? AURL.c_str() : mapped.c_str());
}

// Scripts are queued and evaluated one at a time; the next one is sent only from OnScriptDone, so
// they run in the order they were given.
void BrowserView::ExecuteJavaScript(std::string AScript) {
  if (!initialized_) return;
  scripts_.push_back(std::move(AScript));
  if (!script_in_flight_) SendNextScript();
}

// Sets script_in_flight_ before handing the script over, so an ExecuteJavaScript call arriving
// before completion only queues its script.
void BrowserView::SendNextScript() {
  if (scripts_.empty()) return;
  std::string script = std::move(scripts_.front());
  scripts_.pop_front();
  script_in_flight_ = true;
  TestTrace("script", std::to_string(script.size()) + " " + script.substr(0, 40));
  // WebKit copies the text during the call, so ours is freed on return.
  webkit_web_view_evaluate_javascript(engine_->view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      OnScriptDone, nullptr);
  TestTrace("script-handed");
}

// Results and errors are discarded; the view is found through its data key, so a completion that
// arrives after destruction returns without touching the object.
void BrowserView::OnScriptDone(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  BrowserView* self = ViewOf(source);
  if (!self) return;
  Guarded([&] {
    // The flag is cleared before SendNextScript, which sets it again only if another script is
    // waiting.
    self->script_in_flight_ = false;
    TestTrace("script-done");
    self->SendNextScript();
  });
}

// The bridge script posts JSON.stringify text, so a string value is the JSON itself; a non-string
// value leaves WebMessageAsJSON empty.
void BrowserView::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  Guarded([&] {
    TWebMessageReceivedParams params;
    params.Source = self->SourceUri();
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      params.WebMessageAsJSON = text;
      g_free(text);
    }
    TestTrace("message", params.Source + " " + params.WebMessageAsJSON);
    if (self->OnWebMessageReceived) self->OnWebMessageReceived(params);
  });
}

// Returning TRUE means this handler decided (by ignoring the action); FALSE leaves WebKit's
// default, which lets the navigation go ahead.
gboolean BrowserView::OnDecidePolicy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses take the engine's default course
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  // Only a link the user actually clicked may open an external browser; script-driven navigations
  // never do.
  const bool user_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_is_user_gesture(action);

  bool handled = false;
  Guarded([&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (self->IsReaderUri(uri) || IsFrameContentUri(uri))) {
      // The reader, or the documents it builds for its frames. This signal
      // does not say which frame navigates; a top-level load of frame
      // content is stopped in OnLoadChanged.
      return;
    }
    // New-window actions always end up here, so no window is ever opened inside the engine.
    handled = true;
    webkit_policy_decision_ignore(decision);
    // Only a top-level navigation to the mapped http origin is redirected into kScheme; a
    // new-window request for it is ignored.
    if (const std::string mapped = self->MappedUri(uri);
        !mapped.empty() && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_web_view_load_uri(web_view, mapped.c_str());
      return;
    }
    TestTrace("refused-navigation", uri);
    // Only http and https links are handed to the desktop's default handler, asynchronously and
    // with no result checked.
    if (user_click && (StartsWith(uri, "http://") || StartsWith(uri, "https://"))) {
      g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
  });
  return handled;
}

// Claims drops of files from other applications by returning TRUE and requesting the uri-list data
// itself; drops without that target are left to WebKit.
gboolean BrowserView::OnDragDrop(GtkWidget* widget, GdkDragContext* context, int, int, guint time,
                                 gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  // Drags that start inside the page stay the engine's.
  if (gtk_drag_get_source_widget(context)) return FALSE;
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  bool offers_files = false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) offers_files = true;
  }
  if (!offers_files) return FALSE;
  self->awaiting_drop_ = true;
  gtk_drag_get_data(widget, context, uri_list, time);
  return TRUE;
}

// Stopping emission keeps WebKit's own class handler from receiving the drop data.
void BrowserView::OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, int, int,
                                     GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  // Data the engine asked for while the pointer moves is the engine's.
  if (!self->awaiting_drop_) return;
  self->awaiting_drop_ = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gchar** uris = gtk_selection_data_get_uris(selection);
  // Several files: the first, as one book at a time is shown.
  gchar* path = uris && uris[0] ? g_filename_from_uri(uris[0], nullptr, nullptr) : nullptr;
  g_strfreev(uris);
  // The drag source is told the drop succeeded only when a local path was found; FALSE asks it not
  // to delete its data.
  gtk_drag_finish(context, path != nullptr, FALSE, time);
  if (!path) return;
  Guarded([&] {
    TestTrace("dropped", path);
    if (self->OnExternalFileDropped) self->OnExternalFileDropped(path);
  });
  g_free(path);
}

// The trailing slash makes host h refuse kScheme "://hx/", and it is also why a URI with only the
// scheme and host does not count.
bool BrowserView::IsReaderUri(std::string_view uri) const {
  return mapping_->active && StartsWith(uri, std::string(kScheme) + "://" + mapping_->host + "/");
}

// Backs up OnDecidePolicy: any main-frame load that is not the reader or about:blank is stopped,
// and once committed the view goes back or, if there is no history, reloads the reader's
// index.html.
void BrowserView::OnLoadChanged(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  Guarded([&] {
    const char* uri = webkit_web_view_get_uri(web_view);
    if (!uri || self->IsReaderUri(uri) || std::string_view(uri) == "about:blank") return;
    // Only the main frame reports here: frame content that took over the
    // whole view (a book link aimed at the top) is not left there.
    TestTrace("refused-navigation", uri);
    webkit_web_view_stop_loading(web_view);
    // At LOAD_STARTED stopping is enough; after a commit the foreign page is already showing and
    // has to be replaced.
    if (event == WEBKIT_LOAD_COMMITTED) {
      if (webkit_web_view_can_go_back(web_view)) {
        webkit_web_view_go_back(web_view);
      } else if (self->mapping_->active) {
        const std::string start = std::string(kScheme) + "://" + self->mapping_->host + "/index.html";
        webkit_web_view_load_uri(web_view, start.c_str());
      }
    }
  });
}

gboolean BrowserView::OnKeyPressed(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<BrowserView*>(data);
  WebKitWebView* view = self->engine_->view;
  const guint keyval = event->keyval;
  // Only Control, Shift and Alt are kept, so lock keys such as Num Lock do not stop a shortcut
  // matching; each test below is an exact match on these three.
  const auto mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  const bool ctrl = mods == GDK_CONTROL_MASK;
  const bool ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const bool alt = mods == GDK_MOD1_MASK;
  const bool none = mods == 0;
  bool handled = true;
  Guarded([&] {
    // Steps to the next list value past the current zoom, with a tolerance of 1e-3 so the current
    // step does not count as the next: 1.3 goes up to 1.5 or down to 1.25, 5.0 stays at 5.0, and
    // direction 0 resets to 1.0.
    auto zoom = [view](int direction) {
      const double now = webkit_web_view_get_zoom_level(view);
      double next = 1.0;
      if (direction > 0) {
        next = kZoomLevels.back();
        for (double z : kZoomLevels) if (z > now + 1e-3) { next = z; break; }
      } else if (direction < 0) {
        next = kZoomLevels.front();
        for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
          if (*it < now - 1e-3) { next = *it; break; }
      }
      webkit_web_view_set_zoom_level(view, next);
    };
    // Both R and r are tested because Caps Lock turns the keyval into the uppercase letter.
    if ((none && keyval == GDK_KEY_F5) || (ctrl && (keyval == GDK_KEY_r || keyval == GDK_KEY_R))) {
      webkit_web_view_reload(view);
    } else if ((ctrl || ctrl_shift) && (keyval == GDK_KEY_plus || keyval == GDK_KEY_equal ||
                                        keyval == GDK_KEY_KP_Add)) {
      zoom(+1);
    } else if (ctrl && (keyval == GDK_KEY_minus || keyval == GDK_KEY_KP_Subtract)) {
      zoom(-1);
    } else if (ctrl && (keyval == GDK_KEY_0 || keyval == GDK_KEY_KP_0)) {
      zoom(0);
    } else if (ctrl && (keyval == GDK_KEY_p || keyval == GDK_KEY_P)) {
      WebKitPrintOperation* print = webkit_print_operation_new(view);
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      webkit_print_operation_run_dialog(print, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
      g_object_unref(print);
    } else if (alt && keyval == GDK_KEY_Left) {
      webkit_web_view_go_back(view);
    } else if (alt && keyval == GDK_KEY_Right) {
      webkit_web_view_go_forward(view);
    } else if ((none && keyval == GDK_KEY_F12) ||
               (ctrl_shift && (keyval == GDK_KEY_I || keyval == GDK_KEY_i))) {
      webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    } else {
      // Unmatched keys return FALSE so the page and the engine still get them.
      handled = false;
    }
  });
  return handled;
}

}  // namespace quirelle::ui
