// SPDX-License-Identifier: MIT
// Splitting text the kernel and helper programs write (lists, tables) at
// one separator. Pure.
#pragma once

#include <string_view>
#include <vector>

namespace quirelle::bridge {

// Every piece between separators, empty ones included: "a,,b" is "a", "", "b".
inline std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace quirelle::bridge
