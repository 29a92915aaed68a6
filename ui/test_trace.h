// SPDX-License-Identifier: MIT
// In the test build, host events are written to standard error so that the
// end-to-end tests can see what the window did. The shipped program compiles
// this away.
#pragma once

#include <string_view>

namespace quirelle::ui {

#ifdef QUIRELLE_TEST_BUILD
void TestTrace(std::string_view event, std::string_view detail = {});
#else
inline void TestTrace(std::string_view, std::string_view = {}) {}
#endif

}  // namespace quirelle::ui
