// SPDX-License-Identifier: MIT
// Large, short-lived buffers: a book's bytes and its script.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quirelle::bridge {

// Asks the kernel to back [data, data + size) with transparent huge pages.
// A 100 MB book and its script are otherwise some 60,000 page faults, which
// cost more than reading and encoding them. Advice only: ignored where the
// kernel does not offer it.
void AdviseHugePages(void* data, std::size_t size);

// The wall the engine keeps around its web process, which holds the reader
// page and the book: the engine polls the process's footprint, drops caches
// past the first two marks and ends the process past the limit. Sized from
// the machine's memory: a bomb in a book is stopped long before the machine
// runs out, while a 300 MB book, which the page holds as Base64 text and as
// bytes for a while (about 2 GB at the peak), still opens.
struct WebProcessMemoryBudget {
  unsigned limit_mb = 0;      // the process is ended past this footprint
  double conservative = 0;    // fractions of the limit where caches go
  double strict = 0;
  double poll_seconds = 0;    // how often the engine looks
};
WebProcessMemoryBudget WebProcessMemoryBudgetFor(std::uint64_t machine_bytes);

// What the user is told when a book's buffers cannot be had.
inline constexpr char kNoMemory[] =
    "メモリが足りません。ほかのプログラムや本を閉じてから、もう一度開いてください。";

}  // namespace quirelle::bridge
