// SPDX-License-Identifier: MIT
// What the user is asked about before a link out of a book leaves the
// program. A book's link text may say anything, and so may most of its
// address: a long user-info part before "@" can look like a trusted name, a
// padded query can push the real host out of sight, and a mail link can ask
// the mail program to attach local files. The question is built from the
// address as the parts that matter: where it really goes (scheme and host),
// and the rest. Pure: no I/O, no GLib. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quirelle::bridge {

// Longer addresses are not opened: no reader needs one to follow a link from
// a book, and their length is how the rest of an address hides the host.
inline constexpr std::size_t kMaxLinkLength = 4096;
// The longest name DNS can carry as text (RFC 1035 section 2.3.4).
inline constexpr std::size_t kMaxHostLength = 253;

enum class LinkVerdict {
  kAsk,       // ask the user; `address` opens if they agree
  kTooLong,   // longer than kMaxLinkLength: refused
  kUnusable,  // not a web or mail address, or no host a network can reach
};

struct LinkQuestion {
  LinkVerdict verdict = LinkVerdict::kUnusable;
  // What opens if the user agrees: the address itself, or for mailto: the
  // address reduced to the fields a mail program may take from a page.
  std::string address;
  // "https://host:port" or "mailto:recipients": the part shown first and
  // large. Printable ASCII only (anything else is percent-encoded).
  std::string destination;
  // Web addresses: what stands before "@" in the authority. It names no
  // place the address goes to, and is shown as a warning. Printable ASCII.
  std::string user_info;
  // mailto: the names of the fields not passed on (attach, bcc, ...),
  // decoded and lower-cased, printable ASCII, each once, in order.
  std::vector<std::string> dropped_fields;
  // Length of the address as given, in bytes.
  std::size_t length = 0;
};

// Judges `address` (as the engine hands it over: an absolute URL). Only
// http, https and mailto (RFC 6068) are asked about. A mailto: passes on the
// recipients and the to, cc, subject and body fields; every other field
// (attach, bcc, in-reply-to, any header) and a fragment are dropped.
LinkQuestion JudgeLink(std::string_view address);

// `text` with every byte outside printable ASCII percent-encoded, so that
// what is shown cannot hide behind control, direction or look-alike
// characters.
std::string PrintableAscii(std::string_view text);

}  // namespace quirelle::bridge
