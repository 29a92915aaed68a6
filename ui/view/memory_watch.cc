// SPDX-License-Identifier: MIT
#include "ui/view/memory_watch.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "ui/test_trace.h"

namespace quirelle::ui {
namespace {

constexpr guint kIntervalMs = 500;
// A web process the engine starts (at a reset, after an end) is found
// within this many looks; in between, only the known ones are read.
constexpr unsigned kRescanEvery = 8;
// The kernel keeps 15 characters of a process's name.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

struct Stat {
  int ppid = 0;
  std::string name;
};

// /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold spaces
// and parentheses, so it ends at the last ")".
std::optional<Stat> ReadStat(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > line.size()) {
    return std::nullopt;
  }
  Stat stat;
  stat.name = line.substr(open + 1, close - open - 1);
  stat.ppid = std::atoi(line.c_str() + close + 4);  // past ") S "
  return stat;
}

// The engine's web processes of this program: named so, and descending
// from it (through the sandbox's launcher, so not always as children).
std::vector<int> FindWebProcesses() {
  std::unordered_map<int, int> parent;
  std::vector<int> named;
  GDir* dir = g_dir_open("/proc", 0, nullptr);
  if (!dir) return {};
  while (const char* entry = g_dir_read_name(dir)) {
    const std::string pid(entry);
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = ReadStat(pid);
    if (!stat) continue;
    const int id = std::atoi(entry);
    parent[id] = stat->ppid;
    if (stat->name == kWebProcessName) named.push_back(id);
  }
  g_dir_close(dir);
  const int self = getpid();
  std::vector<int> ours;
  for (int pid : named) {
    int p = pid;
    for (int steps = 0; p > 1 && p != self && steps < 64; ++steps) {
      const auto up = parent.find(p);
      p = up == parent.end() ? 0 : up->second;
    }
    if (p == self) ours.push_back(pid);
  }
  return ours;
}

// What the process holds alone, in memory or swapped out (shared libraries
// and files count for nobody in particular), in MB; nullopt once it is gone.
std::optional<unsigned> FootprintMb(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  if (!file) return std::nullopt;
  unsigned long kb = 0;
  bool seen = false;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("RssAnon:", 0) == 0 || line.rfind("VmSwap:", 0) == 0) {
      kb += std::strtoul(line.c_str() + line.find(':') + 1, nullptr, 10);
      seen = true;
    }
  }
  if (!seen) return std::nullopt;
  return static_cast<unsigned>(kb / 1024);
}

}  // namespace

WebProcessMemoryWatch::WebProcessMemoryWatch(unsigned limit_mb, std::function<void(unsigned)> over)
    : limit_mb_(limit_mb), over_(std::move(over)) {
  using T = Trampoline<&WebProcessMemoryWatch::OnTick>;
  tick_ = ScopedSource(g_timeout_add_full(G_PRIORITY_DEFAULT, kIntervalMs, reinterpret_cast<GSourceFunc>(&T::Call),
                                          T::NewData(anchor_), &T::FreeData));
}

WebProcessMemoryWatch::~WebProcessMemoryWatch() { anchor_.Reset(); }

gboolean WebProcessMemoryWatch::OnTick() {
  if (pids_.empty() || ++ticks_ % kRescanEvery == 0) pids_ = FindWebProcesses();
  for (auto it = pids_.begin(); it != pids_.end();) {
    const auto footprint = FootprintMb(*it);
    if (!footprint) {
      it = pids_.erase(it);
      continue;
    }
    if (*footprint > limit_mb_) {
      TestTrace("web-memory-over", std::to_string(*it) + " " + std::to_string(*footprint));
      over_(*footprint);
      // The process goes; the next look finds what replaced it.
      pids_.clear();
      break;
    }
    ++it;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace quirelle::ui
