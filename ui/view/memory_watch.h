// SPDX-License-Identifier: MIT
// The host's watch over its web processes' memory. The engine keeps its own
// wall (the memory pressure settings), but looks only between the tasks of
// the web process's main thread: a process stuck in one long task (a
// layout that never ends, a script in a loop) grows past it unseen, until
// the kernel ends whatever it picks. The host looks from outside, twice a
// second, and reports a web process past the limit so that it is ended.
#pragma once

#include <glib.h>

#include <functional>
#include <string_view>
#include <vector>

#include "ui/glib/callback.h"
#include "ui/glib/holders.h"

namespace quirelle::ui {

class WebProcessMemoryWatch {
 public:
  // `over` is called with the footprint (MB) of a web process past
  // `limit_mb`; again at every look while one stays past it.
  WebProcessMemoryWatch(unsigned limit_mb, std::function<void(unsigned footprint_mb)> over);
  WebProcessMemoryWatch(const WebProcessMemoryWatch&) = delete;
  WebProcessMemoryWatch& operator=(const WebProcessMemoryWatch&) = delete;
  ~WebProcessMemoryWatch();

  // The engine has started or ended a web process: look for them afresh.
  void Rescan() { pids_.clear(); }

 private:
  gboolean OnTick();

  unsigned limit_mb_;
  std::function<void(unsigned)> over_;
  std::vector<int> pids_;
  unsigned ticks_ = 0;
  ScopedSource tick_;
  WeakAnchor<WebProcessMemoryWatch> anchor_{this};
};

}  // namespace quirelle::ui
