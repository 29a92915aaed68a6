// SPDX-License-Identifier: MIT
// Linking allocation_tracker.cc replaces the global operator new so that a
// test can see the largest single request since the last reset.
#pragma once

#include <cstddef>

namespace quirelle::testref {

void ResetLargestAllocation();
std::size_t LargestAllocation();

}  // namespace quirelle::testref
