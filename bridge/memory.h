// SPDX-License-Identifier: MIT
// Large, short-lived buffers: a book's bytes and its script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The memory limit the program runs under in its control groups, in bytes;
// 0 when none is set. Both hierarchies count: cgroup v2 (`memory.max` of
// the `0::` group) and v1 (`memory.limit_in_bytes` of the group on the
// `memory` controller's line), each group up to the top of what is
// mounted, since a slice or a container above the program's own group may
// hold the limit. The smallest wins. `proc_self_cgroup` and `mountinfo`
// are /proc/self/cgroup and /proc/self/mountinfo; `read_first_line` reads a
// file (nullopt when it cannot). Pure apart from `read_first_line`.
using ReadFirstLine = std::function<std::optional<std::string>(const std::string& path)>;
std::uint64_t CgroupMemoryLimit(std::string_view proc_self_cgroup, std::string_view mountinfo,
                                const ReadFirstLine& read_first_line);

// What the user is told when a book's buffers cannot be had.
inline constexpr char kNoMemory[] =
    "メモリが足りません。ほかのプログラムや本を閉じてから、もう一度開いてください。";

}  // namespace quirelle::bridge
