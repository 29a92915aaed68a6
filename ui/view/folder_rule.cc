// SPDX-License-Identifier: MIT
#include "ui/view/folder_rule.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

namespace quirelle::ui {
namespace {

// A decoded segment longer than this is refused before any file system call is made.
constexpr std::size_t kMaxSegment = 255;  // NAME_MAX on Linux file systems

std::optional<std::string> RealPath(const std::string& path) {
  // With a null buffer, realpath allocates its result, which must go back through free; it follows
  // symbolic links, removes "." and "..", and fails when the path does not exist.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 section 2.1. A malformed escape is refused, not passed through.
std::optional<std::string> PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // An escape needs two characters after the '%': in "a%4" the size is 3 and i is 1, so 1 + 2 >=
    // 3 and the input is refused.
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" decodes to '/' here; the caller refuses any segment that then holds one.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

ResolvedRequest ResolveMappedRequest(const std::string& folder, std::string_view raw_path) {
  ResolvedRequest refused{403, {}, {}};
  // The length is checked before decoding, so a very long path costs no work.
  if (raw_path.empty() || raw_path.front() != '/' || raw_path.size() > PATH_MAX) return refused;

  std::string relative;
  std::string_view rest = raw_path.substr(1);
  // Each segment is decoded exactly once, so "%252e%252e" becomes the literal name "%2e%2e", never
  // "..". A doubled or trailing slash gives an empty segment, and a path of just "/" is refused
  // the same way.
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view raw_segment = rest.substr(0, slash);
    const auto segment = PercentDecode(raw_segment);
    if (!segment || segment->empty() || *segment == "." || *segment == ".." ||
        segment->size() > kMaxSegment ||
        segment->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return refused;
    }
    if (!relative.empty()) relative.push_back('/');
    relative += *segment;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  // The folder is resolved too, so that both sides of the prefix test below are in the same real
  // form.
  const auto root = RealPath(folder);
  if (!root) return {404, {}, {}};
  const auto real = RealPath(*root + "/" + relative);
  if (!real) return {404, {}, {}};
  // A symbolic link inside the folder may point anywhere; only where it ends
  // counts.
  const std::string prefix = *root == "/" ? "/" : *root + "/";
  if (real->compare(0, prefix.size(), prefix) != 0) return refused;
  struct stat st {};
  if (stat(real->c_str(), &st) != 0) return {404, {}, {}};
  // Directories, devices and other non-regular files are refused with 403, not 404.
  if (!S_ISREG(st.st_mode)) return refused;
  // The real path is returned, so the file opened later is the one that was checked.
  return {200, *real, MimeTypeForPath(*real)};
}

std::string MimeTypeForPath(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"xhtml", "application/xhtml+xml"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"epub", "application/epub+zip"},
      {"xml", "application/xml"},
  }};
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name: "a.d/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Extensions are compared in lower case, so "PAGE.HTML" gives "html"; a trailing dot leaves an
  // empty extension and falls through to octet-stream.
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace quirelle::ui
