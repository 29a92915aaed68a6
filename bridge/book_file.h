// SPDX-License-Identifier: MIT
// Reading a book file whole, with the checks and plain-word errors the user
// sees when it fails. POSIX only; no GLib. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bridge/expected.h"

namespace quirelle::bridge {

// A file's bytes, left uninitialised until read so a large book is touched
// once, not twice.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::size_t capacity);
  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  void set_size(std::size_t size) { size_ = size; }
  std::size_t capacity() const { return capacity_; }
  void Grow(std::size_t capacity);
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// True when `path` names an existing regular file: not empty, its folder
// exists, and it is a file or a symbolic link that ends at a file (not a
// folder, a device, a FIFO, or a broken link). Relative paths resolve against
// the current folder at the time of the call.
bool NamesExistingFile(const std::string& path);

// Reads the whole file at `path`. Refuses before reading anything a file whose
// delivery script would exceed the engine's string limit. The file is opened
// read-only and closed before this returns. Errors are short Japanese phrases
// for the user, such as "ファイルが見つかりません".
Expected<Bytes> ReadBookFile(const std::string& path);

}  // namespace quirelle::bridge
