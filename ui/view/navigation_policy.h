// SPDX-License-Identifier: MIT
// Keeps the view on the reader's origin. The reader's own documents and the
// documents it builds for its frames load; the http form of the reader's
// address is sent to the folder server; every other navigation is refused,
// and a web or mail link the user clicked is passed on (the window asks the
// user before the default application opens it); nothing opens without a
// click. No second view is ever made: a window the reader opens for a click
// on a link out of a book (see frame_links.h) is passed on the same way. A
// top-level load of frame content (a book link aimed at the whole view) is
// stopped and the reader brought back.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "ui/glib/callback.h"
#include "ui/view/folder_server.h"

namespace quirelle::ui {

class NavigationPolicy {
 public:
  using ExternalLinkHandler = std::function<void(const std::string& uri)>;
  NavigationPolicy(WebKitWebView* view, const FolderServer& server, ExternalLinkHandler clicked);
  NavigationPolicy(const NavigationPolicy&) = delete;
  NavigationPolicy& operator=(const NavigationPolicy&) = delete;
  ~NavigationPolicy();

 private:
  gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type);
  void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event);
  GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action);

  const FolderServer& server_;
  ExternalLinkHandler clicked_;
  ScopedSignal decide_policy_;
  ScopedSignal load_changed_;
  ScopedSignal create_;
  WeakAnchor<NavigationPolicy> anchor_{this};
};

}  // namespace quirelle::ui
