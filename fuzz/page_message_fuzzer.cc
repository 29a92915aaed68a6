// SPDX-License-Identifier: MIT
// Any bytes as the JSON text of a page message. The ready signal must be
// recognised exactly when the text is the JSON string "loaded", however it
// is escaped, and never crash on anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/protocol.h"

namespace {

using quirelle::bridge::ClassifyPageMessage;
using quirelle::bridge::PageMessageKind;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 8259 by hand, only as far as needed: whether the whole text is one
// string that reads "loaded". Anything that cannot be "loaded" (non-ASCII,
// any character outside a-z) ends the check early with false.
bool IsLoadedString(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // RFC 8259 §8.1 allows ignoring it
  while (!text.empty() && IsJsonSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsJsonSpace(text.back())) text.remove_suffix(1);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      // Short escapes never stand for a letter, so only \uXXXX can.
      if (i + 5 >= text.size() || text[i + 1] != 'u') return false;
      int v = 0;
      for (int k = 2; k < 6; ++k) {
        const int h = Hex(text[i + static_cast<std::size_t>(k)]);
        if (h < 0) return false;
        v = v * 16 + h;
      }
      if (v < 'a' || v > 'z') return false;
      c = static_cast<char>(v);
      i += 5;
    } else if (c < 'a' || c > 'z') {
      return false;
    }
    value.push_back(c);
  }
  return value == "loaded";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PageMessageKind kind = ClassifyPageMessage(text);

  // nlohmann stops at a raw NUL as if the text ended there, so it cannot
  // judge such texts: JSON text never holds one, so they are not strings.
  if (std::memchr(data, 0, size) != nullptr) {
    if (kind != PageMessageKind::kNotAString) std::abort();
    return 0;
  }
  const auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  const bool parsed_string = !parsed.is_discarded() && parsed.is_string();
  const bool parsed_loaded = parsed_string && parsed.get_ref<const std::string&>() == "loaded";
  if ((kind == PageMessageKind::kPageReady) != parsed_loaded) std::abort();
  if ((kind == PageMessageKind::kOtherString) != (parsed_string && !parsed_loaded)) std::abort();
  if ((kind == PageMessageKind::kPageReady) != IsLoadedString(text)) std::abort();
  return 0;
}
