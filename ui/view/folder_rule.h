// SPDX-License-Identifier: MIT
// Turning a request path of the mapped host into a file of the mapped
// folder. Pure POSIX, so the refusal rules are tested without an engine.
#pragma once

#include <string>
#include <string_view>

namespace quirelle::ui {

struct ResolvedRequest {
  int status = 404;       // 200, 403 or 404
  std::string file_path;  // the real path of the file when status is 200
  std::string mime_type;
};

// `raw_path` is the URI's path as sent, still percent-encoded. Every segment
// is decoded once; a segment that decodes to "..", or holds "/" or NUL, an
// empty segment, a folder, and any path whose real location (symbolic links
// followed) lies outside `folder` are refused. Missing files give 404.
ResolvedRequest ResolveMappedRequest(const std::string& folder, std::string_view raw_path);

// The MIME type the engine needs to run or show a file, by extension.
std::string MimeTypeForPath(std::string_view path);

}  // namespace quirelle::ui
