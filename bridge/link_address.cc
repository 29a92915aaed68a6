// SPDX-License-Identifier: MIT
#include "bridge/link_address.h"

#include <algorithm>
#include <array>

namespace quirelle::bridge {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// RFC 3986 section 2.1; a "%" not followed by two hex digits stays as is.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The scheme (RFC 3986 section 3.1), lower-cased, or "" when there is none.
std::string SchemeOf(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(address[0])) return {};
  for (char c : address.substr(0, colon)) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return Lowered(address.substr(0, colon));
}

void JudgeWeb(std::string_view address, std::string_view scheme, LinkQuestion& q) {
  std::string_view rest = address.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return;
  rest.remove_prefix(2);
  // The authority ends at the path, query or fragment; the engine's parser
  // reads a backslash as a slash in web addresses, and so does this one.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  std::string_view host_port = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    q.user_info = PrintableAscii(authority.substr(0, at));
    host_port = authority.substr(at + 1);
  }
  std::string_view host = host_port;
  std::string_view port;
  if (!host_port.empty() && host_port[0] == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return;
    host = host_port.substr(0, close + 1);
    const std::string_view after = host_port.substr(close + 1);
    if (!after.empty() && after[0] != ':') return;
    port = after.empty() ? after : after.substr(1);
  } else if (const auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  if (!std::all_of(port.begin(), port.end(), IsDigit)) return;
  if (host.empty() || host.size() > kMaxHostLength) return;
  q.destination = std::string(scheme) + "://" + PrintableAscii(host);
  if (!port.empty()) q.destination += ":" + std::string(port);
  q.address = std::string(address);
  q.verdict = LinkVerdict::kAsk;
}

// RFC 6068: "mailto:" [ to ] [ "?" hfield *( "&" hfield ) ]. A page may
// fill in a message, never what the mail program does with local files or
// who else receives it unseen.
void JudgeMail(std::string_view address, LinkQuestion& q) {
  static constexpr std::array<std::string_view, 4> kPassed = {"to", "cc", "subject", "body"};
  // Fields whose decoded value becomes a header line: a line break there
  // would write headers of its own.
  static constexpr std::array<std::string_view, 3> kOneLine = {"to", "cc", "subject"};
  std::string_view rest = address.substr(std::string_view("mailto:").size());
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  const std::string_view to = rest.substr(0, question);
  if (HasControl(PercentDecoded(to))) return;
  std::string reduced = "mailto:" + std::string(to);
  char separator = '?';
  std::string_view fields = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  while (!fields.empty()) {
    const auto amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
    if (field.empty()) continue;
    const auto equals = field.find('=');
    const std::string name = Lowered(PercentDecoded(field.substr(0, equals)));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
    const bool passed = equals != std::string_view::npos &&
                        std::find(kPassed.begin(), kPassed.end(), name) != kPassed.end() &&
                        !(std::find(kOneLine.begin(), kOneLine.end(), name) != kOneLine.end() &&
                          HasControl(PercentDecoded(value)));
    if (passed) {
      reduced += separator;
      reduced += name;
      reduced += '=';
      reduced += value;
      separator = '&';
    } else if (const std::string shown = PrintableAscii(name);
               std::find(q.dropped_fields.begin(), q.dropped_fields.end(), shown) == q.dropped_fields.end()) {
      q.dropped_fields.push_back(shown);
    }
  }
  q.destination = "mailto:" + PrintableAscii(to);
  q.address = std::move(reduced);
  q.verdict = LinkVerdict::kAsk;
}

}  // namespace

std::string PrintableAscii(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

LinkQuestion JudgeLink(std::string_view address) {
  LinkQuestion q;
  q.length = address.size();
  const std::string scheme = SchemeOf(address);
  if (scheme == "http" || scheme == "https") {
    JudgeWeb(address, scheme, q);
  } else if (scheme == "mailto") {
    if (q.length <= kMaxLinkLength) {
      JudgeMail(address, q);
    } else {
      // Only the recipients, for the refusal, and no more of them than a
      // host could hold: the fields of an address this long are not read.
      std::string_view to = address.substr(std::string_view("mailto:").size());
      to = to.substr(0, to.find_first_of("?#"));
      q.destination = "mailto:" + PrintableAscii(to.substr(0, kMaxHostLength));
      if (to.size() > kMaxHostLength) q.destination += "...";
      q.verdict = LinkVerdict::kAsk;
    }
  }
  if (q.verdict == LinkVerdict::kUnusable) {
    LinkQuestion none;
    none.length = q.length;
    return none;
  }
  if (q.length > kMaxLinkLength) {
    // The destination stays, so that the refusal can say where it led.
    q.verdict = LinkVerdict::kTooLong;
    q.address.clear();
  }
  return q;
}

}  // namespace quirelle::bridge
