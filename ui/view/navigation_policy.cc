// SPDX-License-Identifier: MIT
#include "ui/view/navigation_policy.h"

#include <string>
#include <string_view>
#include <utility>

#include "ui/test_trace.h"

namespace quirelle::ui {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// What the reader's frames show: documents it made itself.
bool IsFrameContentUri(std::string_view uri) {
  return StartsWith(uri, "blob:") || StartsWith(uri, "data:") || uri == "about:blank" ||
         uri == "about:srcdoc";
}

bool IsWebOrMail(std::string_view uri) {
  return StartsWith(uri, "http://") || StartsWith(uri, "https://") || StartsWith(uri, "mailto:");
}

}  // namespace

NavigationPolicy::NavigationPolicy(WebKitWebView* view, const FolderServer& server, ExternalLinkHandler clicked)
    : server_(server), clicked_(std::move(clicked)) {
  decide_policy_ = ConnectSignal<&NavigationPolicy::OnDecidePolicy>(view, "decide-policy", anchor_);
  load_changed_ = ConnectSignal<&NavigationPolicy::OnLoadChanged>(view, "load-changed", anchor_);
  create_ = ConnectSignal<&NavigationPolicy::OnCreate>(view, "create", anchor_);
}

NavigationPolicy::~NavigationPolicy() { anchor_.Reset(); }

gboolean NavigationPolicy::OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses take the engine's default course
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (server_.IsReaderUri(uri) || IsFrameContentUri(uri))) {
    // This signal does not say which frame navigates; a top-level load of
    // frame content is stopped in OnLoadChanged.
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (const std::string mapped = server_.EngineUri(uri);
      !mapped.empty() && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_web_view_load_uri(view, mapped.c_str());
    return TRUE;
  }
  TestTrace("refused-navigation", uri);
  // A link the user clicked, or a window the reader opened for such a click
  // in a book (whose frames may not navigate anywhere themselves).
  const bool user_click =
      webkit_navigation_action_is_user_gesture(action) &&
      (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
       type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  if (user_click && clicked_ && IsWebOrMail(uri)) clicked_(uri);
  return TRUE;
}

GtkWidget* NavigationPolicy::OnCreate(WebKitWebView*, WebKitNavigationAction* action) {
  // A window opened by script (the reader's window.open for a link out of a
  // book frame) comes here, not to decide-policy. It is never made; while
  // the user's click is being handled, its address is the link's.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  TestTrace("refused-window", address);
  if (webkit_navigation_action_is_user_gesture(action) && clicked_ && IsWebOrMail(address)) clicked_(address);
  return nullptr;
}

void NavigationPolicy::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || server_.IsReaderUri(uri) || std::string_view(uri) == "about:blank") return;
  // Only the main frame reports here: frame content that took over the
  // whole view is not left there.
  TestTrace("refused-navigation", uri);
  webkit_web_view_stop_loading(view);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (webkit_web_view_can_go_back(view)) {
    webkit_web_view_go_back(view);
  } else if (const std::string start = server_.StartUri(); !start.empty()) {
    webkit_web_view_load_uri(view, start.c_str());
  }
}

}  // namespace quirelle::ui
