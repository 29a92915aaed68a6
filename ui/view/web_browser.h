// SPDX-License-Identifier: MIT
// The browser view as the window sees it: three operations and the events
// the window handles. The real view (browser_view.h) is WebKitGTK; tests use
// a fake. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace quirelle::ui {

enum class THostResourceAccessKind { akDeny, akAllow, akDenyCors };

// Why the engine's web process ended.
enum class TWebProcessEnd {
  kCrashed,         // crashed, or was killed from outside
  kMemoryExceeded,  // the engine ended it past its memory limit
  kStopped,         // StopWebProcess: the user stopped it
};

struct TWebProcessTerminatedParams {
  TWebProcessEnd Reason = TWebProcessEnd::kCrashed;
  unsigned MemoryLimitMB = 0;  // the engine's limit for the process
};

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
  // Drops the scripts queued and not yet handed to the engine (a book's
  // message among them), at once: they were for a page about to go.
  virtual void DiscardQueuedScripts() = 0;
  // Ends the engine's web process, whatever it is doing; OnWebProcessTerminated
  // follows with TWebProcessEnd::kStopped.
  virtual void StopWebProcess() = 0;

  std::function<void()> OnInitialized;
  std::function<void(const TWebMessageReceivedParams&)> OnWebMessageReceived;
  // A file from outside (a file manager) was dropped on the view. The view
  // never navigates to it.
  std::function<void(const std::string& path)> OnExternalFileDropped;
  // The engine's web process ended; the view shows nothing live until the
  // next Navigate.
  std::function<void(const TWebProcessTerminatedParams&)> OnWebProcessTerminated;
  // The web process has not answered for long enough that the user should
  // be offered to stop it (true, repeated while it lasts), or answers again
  // (false). Time the engine is known to need for a book's message does not
  // count.
  std::function<void(bool)> OnWebProcessUnresponsive;
};

}  // namespace quirelle::ui
