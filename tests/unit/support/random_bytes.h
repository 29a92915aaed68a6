// SPDX-License-Identifier: MIT
// Reproducible pseudo-random book contents for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace quirelle::testref {

inline std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

}  // namespace quirelle::testref
