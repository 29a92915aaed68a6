// SPDX-License-Identifier: MIT
// The browser view as the window sees it: three operations and the events
// the window handles. The real view (browser_view.h) is WebKitGTK; tests use
// a fake. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace quirelle::ui {

enum class THostResourceAccessKind { akDeny, akAllow, akDenyCors };

struct TWebMessageReceivedParams {
  std::string Source;            // address of the posting document
  std::string WebMessageAsJSON;  // the posted value as JSON text
};

class WebBrowser {
 public:
  virtual ~WebBrowser() = default;

  // From now on, http://AHostName/<path> is answered from AFolderPath/<path>.
  // Ignored before OnInitialized.
  virtual void SetVirtualHostNameToFolderMapping(const std::string& AHostName,
                                                 const std::string& AFolderPath,
                                                 THostResourceAccessKind AAccessKind) = 0;
  // Loads AURL at once, without waiting for queued scripts. Ignored before
  // OnInitialized.
  virtual void Navigate(const std::string& AURL) = 0;
  // Queues AScript: scripts reach the engine one at a time, each once the
  // previous one has completed, and run in whatever page is current then.
  // Fire and forget: failures are not reported. Discarded before
  // OnInitialized.
  virtual void ExecuteJavaScript(std::string AScript) = 0;

  std::function<void()> OnInitialized;
  std::function<void(const TWebMessageReceivedParams&)> OnWebMessageReceived;
  // A file from outside (a file manager) was dropped on the view. The view
  // never navigates to it.
  std::function<void(const std::string& path)> OnExternalFileDropped;
  // The engine's web process ended (crashed, or was ended for its memory);
  // the view shows nothing live until the next Navigate.
  std::function<void()> OnWebProcessTerminated;
};

}  // namespace quirelle::ui
