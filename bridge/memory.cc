// SPDX-License-Identifier: MIT
#include "bridge/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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

}  // namespace quirelle::bridge
