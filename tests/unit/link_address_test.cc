// SPDX-License-Identifier: MIT
#include "bridge/link_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quirelle::bridge {
namespace {

// Verdicts are compared as names, so a mismatch prints readable text; "?" covers a value outside
// the three enumerators.
const char* VerdictName(LinkVerdict v) {
  switch (v) {
    case LinkVerdict::kAsk:
      return "ask";
    case LinkVerdict::kTooLong:
      return "too long";
    case LinkVerdict::kUnusable:
      return "unusable";
  }
  return "?";
}

std::string Padding(std::size_t n) { return std::string(n, 'x'); }

// The deceptive shape: a trusted name, then a long user-info part that
// pushes the real host out of sight.
std::string Deceptive(std::size_t padding) {
  // The encoded "%2F" is not a path slash, so the authority runs to the '@'. Everything before it
  // is user info, and the host is evil.example, as the cases below expect.
  return "http://www.trusted-bank.example:443%2F" + Padding(padding) + "@evil.example/steal";
}

// `destination` is scheme, host and port only; `user_info` is the shown text before the host's
// '@'.
struct WebCase {
  std::string address;
  LinkVerdict verdict;
  std::string destination;  // "" when there is none
  std::string user_info;
};

TEST(JudgeLink, WebAddressesGoWhereTheirHostSays) {
  // One character over `kMaxHostLength` makes the link unusable, while exactly `kMaxHostLength` is
  // still asked about.
  const std::string long_host = "https://" + std::string(kMaxHostLength + 1, 'a') + "/";
  const std::string max_host = "https://" + std::string(kMaxHostLength, 'a') + "/";
  const std::string at_limit = "https://example.com/" + Padding(kMaxLinkLength - 20);
  const WebCase cases[] = {
      {"https://example.com/a?b=c#d", LinkVerdict::kAsk, "https://example.com", ""},
      {"http://example.com", LinkVerdict::kAsk, "http://example.com", ""},
      {"HTTPS://Example.com/", LinkVerdict::kAsk, "https://Example.com", ""},
      {"https://example.com:8443/x", LinkVerdict::kAsk, "https://example.com:8443", ""},
      {"https://[2001:db8::1]:8443/x", LinkVerdict::kAsk, "https://[2001:db8::1]:8443", ""},
      {"https://[2001:db8::1]/", LinkVerdict::kAsk, "https://[2001:db8::1]", ""},
      {Deceptive(50), LinkVerdict::kAsk, "http://evil.example", "www.trusted-bank.example:443%2F" + Padding(50)},
      {Deceptive(6000), LinkVerdict::kTooLong, "http://evil.example",
       "www.trusted-bank.example:443%2F" + Padding(6000)},
      {"https://a@b@evil.example/", LinkVerdict::kAsk, "https://evil.example", "a@b"},
      // The engine reads a backslash as a slash: the "@" is in the path.
      {"https://evil.example\\@trusted.example/", LinkVerdict::kAsk, "https://evil.example", ""},
      {"https://evil.example/@trusted.example", LinkVerdict::kAsk, "https://evil.example", ""},
      {"https://evil.example?@trusted.example", LinkVerdict::kAsk, "https://evil.example", ""},
      {"https://evil.example#@trusted.example", LinkVerdict::kAsk, "https://evil.example", ""},
      // Shown in printable ASCII whatever the bytes.
      {"https://exa\xE2\x80\xAEmple.com/", LinkVerdict::kAsk, "https://exa%E2%80%AEmple.com", ""},
      {"https://us\ner@example.com/", LinkVerdict::kAsk, "https://example.com", "us%0Aer"},
      {max_host, LinkVerdict::kAsk, "https://" + std::string(kMaxHostLength, 'a'), ""},
      {at_limit, LinkVerdict::kAsk, "https://example.com", ""},
      {at_limit + "y", LinkVerdict::kTooLong, "https://example.com", ""},
      {long_host, LinkVerdict::kUnusable, "", ""},
      {"https:///path", LinkVerdict::kUnusable, "", ""},
      {"https://user@/path", LinkVerdict::kUnusable, "", ""},
      {"https://example.com:80x/", LinkVerdict::kUnusable, "", ""},
      {"https://[2001:db8::1/", LinkVerdict::kUnusable, "", ""},
      {"https:example.com", LinkVerdict::kUnusable, "", ""},
      {"javascript:alert(1)", LinkVerdict::kUnusable, "", ""},
      {"file:///etc/passwd", LinkVerdict::kUnusable, "", ""},
      {"ftp://example.com/", LinkVerdict::kUnusable, "", ""},
      {"tel:+81-3-0000-0000", LinkVerdict::kUnusable, "", ""},
      {"blob:quirelle://quirelle.invalid/x", LinkVerdict::kUnusable, "", ""},
      {"", LinkVerdict::kUnusable, "", ""},
      {"mailto", LinkVerdict::kUnusable, "", ""},
      {":http://example.com", LinkVerdict::kUnusable, "", ""},
  };
  for (const auto& c : cases) {
    // Traces are cut to 80 characters, because some addresses are thousands long.
    SCOPED_TRACE(c.address.substr(0, 80));
    const LinkQuestion q = JudgeLink(c.address);
    EXPECT_STREQ(VerdictName(q.verdict), VerdictName(c.verdict));
    EXPECT_EQ(q.destination, c.destination);
    EXPECT_EQ(q.user_info, c.user_info);
    // `length` is the input's size for every verdict, unusable ones included.
    EXPECT_EQ(q.length, c.address.size());
    // A web address opens as it is, and only when it is asked about.
    EXPECT_EQ(q.address, q.verdict == LinkVerdict::kAsk ? c.address : "");
    // Only mail links drop fields; web links never do.
    EXPECT_TRUE(q.dropped_fields.empty());
  }
}

struct MailCase {
  std::string address;
  LinkVerdict verdict;
  std::string opened;  // what the mail program gets
  std::string destination;
  std::vector<std::string> dropped;
};

TEST(JudgeLink, MailLinksPassOnlyRecipientsCopySubjectAndBody) {
  // A 2000-character body stays under the limit. `too_long` already exceeds it with the body
  // alone, and the expected result has no opened address and no dropped fields.
  const std::string padded_body = "mailto:a@x.example?body=" + Padding(2000);
  const std::string too_long = "mailto:a@x.example?body=" + Padding(kMaxLinkLength) + "&attach=/etc/passwd";
  // Kept fields are to, cc, subject and body. Field names are percent-decoded, matched
  // case-insensitively and written back decoded and lowercase; values keep their encoding. Each
  // dropped name is listed once, lowercase, in first-seen order. Empty fields vanish unlisted. An
  // encoded line break drops subject or cc but stays in the body, and in the recipient it makes
  // the link unusable. Text after '#' is cut unlisted. A non-ASCII name is listed in percent form.
  const MailCase cases[] = {
      {"mailto:a@example.com", LinkVerdict::kAsk, "mailto:a@example.com", "mailto:a@example.com", {}},
      {"MAILTO:a@example.com", LinkVerdict::kAsk, "mailto:a@example.com", "mailto:a@example.com", {}},
      {"mailto:a@example.com?subject=Hi&body=Text&attach=/etc/passwd", LinkVerdict::kAsk,
       "mailto:a@example.com?subject=Hi&body=Text", "mailto:a@example.com", {"attach"}},
      {padded_body + "&attach=/etc/passwd", LinkVerdict::kAsk, padded_body, "mailto:a@x.example", {"attach"}},
      {"mailto:a@example.com?Attach=x&ATTACHMENT=y&bcc=z&cc=c@example.com&in-reply-to=%3Cid%3E&X-Mailer=q",
       LinkVerdict::kAsk,
       "mailto:a@example.com?cc=c@example.com",
       "mailto:a@example.com",
       {"attach", "attachment", "bcc", "in-reply-to", "x-mailer"}},
      // Names are read decoded; the values stay as written.
      {"mailto:a@x.example?%61ttach=/etc/passwd&%53ubject=x%20y", LinkVerdict::kAsk,
       "mailto:a@x.example?subject=x%20y", "mailto:a@x.example", {"attach"}},
      {"mailto:a@x.example?body=a%26attach%3D%2Fetc%2Fpasswd", LinkVerdict::kAsk,
       "mailto:a@x.example?body=a%26attach%3D%2Fetc%2Fpasswd", "mailto:a@x.example", {}},
      {"mailto:a@x.example?attach&subject=s&&", LinkVerdict::kAsk, "mailto:a@x.example?subject=s",
       "mailto:a@x.example", {"attach"}},
      {"mailto:a@x.example?attach=1&attach=2", LinkVerdict::kAsk, "mailto:a@x.example", "mailto:a@x.example",
       {"attach"}},
      // A line break would write a header of its own; the body may have them.
      {"mailto:a@x.example?subject=x%0D%0ABcc:%20e@evil.example&body=line1%0D%0Aline2", LinkVerdict::kAsk,
       "mailto:a@x.example?body=line1%0D%0Aline2", "mailto:a@x.example", {"subject"}},
      {"mailto:a@x.example?cc=b@x.example%0Abcc:e@evil.example", LinkVerdict::kAsk, "mailto:a@x.example",
       "mailto:a@x.example", {"cc"}},
      {"mailto:a@x.example%0ABcc:e@evil.example", LinkVerdict::kUnusable, "", "", {}},
      {"mailto:a@x.example?subject=s#&attach=/etc/passwd", LinkVerdict::kAsk, "mailto:a@x.example?subject=s",
       "mailto:a@x.example", {}},
      {"mailto:?to=a@x.example&to=b@x.example", LinkVerdict::kAsk, "mailto:?to=a@x.example&to=b@x.example",
       "mailto:", {}},
      {"mailto:a@x.example?%E2%80%AE=1", LinkVerdict::kAsk, "mailto:a@x.example", "mailto:a@x.example",
       {"%E2%80%AE"}},
      {too_long, LinkVerdict::kTooLong, "", "mailto:a@x.example", {}},
  };
  for (const auto& c : cases) {
    // Traces are cut to 100 characters for the padded cases.
    SCOPED_TRACE(c.address.substr(0, 100));
    const LinkQuestion q = JudgeLink(c.address);
    EXPECT_STREQ(VerdictName(q.verdict), VerdictName(c.verdict));
    EXPECT_EQ(q.address, c.opened);
    EXPECT_EQ(q.destination, c.destination);
    EXPECT_EQ(q.dropped_fields, c.dropped);
    // Whatever the case, no attach field survives in the address handed to the mail program.
    EXPECT_EQ(q.address.find("?attach"), std::string::npos);
    EXPECT_EQ(q.address.find("&attach"), std::string::npos);
  }
}

// Bytes outside printable ASCII, and the space, become %XX with uppercase hex, while '%' itself
// passes through. An existing "%2F" is therefore shown unchanged; the NUL case is built with an
// explicit length of 5.
TEST(JudgeLink, WhatIsShownIsPrintableAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-text_~!", "plain-text_~!"},
      {"a b", "a%20b"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"\x7F\x1B[31m", "%7F%1B[31m"},
      {"\xE6\x9C\xAC", "%E6%9C%AC"},
      {"%2F stays", "%2F%20stays"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PrintableAscii(in), out);
}

}  // namespace
}  // namespace quirelle::bridge
