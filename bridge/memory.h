// SPDX-License-Identifier: MIT
// Large, short-lived buffers: a book's bytes and its script.
#pragma once

#include <cstddef>

namespace quirelle::bridge {

// Asks the kernel to back [data, data + size) with transparent huge pages.
// A 100 MB book and its script are otherwise some 60,000 page faults, which
// cost more than reading and encoding them. Advice only: ignored where the
// kernel does not offer it.
void AdviseHugePages(void* data, std::size_t size);

// What the user is told when a book's buffers cannot be had.
inline constexpr char kNoMemory[] =
    "メモリが足りません。ほかのプログラムや本を閉じてから、もう一度開いてください。";

}  // namespace quirelle::bridge
