// SPDX-License-Identifier: MIT
// Any book bytes and any path bytes through the delivery script writer. The
// first input byte gives the path length, the path follows, the rest is the
// book. The script must be printable ASCII, parse as the expected message,
// give back the bytes and the lossily decoded path, and be exactly as long
// as announced.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "bridge/protocol.h"
#include "tests/unit/support/reference.h"

namespace bridge = quirelle::bridge;
namespace ref = quirelle::testref;

#define CHECK(condition) \
  do {                   \
    if (!(condition)) {  \
      std::abort();      \
    }                    \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t path_length = std::min<std::size_t>(data[0], size - 1);
  const std::string path(reinterpret_cast<const char*>(data + 1), path_length);
  const std::span<const std::uint8_t> bytes(data + 1 + path_length, size - 1 - path_length);

  auto built = bridge::BuildDeliveryScript(bytes, path);
  CHECK(built.ok());
  const std::string& script = built.value();
  CHECK(script.size() == bridge::DeliveryScriptLength(bytes.size(), path));
  for (char c : script) CHECK(c >= 0x20 && c <= 0x7F);

  constexpr std::string_view kCall = "window.postMessage(";
  CHECK(script.compare(0, kCall.size(), kCall) == 0);
  CHECK(script.compare(script.size() - 2, 2, ");") == 0);
  const std::string message = script.substr(kCall.size(), script.size() - kCall.size() - 2);
  CHECK(message == bridge::BookMessage(bytes, path));

  const auto parsed = nlohmann::ordered_json::parse(message, nullptr, false);
  CHECK(!parsed.is_discarded() && parsed.is_object() && parsed.size() == 3);
  auto member = parsed.begin();
  CHECK(member.key() == "type" && *member == "epub_path");
  ++member;
  CHECK(member.key() == "file" && member->is_string());
  ++member;
  CHECK(member.key() == "path" && member->is_string());
  // No whitespace anywhere: the serialised form is fixed byte for byte.
  CHECK(message.rfind("{\"type\":\"epub_path\",\"file\":\"", 0) == 0);

  const auto decoded = ref::DecodeBase64Lines(parsed["file"].get<std::string>());
  CHECK(decoded && decoded->size() == bytes.size() &&
        std::equal(bytes.begin(), bytes.end(), decoded->begin()));

  std::string slashed = path;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  CHECK(parsed["path"].get<std::string>() == ref::ToUtf8(ref::DecodeUtf8Lossy(slashed)));

  // The exact text, against the reference writer: line breaks, padding,
  // escape forms and hex case are all fixed.
  CHECK(bridge::EscapedBase64Length(bytes.size()) == ref::EscapedBase64(bytes).size());
  CHECK(script == ref::DeliveryScript(bytes, path));
  return 0;
}
