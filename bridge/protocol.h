// SPDX-License-Identifier: MIT
// The texts exchanged between the host and the reader page. Every function
// here is pure: no I/O, no GLib, no browser. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bridge/expected.h"

namespace quirelle::bridge {

// Under the reserved ".invalid" top-level domain (RFC 6761 section 6.4), so
// no name service can ever answer for it and nothing leaves the machine.
inline constexpr std::string_view kReaderHostName = "quirelle.invalid";
inline constexpr std::string_view kCleanupScript = "window.ReaderApp.cleanup;";
inline constexpr std::string_view kPageReadyString = "loaded";
inline constexpr std::string_view kBookMessageType = "epub_path";

// "http://" + host + "/index.html".
std::string StartAddress();

// The engine keeps script text in 32-bit-indexed strings.
inline constexpr std::size_t kMaxScriptLength = 0x7fffffff;

// Length of the Base64 text of `byte_count` bytes as it stands inside the
// JSON string: RFC 4648 section 4 alphabet and padding, with a line break
// after every 19 complete 3-byte groups (76 characters), written as the
// four characters \r\n. A final partial group is never followed by a break.
std::size_t EscapedBase64Length(std::size_t byte_count);

// Length of the whole delivery script for a book of `byte_count` bytes whose
// path is `path` (before backslashes are turned into slashes).
std::size_t DeliveryScriptLength(std::size_t byte_count, std::string_view path);

// Writes the Base64 text of `bytes` with escaped line breaks into `out`,
// which must hold EscapedBase64Length(bytes.size()) characters. Returns the
// end of what was written.
char* WriteEscapedBase64(std::span<const std::uint8_t> bytes, char* out);

// The path with every backslash replaced by "/", as a JSON string body:
// short escapes for " \ \b \t \n \f \r, \uXXXX (uppercase hex) for every
// other UTF-16 code unit below U+0020 or above U+007F, the rest as is.
//
// A Linux path is bytes. They are decoded as UTF-8 the way the WHATWG
// Encoding Standard's decoder does (each maximal invalid subpart becomes one
// U+FFFD), which is also what the page's TextDecoder would show; a path that
// is not UTF-8 therefore never fails the hand-over and never yields invalid
// JSON.
std::string EscapedPath(std::string_view path);

// The serialized book message: {"type":"epub_path","file":"...","path":"..."}
// with no whitespace. For tests and tools; the hand-over uses
// BuildDeliveryScript, which writes the same text without a copy.
std::string BookMessage(std::span<const std::uint8_t> bytes, std::string_view path);

// "window.postMessage(" + BookMessage(bytes, path) + ");", built in one pass
// into one buffer sized up front. Fails without allocating when the script
// would exceed kMaxScriptLength characters.
Expected<std::string> BuildDeliveryScript(std::span<const std::uint8_t> bytes,
                                          std::string_view path);

// What a page message (the JSON text of the posted value) says.
enum class PageMessageKind {
  kPageReady,    // the JSON string "loaded", however it is escaped
  kOtherString,  // any other JSON string
  kNotAString,   // any other JSON value, or text that is not JSON
};
PageMessageKind ClassifyPageMessage(std::string_view web_message_as_json);

}  // namespace quirelle::bridge
