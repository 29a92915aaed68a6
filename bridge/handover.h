// SPDX-License-Identifier: MIT
// The hand-over of one book: read and encode on a worker thread, then submit
// the delivery script on the main thread. Knows nothing of GLib or the view:
// the window provides a Dispatcher and a BookSink.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "bridge/expected.h"

namespace quirelle::bridge {

// Where work runs. Implementations: GLib's worker pool and main context in
// the program, a deterministic queue in tests.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Runs `work` on a worker thread; returns at once and holds no handle.
  virtual void RunOnPool(std::function<void()> work) = 0;
  // Called from a worker: runs `step` on the main thread and returns once it
  // has run there. Steps run one at a time in the order they arrive. When the
  // main loop has ended for good, returns without running `step`, so that no
  // worker waits forever at exit.
  virtual void RunOnMainAndWait(std::function<void()> step) = 0;
};

// The main-thread end of a hand-over; only ever called on the main thread.
class BookSink {
 public:
  virtual ~BookSink() = default;
  virtual void SubmitDeliveryScript(std::string script) = 0;
  virtual void ReportHandOverFailure(const std::string& file_name, const Error& failure) = 0;
};

// Set (on the main thread) once a hand-over's book is no longer wanted: the
// reader it was for has been reset. The worker lets go of what it holds at
// its next step, and nothing reaches the sink.
using HandOverCancel = std::shared_ptr<const std::atomic<bool>>;

// Starts one hand-over of `file_name` and returns at once. The sink is held
// weakly and looked up on the main thread: once it is gone (the window has
// closed) the hand-over touches nothing; nor once `cancelled` is set.
void StartHandOver(Dispatcher& dispatcher, std::weak_ptr<BookSink> sink, std::string file_name,
                   HandOverCancel cancelled = nullptr);

}  // namespace quirelle::bridge
