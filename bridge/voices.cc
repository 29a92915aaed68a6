// SPDX-License-Identifier: MIT
#include "bridge/voices.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "bridge/split.h"

namespace quirelle::bridge {
namespace {

// Value of one hex digit in either case, or -1 for any other character, which FormDecode takes as
// a broken escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded, as URLSearchParams writes it: "+" is
// a space. nullopt for a broken escape.
std::optional<std::string> FormDecode(std::string_view s) {
  // Decoding never makes the text longer: "%41" is three bytes in and one out, so the input size
  // is enough room.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // A '%' needs two more bytes: with "%4" (size 2, i 0) i + 2 is 2, not below the size, so the
      // field is refused rather than read past its end.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Any byte value may come out here, NUL and invalid UTF-8 included; checking them is left to
      // OneLine.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Length of the UTF-8 sequence at `i`, or 0 when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  // Reads byte k of `s` unsigned, so the range tests below work on values 0x00-0xFF.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 fall through to the failure branch: they could only start an overlong
  // two-byte form. 0xF5 and above are refused the same way.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, not read past the end.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte gives six bits: C3 A9 is (0x03 << 6) | 0x29 = U+00E9, length 2.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // A sequence that decodes but could have been shorter, or names a surrogate or a value past
  // U+10FFFF, counts as invalid.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// Valid UTF-8 with C0, DEL and C1 controls as spaces; nullopt otherwise.
std::optional<std::string> OneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8Length(s, i);
    if (n == 0) return std::nullopt;
    const auto c = static_cast<unsigned char>(s[i]);
    // C1 controls U+0080-U+009F are encoded as C2 80 to C2 9F, so a two-byte sequence led by C2
    // with a second byte below A0 is one of them.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if ((n == 1 && (c < 0x20 || c == 0x7F)) || c1) {
      // A control becomes one space whatever its width, so the result is never longer than the
      // input.
      out += ' ';
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Compares in time that does not depend on where the strings differ.
bool SameKey(std::string_view a, std::string_view b) {
  // Unequal lengths return at once; only the byte comparison below takes the same time for any
  // position of a difference.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // OR-ing the XOR of every byte pair leaves diff zero only when all pairs match, and the loop
  // never stops early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Strips spaces and tabs at both ends, and a trailing carriage return as well, so lines split from
// CRLF text compare like LF ones.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The last path component without its last extension: "/x/y/voice.htsvoice" gives "voice". A dot
// at position 0 is kept, so ".hts" stays ".hts".
std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Little-endian: bytes 10 00 00 00 give 16. The caller must ensure four bytes exist at `at`.
std::uint32_t ReadLe32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
  return v;
}

void WriteLe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// The code point of the valid UTF-8 sequence of `n` bytes at `i`.
std::uint32_t CodePoint(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (n == 1) return b(0);
  // The lead byte keeps 7 - n payload bits: masks 0x1F, 0x0F and 0x07 for n = 2, 3 and 4.
  std::uint32_t cp = b(0) & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3F);
  return cp;
}

bool IsAsciiAlnum(std::uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Punctuation, symbols and spaces, in the blocks books use them from.
bool IsMark(std::uint32_t c) {
  // Every ASCII character except letters and digits counts, space and controls included.
  if (c < 0x80) return !IsAsciiAlnum(c);
  return (c >= 0xA0 && c <= 0xBF) ||                      // Latin-1 punctuation
         (c >= 0x2000 && c <= 0x2BFF) ||                  // punctuation, arrows, shapes, dingbats
         (c >= 0x3000 && c <= 0x303F) ||                  // CJK punctuation
         c == 0x30FB || c == 0x30FC ||                    // ・ ー
         (c >= 0xFE30 && c <= 0xFE4F) ||                  // vertical forms
         (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
         (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) ||  // full-width punctuation
         (c >= 0x1F000 && c <= 0x1FAFF);                   // emoji and pictographs
}

}  // namespace

// These three expose the helpers above to other services without changing them.
std::optional<std::string> DecodeFormField(std::string_view raw) { return FormDecode(raw); }
std::optional<std::string> OneLineText(std::string_view text) { return OneLine(text); }
bool SameServiceKey(std::string_view a, std::string_view b) { return SameKey(a, b); }

bool IsVoicePath(std::string_view raw_path) {
  // Matches the prefix with anything after it, or the prefix without its trailing slash,
  // "/.voices", by itself.
  return raw_path.substr(0, kVoicePathPrefix.size()) == kVoicePathPrefix ||
         raw_path == kVoicePathPrefix.substr(0, kVoicePathPrefix.size() - 1);
}

VoiceRequest ParseVoiceRequest(std::string_view raw_path, std::string_view raw_query, std::string_view key) {
  VoiceRequest request;
  // A key of any other length is refused, so only a full-length key can ever match.
  if (!IsVoicePath(raw_path) || key.size() != kVoiceKeyLength) return request;
  // min keeps substr in range for the bare "/.voices", which then has no slash and answers 404.
  const std::string_view rest = raw_path.substr(std::min(raw_path.size(), kVoicePathPrefix.size()));
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !SameKey(rest.substr(0, slash), key)) return request;
  const std::string_view endpoint = rest.substr(slash + 1);
  // The list takes no fields, so its query is never read or limited.
  if (endpoint == "voices") {
    request.endpoint = VoiceEndpoint::kList;
    request.status = 200;
    return request;
  }
  if (endpoint == "speak") {
    request.endpoint = VoiceEndpoint::kSpeak;
  } else if (endpoint == "reading") {
    request.endpoint = VoiceEndpoint::kReading;
  } else {
    return request;
  }
  // Checked before decoding so an oversized query costs no work; 413 rather than 400.
  if (raw_query.size() > kMaxQueryBytes) {
    request.status = 413;
    return request;
  }
  std::optional<std::string> voice, text;
  for (std::string_view field : Split(raw_query, '&')) {
    if (field.empty()) continue;
    const std::size_t eq = field.find('=');
    const auto name = FormDecode(field.substr(0, eq));
    // A field with no '=' has an empty value; fields with other names are decoded, which must
    // succeed, and then ignored.
    const auto value = FormDecode(eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1));
    if (!name || !value) {
      request.status = 400;
      return request;
    }
    // A field given twice is a request nobody of ours makes.
    if ((*name == "voice" && voice) || (*name == "text" && text)) {
      request.status = 400;
      return request;
    }
    if (*name == "voice") voice = *value;
    if (*name == "text") text = *value;
  }
  // The voice must be present and non-empty; an empty text is still accepted.
  if (!voice || voice->empty() || !text) {
    request.status = 400;
    return request;
  }
  // Measured on the decoded text, before control characters are replaced; replacing never
  // lengthens it.
  if (text->size() > kMaxSpokenBytes) {
    request.status = 413;
    return request;
  }
  auto line = OneLine(*text);
  auto voice_line = OneLine(*voice);
  // The voice id must already be valid single-line UTF-8, since any change by OneLine makes it
  // differ from the original.
  if (!line || !voice_line || *voice_line != *voice) {
    request.status = 400;
    return request;
  }
  request.voice = std::move(*voice);
  // Folding runs after control characters have become spaces, so a run of line breaks folds like a
  // run of spaces.
  request.text = FoldRepeatedMarks(*line);
  request.status = 200;
  return request;
}

SpeechCost SpeechCostOf(std::string_view utf8) {
  SpeechCost cost;
  for (std::size_t i = 0; i < utf8.size();) {
    // An invalid byte is counted as a one-byte character, so every byte is counted and the loop
    // always advances.
    const std::size_t n = std::max<std::size_t>(1, Utf8Length(utf8, i));
    const auto c = static_cast<unsigned char>(utf8[i]);
    cost.widened_bytes += n == 1 ? 3 : n;
    // Example: "ab あ" costs 3 + 3 + 3 + 3 = 12 widened bytes and 4 + 4 + 1 + 1 = 10 units.
    cost.units += IsAsciiAlnum(c) && n == 1 ? 4 : 1;
    i += n;
  }
  return cost;
}

std::string FoldRepeatedMarks(std::string_view utf8) {
  constexpr int kMostInARow = 3;
  std::string out;
  out.reserve(utf8.size());
  // 0xFFFFFFFF is no code point, so the first character always starts a run of 1.
  std::uint32_t last = 0xFFFFFFFF;
  int run = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = std::max<std::size_t>(1, Utf8Length(utf8, i));
    const std::uint32_t cp = CodePoint(utf8, i, n);
    // Runs are counted for every character, but only marks are cut: "!!!!!" becomes "!!!", while
    // "aaaaa" stays whole.
    run = cp == last ? run + 1 : 1;
    last = cp;
    if (run <= kMostInARow || !IsMark(cp)) out.append(utf8.substr(i, n));
    i += n;
  }
  return out;
}

bool FitsSynthesizer(const Voice& voice, std::string_view text) {
  if (voice.synthesizer != Synthesizer::kOpenJTalk) return text.size() <= kMaxSpokenBytes;
  const SpeechCost cost = SpeechCostOf(text);
  return cost.widened_bytes <= kMaxWidenedBytes && cost.units <= kMaxSpeechUnits;
}

RunLimits SynthesisLimits(std::string_view text) {
  const SpeechCost cost = SpeechCostOf(text);
  RunLimits limits;
  // A unit is 2-8 ms of work on an idle machine; a busy one may be several
  // times slower, and starting the sandbox and loading a voice costs a
  // fixed part.
  limits.wall_ms = static_cast<unsigned>(std::min<std::size_t>(2000 + 30 * cost.units, 10000));
  // Example: 100 units give 2000 + 3000 = 5000 ms and 6 CPU seconds; from 267 units on the wall
  // time is capped at 10000 ms and CPU at 11 s.
  limits.cpu_seconds = limits.wall_ms / 1000 + 1;
  // Open JTalk maps its 100 MB dictionary; both use a few tens of MB more.
  limits.address_space = 1ull << 30;
  return limits;
}

std::vector<std::string> SynthesizerFiles(const SynthesizerPaths& paths, const Voice& voice) {
  // Open JTalk's sandbox gets its dictionary folder and this voice's .htsvoice file.
  if (voice.synthesizer == Synthesizer::kOpenJTalk) return {paths.open_jtalk_dictionary, voice.model};
  // eSpeak NG's data sit with the machine's libraries (/usr/lib/<arch>/espeak-ng-data).
  return {};
}

std::string VoiceKeyFromBytes(const unsigned char (&random)[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : random) {
    // High nibble first: byte 0xA5 becomes "a5", so 16 bytes make the 32 digits kVoiceKeyLength
    // asks for.
    key += kHex[b >> 4];
    key += kHex[b & 0x0F];
  }
  return key;
}

std::vector<Voice> ParseEspeakVoices(std::string_view listing) {
  std::vector<Voice> voices;
  std::set<std::string> seen;
  bool header = true;
  for (std::string_view line : Split(listing, '\n')) {
    if (header) {
      header = false;
      // Only the first line can be a header, and only when it contains "Language"; otherwise it is
      // parsed as a voice.
      if (line.find("Language") != std::string_view::npos) continue;
    }
    // Pty Language Age/Gender VoiceName File [Other Languages]: the name
    // has no spaces in eSpeak NG's own list, the file never has.
    std::vector<std::string_view> cols;
    // Empty pieces are dropped, so runs of spaces between columns count as one separator.
    for (std::string_view col : Split(Trim(line), ' ')) {
      if (!col.empty()) cols.push_back(col);
    }
    if (cols.size() < 5) continue;
    const std::string lang(cols[1]);
    const std::string name(cols[3]);
    const std::string file(cols[4]);
    // A file name containing ".." is refused, since it goes to the synthesizer through -v.
    if (lang.empty() || file.empty() || file.find("..") != std::string::npos) continue;
    // MBROLA voices need databases Debian installs apart; Japanese reads
    // kanji as "Chinese letter" (see the header).
    if (file.rfind("mb/", 0) == 0 || lang == "ja" || lang.rfind("ja-", 0) == 0) continue;
    std::string id = "espeak-" + file;
    // "gmw/en-GB-x-rp" gives the id "espeak-gmw-en-GB-x-rp"; when two files map to one id, the
    // first listed is kept.
    std::replace(id.begin(), id.end(), '/', '-');
    if (!seen.insert(id).second) continue;
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    voices.push_back({id, lang, shown + " (eSpeak NG)", Synthesizer::kEspeak, file, {}});
  }
  return voices;
}

std::vector<Voice> VoicesFor(const SynthesizerPaths& paths, const std::vector<Voice>& espeak_voices) {
  std::vector<Voice> voices;
  // Open JTalk voices are offered only when both the program and its dictionary were found; the
  // eSpeak NG list is appended afterwards, so Open JTalk voices come first.
  if (!paths.open_jtalk.empty() && !paths.open_jtalk_dictionary.empty()) {
    for (const std::string& file : paths.htsvoices) {
      const std::string name = BaseName(file);
      if (name.empty()) continue;
      voices.push_back({"jtalk-" + name, "ja", name + " (Open JTalk)", Synthesizer::kOpenJTalk, file, {}});
    }
  }
  if (!paths.espeak.empty()) voices.insert(voices.end(), espeak_voices.begin(), espeak_voices.end());
  return voices;
}

std::string VoiceListJson(const std::vector<Voice>& voices) {
  nlohmann::json list = nlohmann::json::array();
  for (const Voice& v : voices) {
    nlohmann::json entry = {{"id", v.id}, {"lang", v.lang}, {"name", v.name}};
    if (!v.unavailable.empty()) entry["unavailable"] = v.unavailable;
    list.push_back(std::move(entry));
  }
  // Replacing keeps a broken name from failing the whole list.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns the first voice with that id, pointing into `voices`: it is valid only while that vector
// is left unchanged.
const Voice* FindVoice(const std::vector<Voice>& voices, std::string_view id) {
  for (const Voice& v : voices) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

std::vector<std::string> SynthesizerArgv(const SynthesizerPaths& paths, const Voice& voice, bool trace) {
  if (voice.synthesizer == Synthesizer::kOpenJTalk) {
    std::vector<std::string> argv = {paths.open_jtalk, "-x", paths.open_jtalk_dictionary, "-m", voice.model};
    if (trace) {
      argv.insert(argv.end(), {"-ot", "/dev/stdout"});
    } else {
      argv.insert(argv.end(), {"-ow", "/dev/stdout"});
    }
    return argv;
  }
  // -b 1: the input is UTF-8; --stdin: the text is read whole, not word by
  // word as typed; no -m, so markup in the text is read as text.
  return {paths.espeak, "-b", "1", "-v", voice.model, "--stdout", "--stdin"};
}

bool FixWavSizes(std::string& wav) {
  // Needs the 12-byte RIFF header with "RIFF" at 0 and "WAVE" at 8; a file of 4 GiB or more cannot
  // have its sizes written in 32 bits.
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return false;
  if (wav.size() > 0xFFFFFFFFu) return false;
  bool format = false;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::uint32_t size = ReadLe32(wav, at + 4);
    if (wav.compare(at, 4, "fmt ") == 0) {
      // The fmt chunk must declare and hold at least 16 bytes, and its format tag must be 1 (PCM).
      if (size < 16 || at + 8 + 16 > wav.size()) return false;
      const unsigned format_tag = static_cast<unsigned char>(wav[at + 8]) | (static_cast<unsigned char>(wav[at + 9]) << 8);
      if (format_tag != 1) return false;
      format = true;
    } else if (wav.compare(at, 4, "data") == 0) {
      // A data chunk is accepted only after a fmt chunk.
      if (!format) return false;
      const std::size_t available = wav.size() - (at + 8);
      // The data size is cut down to the bytes actually present, and the RIFF size becomes the
      // file size minus 8: a 1044-byte file with data at 36 gets data 1000 and RIFF 1036.
      if (size > available) WriteLe32(wav, at + 4, static_cast<std::uint32_t>(available));
      WriteLe32(wav, 4, static_cast<std::uint32_t>(wav.size() - 8));
      return true;
    }
    // Chunks with an odd size are followed by one pad byte; the walk ends with false if no data
    // chunk is found.
    at += 8 + size + (size & 1);
  }
  return false;
}

std::string KatakanaToHiragana(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    // U+30A1..U+30F6 is E3 82 A1..E3 83 B6; minus 0x60 gives U+3041..U+3096.
    auto b0 = static_cast<unsigned char>(out[i]);
    auto b1 = static_cast<unsigned char>(out[i + 1]);
    auto b2 = static_cast<unsigned char>(out[i + 2]);
    // Only three-byte sequences led by E3 (U+3000-U+3FFF) can be katakana; continuation bytes are
    // never E3, so scanning byte by byte cannot start mid-sequence.
    if (b0 != 0xE3) continue;
    const std::uint32_t cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80 || cp < 0x30A1 || cp > 0x30F6) continue;
    const std::uint32_t h = cp - 0x60;
    // The result stays in the E3 block, so only the last two bytes change: ア E3 82 A2 (U+30A2)
    // becomes あ E3 81 82 (U+3042).
    out[i + 1] = static_cast<char>(0x80 | ((h >> 6) & 0x3F));
    out[i + 2] = static_cast<char>(0x80 | (h & 0x3F));
    i += 2;
  }
  return out;
}

std::string ReadingFromTrace(std::string_view trace) {
  static constexpr std::string_view kStart = "[Text analysis result]";
  const std::size_t start = trace.find(kStart);
  // No marker, no reading: the result is empty.
  if (start == std::string_view::npos) return {};
  std::string reading;
  bool first = true;
  for (std::string_view line : Split(trace.substr(start + kStart.size()), '\n')) {
    if (first) {
      first = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The word list ends at a blank line or at the next bracketed section heading.
    if (line.empty() || line.front() == '[') break;
    // Twelve fields follow the surface form, the reading fifth from the
    // end; a comma in the word shows in the surface and base forms alike.
    const std::vector<std::string_view> fields = Split(line, ',');
    if (fields.size() < 13) continue;
    // Each comma in the word adds one field to the surface and one to the base form: 15 fields
    // give surface_end 2, the surface "f0,f1".
    const std::size_t surface_end = 1 + (fields.size() - 13) / 2;
    std::string surface;
    for (std::size_t k = 0; k < surface_end; ++k) {
      if (k) surface += ',';
      surface.append(fields[k]);
    }
    const std::string_view read = fields[fields.size() - 5];
    // A reading that is empty or "*" falls back to the word as written.
    reading += read.empty() || read == "*" ? surface : KatakanaToHiragana(read);
  }
  return reading;
}

}  // namespace quirelle::bridge
