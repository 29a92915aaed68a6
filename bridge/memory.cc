// SPDX-License-Identifier: MIT
#include "bridge/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bridge/split.h"

namespace quirelle::bridge {

void AdviseHugePages(void* data, std::size_t size) {
  constexpr std::size_t kHugePage = 2 << 20;
  if (size < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

WebProcessMemoryBudget WebProcessMemoryBudgetFor(std::uint64_t machine_bytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // A quarter of the machine, but never less than a 300 MB book needs at
  // its peak with room to spare, and never so much that the engine's own
  // wall stands behind the kernel's: past three quarters of the machine, the
  // kernel's out-of-memory killer would pick its victim first.
  constexpr std::uint64_t kFloor = 3072 * kMiB;
  constexpr std::uint64_t kCeiling = 8192 * kMiB;
  const std::uint64_t machine = std::max<std::uint64_t>(machine_bytes, 256 * kMiB);
  const std::uint64_t limit = std::min(std::clamp(machine / 4, kFloor, kCeiling), machine / 4 * 3);
  WebProcessMemoryBudget budget;
  budget.limit_mb = static_cast<unsigned>(limit / kMiB);
  budget.conservative = 0.5;
  budget.strict = 0.75;
  // A bomb grows by some hundreds of MB a second; looking once a second
  // keeps the overshoot near that, at a few milliseconds of work each time.
  budget.poll_seconds = 1.0;
  return budget;
}

namespace {

bool ListHas(std::string_view list, std::string_view item) {
  for (std::string_view x : Split(list, ',')) {
    if (x == item) return true;
  }
  return false;
}

// mountinfo escapes spaces and the like in paths as octal (\040).
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Mount {
  std::string root;   // the group the mount shows at its mount point
  std::string point;
};

// The mount of the v2 hierarchy (`v1_controller` empty) or of the v1
// hierarchy that holds `v1_controller`.
std::optional<Mount> FindMount(std::string_view mountinfo, std::string_view v1_controller) {
  for (std::string_view line : Split(mountinfo, '\n')) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> left = Split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> right = Split(line.substr(dash + 3), ' ');
    if (left.size() < 5 || right.size() < 3) continue;
    const bool wanted = v1_controller.empty() ? right[0] == "cgroup2"
                                              : right[0] == "cgroup" && ListHas(right[2], v1_controller);
    if (wanted) return Mount{Unescape(left[3]), Unescape(left[4])};
  }
  return std::nullopt;
}

// A limit file's value: bytes, or nullopt for "max" and v1's "unlimited"
// (the page counter's largest value, just under 2^63).
std::optional<std::uint64_t> LimitValue(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
  if (t.empty() || t.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v == 0 || v >= (1ull << 62)) return std::nullopt;
  return v;
}

// The smallest limit from the group's folder up to the mount point.
std::uint64_t SmallestUp(const Mount& mount, std::string_view group, const char* file, const ReadFirstLine& read) {
  std::string relative;
  const bool under = mount.root == "/" || group == mount.root ||
                     (group.substr(0, mount.root.size()) == mount.root && group[mount.root.size()] == '/');
  if (under) {
    relative = std::string(group.substr(mount.root == "/" ? 0 : mount.root.size()));
  }
  // A group the mount cannot show (the program's own cgroup namespace, or
  // a container's view of a group above its own) is looked for at the
  // mount point, which is then the program's group or its nearest shown
  // ancestor.
  std::string folder = mount.point + (relative == "/" ? "" : relative);
  if (!read(folder + "/" + file)) folder = mount.point;
  std::uint64_t smallest = 0;
  while (true) {
    if (const auto v = LimitValue(read(folder + "/" + file))) smallest = smallest ? std::min(smallest, *v) : *v;
    if (folder.size() <= mount.point.size()) break;
    folder.resize(folder.rfind('/'));
    if (folder.size() < mount.point.size()) break;
  }
  return smallest;
}

}  // namespace

std::uint64_t CgroupMemoryLimit(std::string_view proc_self_cgroup, std::string_view mountinfo,
                                const ReadFirstLine& read_first_line) {
  std::uint64_t smallest = 0;
  const auto take = [&](std::uint64_t v) {
    if (v) smallest = smallest ? std::min(smallest, v) : v;
  };
  for (std::string_view line : Split(proc_self_cgroup, '\n')) {
    // hierarchy-id:controllers:path, the path itself perhaps holding colons.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (group.empty() || group.front() != '/') continue;
    if (id == "0" && controllers.empty()) {
      if (const auto mount = FindMount(mountinfo, {})) take(SmallestUp(*mount, group, "memory.max", read_first_line));
    } else if (ListHas(controllers, "memory")) {
      if (const auto mount = FindMount(mountinfo, "memory")) {
        take(SmallestUp(*mount, group, "memory.limit_in_bytes", read_first_line));
      }
    }
  }
  return smallest;
}

}  // namespace quirelle::bridge
