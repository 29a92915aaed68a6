// SPDX-License-Identifier: MIT
#include "bridge/book_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "tests/unit/support/random_bytes.h"
#include "tests/unit/support/temp_folder.h"

namespace quirelle::bridge {
namespace {

using testref::TempFolder;
using testref::RandomBytes;

// One folder with every kind of entry the checks must tell apart.
class BookFolder : public ::testing::Test {
 protected:
  // Builds the entries the checks must tell apart: a file with a zip-like header, an empty file, a
  // name with non-ASCII bytes and a backslash, a folder, absolute and relative links to the file,
  // a link to the folder, a dangling link, a link to itself, and a FIFO.
  void SetUp() override {
    dir_.Write("book.epub", "PK\x03\x04 not really a book");
    dir_.Write("empty.epub", "");
    dir_.Write("\xE6\x9C\xAC \\ name.epub", "x");
    dir_.Folder("folder");
    dir_.Link("link_to_file", dir_ / "book.epub");
    dir_.Link("relative_link_to_file", "book.epub");
    dir_.Link("link_to_folder", dir_ / "folder");
    dir_.Link("broken_link", dir_ / "missing");
    dir_.Link("link_loop", dir_ / "link_loop");
    // The FIFO is asserted rather than assumed, so the FIFO rows cannot quietly become checks of a
    // missing path.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }
  TempFolder dir_;
};

// A path counts only if it ends at a regular file once links are followed. An empty file passes.
// Folders, FIFOs, devices, missing paths, dangling and looping links do not. A trailing slash or a
// component after a file also fails. "folder/../book.epub" passes because "folder" exists.
TEST_F(BookFolder, NamesExistingFileTellsFilesFromEverythingElse) {
  const std::pair<std::string, bool> cases[] = {
      {dir_ / "book.epub", true},
      {dir_ / "empty.epub", true},
      {dir_ / "\xE6\x9C\xAC \\ name.epub", true},
      {dir_ / "link_to_file", true},
      {dir_ / "relative_link_to_file", true},
      {dir_ / "folder/../book.epub", true},
      {dir_ / "folder", false},
      {dir_ / "folder/", false},
      {dir_ / "link_to_folder", false},
      {dir_ / "broken_link", false},
      {dir_ / "link_loop", false},
      {dir_ / "fifo", false},
      {dir_ / "missing.epub", false},
      {dir_ / "no_such_folder/book.epub", false},
      {dir_ / "book.epub/", false},
      {dir_ / "book.epub/inside", false},
      {"/dev/null", false},
      {"", false},
      {"/", false},
  };
  for (const auto& [path, expected] : cases) {
    // Streaming the path names the failing row, which the loop alone would not.
    EXPECT_EQ(NamesExistingFile(path), expected) << path;
  }
}

// Results go into locals and the folder is restored before any EXPECT runs, so no check can leave
// the process in the temporary folder.
TEST_F(BookFolder, NamesExistingFileResolvesRelativePathsAgainstCurrentFolder) {
  char previous[4096];
  // getcwd returns null rather than truncating when the folder name does not fit in 4096 bytes,
  // and the ASSERT stops the test then.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const bool plain = NamesExistingFile("book.epub");
  const bool dotted = NamesExistingFile("./folder/../book.epub");
  const bool folder = NamesExistingFile("folder");
  const bool missing = NamesExistingFile("missing.epub");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(plain);
  EXPECT_TRUE(dotted);
  EXPECT_FALSE(folder);
  EXPECT_FALSE(missing);
}

// Sizes sit on each side of 4096 and of larger powers of two: 4095, 4096 and 4097; 65537; 3 MiB +
// 1; 16 MiB, 16 MiB + 1 and 17 MiB + 12345.
TEST(ReadBookFile, ReadsWholeFilesOfManySizes) {
  TempFolder dir;
  // The last three are read in two halves on two threads.
  for (std::size_t n : {0u, 1u, 2u, 4095u, 4096u, 4097u, 65537u, (3u << 20) + 1u, 16u << 20,
                        (16u << 20) + 1u, (17u << 20) + 12345u}) {
    const auto bytes = RandomBytes(n, static_cast<std::uint32_t>(n));
    const auto path = dir.Write("b" + std::to_string(n), bytes);
    auto read = ReadBookFile(path);
    // This is an ASSERT because the next lines call value(), which is only meaningful after a
    // successful read.
    ASSERT_TRUE(read.ok()) << n << ": " << read.error();
    const auto span = read.value().span();
    EXPECT_EQ(span.size(), n);
    // With four iterators, std::equal also fails when the lengths differ, so a short read fails
    // here too.
    EXPECT_TRUE(std::equal(span.begin(), span.end(), bytes.begin(), bytes.end())) << n;
  }
}

// The reader must read until end of file rather than trust the size stat reports.
TEST(ReadBookFile, ReadsFilesWhoseSizeIsNotKnownInAdvance) {
  // procfs reports size 0 for files that have content.
  auto read = ReadBookFile("/proc/self/status");
  ASSERT_TRUE(read.ok()) << read.error();
  const auto span = read.value().span();
  const std::string text(span.begin(), span.end());
  // Finding a named status field shows that text was read even though the reported size was zero.
  EXPECT_NE(text.find("VmHWM"), std::string::npos);
  // A final newline shows the read reached the end instead of stopping at a buffer boundary.
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(BookFolder, ReadsThroughLinksAndOddNames) {
  for (const char* name : {"link_to_file", "relative_link_to_file"}) {
    auto read = ReadBookFile(dir_ / name);
    ASSERT_TRUE(read.ok()) << name;
    // The expected size comes from the same literal SetUp wrote, so the two stay in step if that
    // content changes.
    EXPECT_EQ(read.value().size(), std::string("PK\x03\x04 not really a book").size());
  }
  auto odd = ReadBookFile(dir_ / "\xE6\x9C\xAC \\ name.epub");
  ASSERT_TRUE(odd.ok());
  // SetUp wrote the single byte "x" under this name.
  EXPECT_EQ(odd.value().size(), 1u);
}

// Each refusal must carry two parts: a user-facing message ending in the fixed suffix, and a
// non-empty technical detail.
TEST_F(BookFolder, FailsWithAMessageForWhatIsNotAReadableFile) {
  for (const std::string& path : {dir_ / "missing.epub", dir_ / "no_such_folder/book.epub",
                                  dir_ / "folder", dir_ / "link_to_folder",
                                  dir_ / "broken_link", dir_ / "link_loop",
                                  dir_ / "book.epub/inside", std::string("/dev/null"),
                                  std::string()}) {
    auto read = ReadBookFile(path);
    EXPECT_FALSE(read.ok()) << path;
    // error() and failure() are read only when the read failed. EXPECT_FALSE lets the loop go on
    // to the remaining paths.
    if (!read.ok()) {
      // Japanese that says what to do, and the technical reason apart.
      EXPECT_TRUE(read.error().ends_with("ください。")) << path << ": " << read.error();
      EXPECT_FALSE(read.failure().detail.empty()) << path;
    }
  }
}

// Each row gives one fragment for the message and one for the detail. The errno-based rows show
// that the detail names the system error, and both a missing parent and a file used as a folder
// get the same message. /dev/null opens fine but fails the file-type check, so its detail names
// the kind of file instead.
TEST_F(BookFolder, FailureNamesTheCauseAndItsErrno) {
  const struct {
    std::string path;
    const char* message;  // in the Japanese text
    const char* detail;   // in the detail line
  } cases[] = {
      {dir_ / "missing.epub", "見つかりません", "ENOENT（ファイルまたはフォルダーがありません）"},
      {dir_ / "no_such_folder/book.epub", "フォルダーが見つかりません", "ENOENT"},
      {dir_ / "folder", "フォルダーです", "EISDIR"},
      {dir_ / "link_loop", "循環", "ELOOP"},
      {dir_ / "book.epub/inside", "フォルダーが見つかりません", "ENOTDIR"},
      {"/dev/null", "通常のファイルではありません", "種類: 文字装置"},
  };
  for (const auto& c : cases) {
    auto read = ReadBookFile(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_NE(read.error().find(c.message), std::string::npos) << c.path << ": " << read.error();
    EXPECT_NE(read.failure().detail.find(c.detail), std::string::npos) << c.path << ": " << read.failure().detail;
  }
}

TEST_F(BookFolder, FifoFailsInsteadOfWaitingForAWriter) {
  const std::string fifo = dir_ / "fifo";
  // Opening a FIFO for reading blocks until a writer appears. The read therefore runs on another
  // thread, so a hang shows up as a timeout instead of hanging the test.
  auto reading = std::async(std::launch::async, [&] { return ReadBookFile(fifo).ok(); });
  // A generous bound that only matters if the read blocks; then a writer is
  // connected so the stuck thread can finish and the test reports it.
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A non-blocking write open succeeds while a reader is waiting. Closing it gives the reader
    // end of file, which frees the stuck thread.
    const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
    // Waiting first ensures the failure is reported only after the worker has returned.
    reading.wait();
    FAIL() << "ReadBookFile blocked on a FIFO";
  }
  EXPECT_FALSE(reading.get());
}

TEST_F(BookFolder, FailsWithoutReadPermission) {
  const std::string locked = dir_.Write("locked.epub", "secret");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // root reads regardless of mode bits, so the case only exists otherwise.
  const int probe = open(locked.c_str(), O_RDONLY);
  if (probe >= 0) {
    close(probe);
    GTEST_SKIP() << "this user can read a mode-000 file";
  }
  auto read = ReadBookFile(locked);
  EXPECT_FALSE(read.ok());
}

TEST_F(BookFolder, FailsWhenTheFolderCannotBeSearched) {
  const std::string inner = dir_.Folder("closed");
  const std::string book = dir_.Write("closed/book.epub", "x");
  ASSERT_EQ(chmod(inner.c_str(), 0), 0);
  struct stat st {};
  // Without search permission on the folder, stat of a file inside it fails. If it succeeds, this
  // user ignores the permission.
  if (stat(book.c_str(), &st) == 0) {
    // Search permission is restored both here and after the check, so the tree can be walked and
    // removed after the test.
    chmod(inner.c_str(), 0700);
    GTEST_SKIP() << "this user can search a mode-000 folder";
  }
  EXPECT_FALSE(ReadBookFile(book).ok());
  chmod(inner.c_str(), 0700);
}

}  // namespace
}  // namespace quirelle::bridge
