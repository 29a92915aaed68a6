// SPDX-License-Identifier: MIT
#include "bridge/book_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "bridge/memory.h"
#include "bridge/protocol.h"

namespace quirelle::bridge {
namespace {

constexpr char kNoFolder[] = "フォルダーが見つかりません。名前と場所を確かめて、もう一度開いてください。";

std::string ParentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What the system said, in the reader's language.
const char* ErrnoWords(int error) {
  switch (error) {
    case ENOENT: return "ファイルまたはフォルダーがありません";
    case ENOTDIR: return "途中の名前がフォルダーではありません";
    case EACCES: return "アクセスが許可されていません";
    case EPERM: return "操作が許可されていません";
    case EISDIR: return "フォルダーです";
    case ENAMETOOLONG: return "名前が長すぎます";
    case ELOOP: return "シンボリックリンクをたどりきれません";
    case ENOMEM: return "メモリーが足りません";
    case EIO: return "入出力エラー";
    case EFBIG: return "ファイルが大きすぎます";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case ENXIO:
    case ENODEV: return "装置がありません";
    default: return nullptr;
  }
}

// The errno's name, a stable word to search for and to quote in a report,
// with what it means in Japanese (the C library's own wording where there
// is no translation here).
std::string ErrnoDetail(int error) {
  const char* name = strerrorname_np(error);
  const char* words = ErrnoWords(error);
  return (name ? std::string(name) : "errno " + std::to_string(error)) + "（" +
         (words ? words : std::strerror(error)) + "）";
}

const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "パイプ";
  if (S_ISCHR(mode)) return "文字装置";
  if (S_ISBLK(mode)) return "ブロック装置";
  if (S_ISSOCK(mode)) return "ソケット";
  return "不明";
}

Error FailureFor(int error) {
  const char* message = nullptr;
  switch (error) {
    case ENOENT: message = "ファイルが見つかりません。名前と場所を確かめて、もう一度開いてください。"; break;
    case ENOTDIR: message = kNoFolder; break;
    case EACCES:
    case EPERM: message = "読み取りの権限がありません。ファイルの権限を確かめるか、読める場所にコピーしてから開いてください。"; break;
    case EISDIR: message = "ファイルではなくフォルダーです。フォルダーの中の EPUB ファイルを選んでください。"; break;
    case ENAMETOOLONG: message = "パスが長すぎます。短い名前のフォルダーに移してから開いてください。"; break;
    case ELOOP: message = "シンボリックリンクが循環しています。リンク先のファイルを直接開いてください。"; break;
    case ENOMEM: message = kNoMemory; break;
    case EIO: message = "読み取り中にエラーが起きました。ディスクや接続を確かめて、もう一度開いてください。"; break;
    default: message = "ファイルを読み取れませんでした。ファイルを確かめて、もう一度開いてください。"; break;
  }
  return Error{message, ErrnoDetail(error)};
}

// The largest file whose script stays within the engine's limit, leaving
// room for the fixed parts of the script and a long path.
// Every 57 bytes become 76 Base64 characters and an escaped line break of 4.
constexpr std::size_t kMaxBookBytes = (kMaxScriptLength - 64 * 1024) / 80 * 57;

constexpr std::size_t kMinParallelRead = 16 << 20;

// Reads [offset, offset + size) with pread; returns the bytes read before
// end of file, or -errno.
ssize_t ReadRange(int fd, std::uint8_t* out, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Reads the first `size` bytes of the file, the second half on another
// thread. Returns how many bytes from the start arrived, or -errno.
ssize_t ReadInTwoHalves(int fd, std::uint8_t* out, std::size_t size) {
  const std::size_t half = size / 2;
  ssize_t second = 0;
  std::thread helper;
  try {
    helper = std::thread([&] { second = ReadRange(fd, out + half, size - half, static_cast<off_t>(half)); });
  } catch (const std::system_error&) {
    return ReadRange(fd, out, size, 0);
  }
  const ssize_t first = ReadRange(fd, out, half, 0);
  helper.join();
  if (first < 0) return first;
  if (second < 0) return second;
  // A first half that came short means the file shrank: what follows it
  // is not contiguous.
  if (static_cast<std::size_t>(first) < half) return first;
  return first + second;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Bytes::Bytes(std::size_t capacity)
    : data_(new (std::nothrow) std::uint8_t[capacity ? capacity : 1]), capacity_(capacity) {
  if (!data_) {
    capacity_ = 0;
    return;
  }
  AdviseHugePages(data_.get(), capacity_);
}

void Bytes::Grow(std::size_t capacity) {
  Bytes bigger(capacity);
  if (bigger.capacity() < capacity) return;
  if (size_) std::memcpy(bigger.data(), data_.get(), size_);
  bigger.set_size(size_);
  *this = std::move(bigger);
}

bool NamesExistingFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(ParentFolder(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Expected<Bytes> ReadBookFile(const std::string& path) {
  if (path.empty()) return Error{"開くファイルの名前がありません。ファイルを選んでから開いてください。", "パスが空です"};
  struct stat st {};
  if (stat(ParentFolder(path).c_str(), &st) != 0) {
    return errno == ENOENT ? Error{kNoFolder, ErrnoDetail(ENOENT)} : FailureFor(errno);
  }
  if (!S_ISDIR(st.st_mode)) return Error{kNoFolder, ErrnoDetail(ENOTDIR)};

  // O_NONBLOCK so that a FIFO swapped in after any check cannot hang the
  // task in open(); regular files ignore the flag.
  Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return FailureFor(errno);
  if (fstat(file.fd, &st) != 0) return FailureFor(errno);
  if (S_ISDIR(st.st_mode)) return FailureFor(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return Error{"通常のファイルではありません（パイプや装置など）。EPUB ファイルを選んでください。",
                 std::string("通常のファイルではありません（種類: ") + FileKind(st.st_mode) + "）"};
  }
  const int flags = fcntl(file.fd, F_GETFL);
  if (flags >= 0) fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

  const auto too_large = [] {
    return Error{"ファイルが大きすぎます（上限はおよそ " + std::to_string(kMaxBookBytes >> 20) +
                     " MB です）。分冊された版など、小さいファイルがあればそちらを開いてください。",
                 std::to_string(kMaxBookBytes) + " バイトを超えています"};
  };
  const auto expected = static_cast<std::size_t>(st.st_size);
  if (expected > kMaxBookBytes) return too_large();

  // One byte more than the size, so that a file that grows while it is read
  // is noticed without a second allocation in the common case.
  Bytes bytes(expected + 1);
  if (bytes.capacity() < expected + 1) return FailureFor(ENOMEM);
  if (expected >= kMinParallelRead) {
    // The kernel's copy out of the page cache is a good part of a big
    // book's hand-over; two threads share it.
    const ssize_t n = ReadInTwoHalves(file.fd, bytes.data(), expected);
    if (n < 0) return FailureFor(static_cast<int>(-n));
    bytes.set_size(static_cast<std::size_t>(n));
    // Whatever comes after is read as usual, so growth is still seen.
    if (lseek(file.fd, n, SEEK_SET) < 0) return FailureFor(errno);
  }
  for (;;) {
    if (bytes.size() == bytes.capacity()) {
      if (bytes.capacity() > kMaxBookBytes) return too_large();
      bytes.Grow(bytes.capacity() * 2);
      if (bytes.size() == bytes.capacity()) return FailureFor(ENOMEM);
    }
    const ssize_t n = read(file.fd, bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailureFor(errno);
    }
    if (n == 0) break;
    bytes.set_size(bytes.size() + static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxBookBytes) return too_large();
  // A file rewritten or cut while it was read gives bytes that are neither
  // the old book nor the new one: better to say so than to show a corrupt
  // book.
  struct stat after {};
  // (Files such as those of /proc report a size of 0 and have content.)
  const bool changed = fstat(file.fd, &after) != 0 || after.st_size != st.st_size ||
                       after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
                       after.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
                       (st.st_size != 0 && bytes.size() != static_cast<std::size_t>(st.st_size));
  if (changed) {
    return Error{"読み込み中にファイルが変更されました。保存やダウンロードが終わってから、もう一度開いてください。",
                 "読み込みの間に大きさか更新時刻が変わりました"};
  }
  return bytes;
}

}  // namespace quirelle::bridge
