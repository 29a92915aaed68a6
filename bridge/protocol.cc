// SPDX-License-Identifier: MIT
#include "bridge/protocol.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/memory.h"

namespace quirelle::bridge {
namespace {

constexpr std::string_view kScriptHead = "window.postMessage({\"type\":\"epub_path\",\"file\":\"";
constexpr std::string_view kScriptMiddle = "\",\"path\":\"";
constexpr std::string_view kScriptTail = "\"});";
constexpr std::string_view kEscapedLineBreak = "\\r\\n";

constexpr std::size_t kGroupsPerLine = 19;  // 76 characters
constexpr std::size_t kBytesPerLine = kGroupsPerLine * 3;

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit half of a group: one table load
// per two characters is what makes the encoder outrun a byte-at-a-time one.
struct PairTable {
  std::array<char, 4096 * 2> chars{};
  constexpr PairTable() {
    for (std::size_t i = 0; i < 4096; ++i) {
      chars[2 * i] = kAlphabet[i >> 6];
      chars[2 * i + 1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

inline char* EncodeGroup(const std::uint8_t* in, char* out) {
  const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
  std::memcpy(out, &kPairs.chars[2 * (v >> 12)], 2);
  std::memcpy(out + 2, &kPairs.chars[2 * (v & 0xfff)], 2);
  return out + 4;
}

// WHATWG Encoding Standard, "UTF-8 decoder", with replacement error mode.
std::u16string DecodeUtf8Lossy(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  auto emit = [&out](std::uint32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  };
  std::uint32_t cp = 0;
  int needed = 0, seen = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        emit(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        emit(0xFFFD);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte is not consumed: it may start the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit(0xFFFD);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      emit(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) emit(0xFFFD);
  return out;
}

// Whole lines encode independently, so a big book is cut into runs of whole
// lines, each encoded on its own thread straight into its place.
char* WriteEscapedBase64InParallel(std::span<const std::uint8_t> bytes, char* out) {
  constexpr std::size_t kMinParallel = 8 << 20;
  constexpr std::size_t kLineChars = 4 * kGroupsPerLine + kEscapedLineBreak.size();
  const unsigned workers = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t lines = bytes.size() / kBytesPerLine;
  if (bytes.size() < kMinParallel || workers < 2) return WriteEscapedBase64(bytes, out);

  const std::size_t lines_each = lines / workers;
  std::vector<std::thread> threads;
  std::size_t done_lines = lines_each;  // the first run is this thread's
  for (unsigned w = 1; w < workers; ++w) {
    const std::size_t first = done_lines;
    const bool last = w + 1 == workers;
    const std::size_t begin = first * kBytesPerLine;
    const std::size_t size = last ? bytes.size() - begin : lines_each * kBytesPerLine;
    char* const at = out + first * kLineChars;
    try {
      threads.emplace_back([=] { WriteEscapedBase64(bytes.subspan(begin, size), at); });
    } catch (const std::system_error&) {
      WriteEscapedBase64(bytes.subspan(begin, size), at);  // no thread to be had
    }
    done_lines += lines_each;
  }
  WriteEscapedBase64(bytes.first(lines_each * kBytesPerLine), out);
  for (auto& thread : threads) thread.join();
  return out + EscapedBase64Length(bytes.size());
}

}  // namespace

std::string StartAddress() {
  std::string address = "http://";
  address += kReaderHostName;
  address += "/index.html";
  return address;
}

std::size_t EscapedBase64Length(std::size_t byte_count) {
  const std::size_t groups = byte_count / 3;
  const std::size_t chars = 4 * groups + (byte_count % 3 ? 4 : 0);
  return chars + kEscapedLineBreak.size() * (groups / kGroupsPerLine);
}

std::string EscapedPath(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(slashed.size() + 16);
  for (char16_t u : DecodeUtf8Lossy(slashed)) {
    switch (u) {
      case u'"': out += "\\\""; break;
      case u'\\': out += "\\\\"; break;
      case u'\b': out += "\\b"; break;
      case u'\t': out += "\\t"; break;
      case u'\n': out += "\\n"; break;
      case u'\f': out += "\\f"; break;
      case u'\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u > 0x7F) {
          const char escape[6] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF],
                                  kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
          out.append(escape, 6);
        } else {
          out.push_back(static_cast<char>(u));
        }
    }
  }
  return out;
}

std::size_t DeliveryScriptLength(std::size_t byte_count, std::string_view path) {
  return kScriptHead.size() + EscapedBase64Length(byte_count) + kScriptMiddle.size() +
         EscapedPath(path).size() + kScriptTail.size();
}

char* WriteEscapedBase64(std::span<const std::uint8_t> bytes, char* out) {
  const std::uint8_t* in = bytes.data();
  std::size_t left = bytes.size();
  while (left >= kBytesPerLine) {
    for (std::size_t g = 0; g < kGroupsPerLine; ++g, in += 3) out = EncodeGroup(in, out);
    std::memcpy(out, kEscapedLineBreak.data(), kEscapedLineBreak.size());
    out += kEscapedLineBreak.size();
    left -= kBytesPerLine;
  }
  // The last line has fewer than 19 full groups, so no break follows it.
  for (; left >= 3; left -= 3, in += 3) out = EncodeGroup(in, out);
  if (left == 1) {
    *out++ = kAlphabet[in[0] >> 2];
    *out++ = kAlphabet[(in[0] & 0x3) << 4];
    *out++ = '=';
    *out++ = '=';
  } else if (left == 2) {
    *out++ = kAlphabet[in[0] >> 2];
    *out++ = kAlphabet[((in[0] & 0x3) << 4) | (in[1] >> 4)];
    *out++ = kAlphabet[(in[1] & 0xF) << 2];
    *out++ = '=';
  }
  return out;
}

std::string BookMessage(std::span<const std::uint8_t> bytes, std::string_view path) {
  auto script = BuildDeliveryScript(bytes, path);
  if (!script) return {};
  std::string& s = script.value();
  constexpr std::size_t kPrefix = std::string_view("window.postMessage(").size();
  return s.substr(kPrefix, s.size() - kPrefix - 2);
}

namespace {

Error TooLargeToHandOver(std::size_t size) {
  return Error{"本が大きすぎて読書画面に渡せません。分冊された版など、小さいファイルがあればそちらを開いてください。",
               std::to_string(size) + " bytes: the delivery script would pass the engine's limit"};
}

}  // namespace

Expected<std::string> BuildDeliveryScript(std::span<const std::uint8_t> bytes,
                                          std::string_view path) {
  // Checked before multiplying so that sizes near SIZE_MAX cannot wrap.
  if (bytes.size() / 3 > kMaxScriptLength / 4) {
    return TooLargeToHandOver(bytes.size());
  }
  const std::string escaped_path = EscapedPath(path);
  const std::size_t length = kScriptHead.size() + EscapedBase64Length(bytes.size()) +
                             kScriptMiddle.size() + escaped_path.size() + kScriptTail.size();
  if (length > kMaxScriptLength) {
    return TooLargeToHandOver(bytes.size());
  }
  // Reserved first so that the huge-page advice comes before the first
  // touch. (resize_and_overwrite would also skip the zero fill, but GCC 12's
  // libstdc++ offers it only in C++23; the fill costs little once the pages
  // are huge.)
  std::string script;
  script.reserve(length);
  AdviseHugePages(script.data(), length);
  script.resize(length);
  char* out = script.data();
  out = std::copy(kScriptHead.begin(), kScriptHead.end(), out);
  out = WriteEscapedBase64InParallel(bytes, out);
  out = std::copy(kScriptMiddle.begin(), kScriptMiddle.end(), out);
  out = std::copy(escaped_path.begin(), escaped_path.end(), out);
  out = std::copy(kScriptTail.begin(), kScriptTail.end(), out);
  if (static_cast<std::size_t>(out - script.data()) != length) {
    return Error{"内部の問題で本を渡せませんでした。もう一度開いてください。", "delivery script length mismatch"};
  }
  return script;
}

PageMessageKind ClassifyPageMessage(std::string_view web_message_as_json) {
  // nlohmann stops at a raw NUL as if the text ended there; JSON text never
  // holds one, so such a message is not JSON at all.
  if (web_message_as_json.find('\0') != std::string_view::npos) return PageMessageKind::kNotAString;
  const auto value = nlohmann::json::parse(web_message_as_json.begin(), web_message_as_json.end(),
                                           nullptr, /*allow_exceptions=*/false);
  if (!value.is_string()) return PageMessageKind::kNotAString;  // includes "discarded"
  return value.get_ref<const std::string&>() == kPageReadyString ? PageMessageKind::kPageReady
                                                                 : PageMessageKind::kOtherString;
}

}  // namespace quirelle::bridge
