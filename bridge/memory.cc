// SPDX-License-Identifier: MIT
#include "bridge/memory.h"

#include <sys/mman.h>
#include <unistd.h>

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

}  // namespace quirelle::bridge
