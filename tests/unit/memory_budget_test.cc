// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>

#include "bridge/memory.h"

namespace quirelle::bridge {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(WebProcessMemoryBudget, AQuarterOfTheMachineWithinAFloorForBigBooksAndACeiling) {
  // machine, limit in MB
  const std::pair<std::uint64_t, unsigned> cases[] = {
      {0, 192},                 // unknown: the smallest machine's
      {1 * kGiB, 768},          // three quarters: the kernel's killer stays behind
      {2 * kGiB, 1536},
      {4 * kGiB, 3072},         // the floor a 300 MB book needs
      {8 * kGiB, 3072},
      {16 * kGiB, 4096},
      {24 * kGiB, 6144},
      {32 * kGiB, 8192},
      {256 * kGiB, 8192},       // the ceiling
      {24 * kGiB + 123456, 6144},
  };
  for (const auto& [machine, limit] : cases) {
    const WebProcessMemoryBudget b = WebProcessMemoryBudgetFor(machine);
    EXPECT_EQ(b.limit_mb, limit) << machine / kMiB << " MB";
    // The engine's order: 0 < conservative < strict < 1 (the kill mark).
    EXPECT_GT(b.conservative, 0);
    EXPECT_LT(b.conservative, b.strict);
    EXPECT_LT(b.strict, 1);
    EXPECT_GT(b.poll_seconds, 0);
    EXPECT_LE(b.poll_seconds, 2) << "a bomb's overshoot grows with the poll interval";
  }
}

}  // namespace
}  // namespace quirelle::bridge
