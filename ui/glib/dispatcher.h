// SPDX-License-Identifier: MIT
// bridge::Dispatcher over GLib: work on GLib's shared worker pool (GTask),
// steps on the default main context.
#pragma once

#include "bridge/handover.h"

namespace quirelle::ui {

class GlibDispatcher final : public bridge::Dispatcher {
 public:
  // Lives for the whole process: tasks still running at exit refer to it.
  static GlibDispatcher& Instance();

  void RunOnPool(std::function<void()> work) override;
  void RunOnMainAndWait(std::function<void()> step) override;

  // Called on the main thread once its loop has ended for good: waiting
  // workers are released and later steps are dropped unrun.
  void Shutdown();

 private:
  GlibDispatcher() = default;
};

}  // namespace quirelle::ui
