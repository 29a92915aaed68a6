// SPDX-License-Identifier: MIT
// A scratch folder removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quirelle::testref {

// Non-copyable scratch folder: the constructor creates a fresh folder under the system temp
// directory and throws if it cannot, and the destructor deletes it with everything in it, ignoring
// any errors.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quirelle-test-XXXXXX").string();
    // mkdtemp replaces the trailing six X characters in place, so the string's buffer must be
    // writable; on success the same string holds the path of the folder it created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // Owner permissions are added back before removal, so a test that made the folder unreadable
    // or unwritable still leaves remove_all able to delete its contents.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // Copies are forbidden because each copy's destructor would delete the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Joins with a plain "/" and no normalisation; a name with subfolders works only if those
  // folders already exist.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Creates or truncates the file in binary mode so the bytes land unchanged, and returns its full
  // path.
  std::string Write(std::string_view name, std::string_view contents) const {
    const std::string file = *this / name;
    std::ofstream(file, std::ios::binary).write(contents.data(),
                                                static_cast<std::streamsize>(contents.size()));
    return file;
  }
  std::string Write(std::string_view name, const std::vector<std::uint8_t>& contents) const {
    return Write(name, std::string_view(reinterpret_cast<const char*>(contents.data()),
                                        contents.size()));
  }
  std::string Folder(std::string_view name) const {
    const std::string folder = *this / name;
    std::filesystem::create_directories(folder);
    return folder;
  }
  // The target is stored as given; by filesystem rules a relative target resolves against the
  // link's own folder, and create_symlink throws if the link cannot be made.
  std::string Link(std::string_view name, const std::string& target) const {
    const std::string link = *this / name;
    std::filesystem::create_symlink(target, link);
    return link;
  }

 private:
  std::string path_;
};

}  // namespace quirelle::testref
