// SPDX-License-Identifier: MIT
// Linking allocation_tracker.cc replaces the global operator new so that a
// test can see the largest single request since the last reset.
#pragma once

#include <cstddef>

namespace quirelle::testref {

void ResetLargestAllocation();
std::size_t LargestAllocation();
// Requests above `bytes` fail with std::bad_alloc (after being recorded), so
// that code which would go on to fill a huge buffer stops at once.
void SetAllocationCeiling(std::size_t bytes);

}  // namespace quirelle::testref
