// SPDX-License-Identifier: MIT
// Reference codecs for checking the host's protocol texts. They are written
// to be obviously right rather than fast, and deliberately take a different
// route from the host's code (bit by bit, table-free, lookahead instead of a
// state machine), so that a shared mistake is unlikely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quirelle::testref {

inline char SextetChar(unsigned v) {
  if (v < 26) return static_cast<char>('A' + v);
  if (v < 52) return static_cast<char>('a' + (v - 26));
  if (v < 62) return static_cast<char>('0' + (v - 52));
  return v == 62 ? '+' : '/';
}

inline int SextetValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// RFC 4648 section 4, one bit at a time, no line breaks.
inline std::string Base64Bitwise(std::span<const std::uint8_t> bytes) {
  std::vector<bool> bits;
  for (std::uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
  }
  while (bits.size() % 6 != 0) bits.push_back(false);
  std::string out;
  for (std::size_t i = 0; i < bits.size(); i += 6) {
    unsigned v = 0;
    for (std::size_t j = 0; j < 6; ++j) v = (v << 1) | (bits[i + j] ? 1u : 0u);
    out.push_back(SextetChar(v));
  }
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

// The Base64 text as it must stand inside the JSON string: a break, written
// as the four characters \r\n, after every 76th character that belongs to a
// complete 3-byte group; characters of the final partial group never count.
inline std::string EscapedBase64(std::span<const std::uint8_t> bytes) {
  const std::string plain = Base64Bitwise(bytes);
  const std::size_t full_group_chars = bytes.size() / 3 * 4;
  std::string out;
  for (std::size_t k = 0; k < plain.size(); ++k) {
    out.push_back(plain[k]);
    if ((k + 1) % 76 == 0 && k + 1 <= full_group_chars) out += "\\r\\n";
  }
  return out;
}

// Decodes Base64 text with real CR LF line breaks (as JSON parsing yields
// them). Anything else outside the alphabet, or bad padding, fails.
inline std::optional<std::vector<std::uint8_t>> DecodeBase64Lines(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') return std::nullopt;
      ++i;
      continue;
    }
    plain.push_back(text[i]);
  }
  if (plain.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < plain.size(); i += 4) {
    const bool last = i + 4 == plain.size();
    int pad = 0;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = plain[i + j];
      if (c == '=') {
        if (!last || j < 2) return std::nullopt;
        ++pad;
        v <<= 6;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      const int s = SextetValue(c);
      if (s < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(s);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    // Canonical encodings only: the bits under the padding must be zero.
    if (pad == 2 && (v & 0xFFFF)) return std::nullopt;
    if (pad == 1 && (v & 0xFF)) return std::nullopt;
  }
  return out;
}

// UTF-8 to code points, one U+FFFD per maximal invalid subpart (WHATWG
// Encoding, Unicode 15 section 3.9 "U+FFFD substitution of maximal
// subparts"). Built on the table of well-formed byte sequences rather than a
// decoder state machine: at each position, find how many of the following
// bytes continue a well-formed sequence.
inline std::u32string DecodeUtf8Lossy(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t b0 = byte(i);
    std::size_t length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 == 0xE0) {
      length = 3, lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
      length = 3;
    } else if (b0 == 0xED) {
      length = 3, hi = 0x9F;
    } else if (b0 == 0xF0) {
      length = 4, lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
      length = 4;
    } else if (b0 == 0xF4) {
      length = 4, hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t good = 1;  // bytes of a well-formed prefix seen so far
    while (good < length && i + good < text.size()) {
      const std::uint8_t b = byte(i + good);
      const std::uint8_t min = good == 1 ? lo : 0x80;
      const std::uint8_t max = good == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      ++good;
    }
    if (good < length) {
      out.push_back(0xFFFD);
      i += good;
      continue;
    }
    char32_t cp = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

inline std::string ToUtf8(std::u32string_view code_points) {
  std::string out;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The escaped form the page expects for a path: backslashes become "/",
// then the lossy UTF-8 decode, then JSON escaping by UTF-16 code unit with
// uppercase hex.
inline std::string EscapedPath(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::vector<std::uint16_t> units;
  for (char32_t c : DecodeUtf8Lossy(slashed)) {
    if (c >= 0x10000) {
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) / 0x400)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) % 0x400)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c));
    }
  }
  std::string out;
  for (std::uint16_t u : units) {
    const char* shorthand = nullptr;
    switch (u) {
      case 0x22: shorthand = "\\\""; break;
      case 0x5C: shorthand = "\\\\"; break;
      case 0x08: shorthand = "\\b"; break;
      case 0x09: shorthand = "\\t"; break;
      case 0x0A: shorthand = "\\n"; break;
      case 0x0C: shorthand = "\\f"; break;
      case 0x0D: shorthand = "\\r"; break;
      default: break;
    }
    if (shorthand) {
      out += shorthand;
    } else if (u >= 0x20 && u <= 0x7F) {
      out.push_back(static_cast<char>(u));
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back("0123456789ABCDEF"[(u >> shift) & 0xF]);
    }
  }
  return out;
}

inline std::string DeliveryScript(std::span<const std::uint8_t> bytes, std::string_view path) {
  return "window.postMessage({\"type\":\"epub_path\",\"file\":\"" + EscapedBase64(bytes) +
         "\",\"path\":\"" + EscapedPath(path) + "\"});";
}

}  // namespace quirelle::testref
