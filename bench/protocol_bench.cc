// SPDX-License-Identifier: MIT
// Reads a book and builds its delivery script, the work of one hand-over's
// worker step, so that protocol_bench.sh can set it against coreutils base64
// on the same file and report the memory it takes.
//
//   quirelle_protocol_bench once FILE        one hand-over's work, for timing from outside
//   quirelle_protocol_bench repeat FILE N    N times in one process, prints each run's MB/s
//   quirelle_protocol_bench peak FILE        one run, then the process's peak memory

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/book_file.h"
#include "bridge/protocol.h"

namespace {

using quirelle::bridge::BuildDeliveryScript;
using quirelle::bridge::ReadBookFile;

// Returns the script length, so the work cannot be optimised away.
std::size_t HandOverWork(const std::string& path) {
  auto bytes = ReadBookFile(path);
  if (!bytes) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), bytes.error().c_str());
    std::exit(2);
  }
  auto script = BuildDeliveryScript(bytes.value().span(), path);
  if (!script) {
    std::fprintf(stderr, "cannot build the script: %s\n", script.error().c_str());
    std::exit(2);
  }
  // The hand-over frees the bytes before passing the script on; the peak
  // is while both are alive, which this reproduces.
  bytes = quirelle::bridge::Bytes();
  return script.value().size();
}

// In kB, from /proc/self/status; 0 when the field is missing.
long StatusField(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s once|repeat|peak FILE [N]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string path = argv[2];

  if (mode == "once") {
    return HandOverWork(path) == 0 ? 1 : 0;
  }
  if (mode == "repeat") {
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    for (int i = 0; i < runs; ++i) {
      const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
      const auto start = std::chrono::steady_clock::now();
      const std::size_t length = HandOverWork(path);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("run %d: %.3f s, %.1f MB/s (script %zu chars)\n", i + 1, took.count(),
                  mb / took.count(), length);
    }
    return 0;
  }
  if (mode == "peak") {
    const long before_kb = StatusField("VmHWM");
    const double book = static_cast<double>(std::filesystem::file_size(path));
    const std::size_t length = HandOverWork(path);
    const long peak_kb = StatusField("VmHWM");
    std::printf("book %.1f MB, script %.1f MB, peak resident %.1f MB (%.1f MB before), "
                "%.2fx the book\n",
                book / 1e6, static_cast<double>(length) / 1e6, peak_kb * 1024.0 / 1e6,
                before_kb * 1024.0 / 1e6, peak_kb * 1024.0 / book);
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
