// SPDX-License-Identifier: MIT
#include "tests/unit/support/allocation_tracker.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_ceiling{SIZE_MAX};
}  // namespace

namespace quirelle::testref {
void ResetLargestAllocation() { g_largest = 0; }
std::size_t LargestAllocation() { return g_largest.load(); }
void SetAllocationCeiling(std::size_t bytes) { g_ceiling = bytes; }
}  // namespace quirelle::testref

// Kept in a file of its own: seen together with its callers, GCC takes the
// malloc inside for a mismatch with every delete.
void* operator new(std::size_t size) {
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
  if (size > g_ceiling.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
