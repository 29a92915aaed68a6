// SPDX-License-Identifier: MIT
#include "bridge/protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bridge/book_file.h"
#include "tests/unit/support/random_bytes.h"
#include "tests/unit/support/allocation_tracker.h"
#include "tests/unit/support/reference.h"
#include "tests/unit/support/temp_folder.h"

namespace quirelle::bridge {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Every delivery script starts with this text, which opens the message and its "file" member.
constexpr std::string_view kHead = "window.postMessage({\"type\":\"epub_path\",\"file\":\"";

using testref::RandomBytes;

ByteVector FromText(std::string_view s) { return ByteVector(s.begin(), s.end()); }

// A failed build fails the test but returns an empty string, so callers keep running.
std::string Script(const ByteVector& bytes, std::string_view path) {
  auto built = BuildDeliveryScript(bytes, path);
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
  return built.ok() ? built.value() : std::string();
}

// The Base64 part of a script: between the head and the path member.
std::string FilePart(const std::string& script) {
  // Base64 and escaped line breaks contain no quote, so the first match is the real start of the
  // "path" member.
  const auto end = script.find("\",\"path\":\"");
  // "<malformed>" never equals valid Base64, so a bad script shows up as a mismatch.
  if (script.compare(0, kHead.size(), kHead) != 0 || end == std::string::npos) return "<malformed>";
  return script.substr(kHead.size(), end - kHead.size());
}

// ---------------------------------------------------------------------------
// Base64 with escaped line breaks

TEST(Base64, Rfc4648TestVectors) {
  // Short inputs, so no line break appears.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(FilePart(Script(FromText(in), "p")), out) << "input \"" << in << "\"";
  }
}

// The 64 alphabet characters decode to 48 bytes, under the 57-byte line, so encoding gives the
// alphabet back with no break.
TEST(Base64, WholeAlphabetInOrder) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto bytes = testref::DecodeBase64Lines(alphabet);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(FilePart(Script(*bytes, "p")), alphabet);
}

// Every length up to a little past two lines, several contents each,
// against the bit-by-bit reference; the lengths (and sizes) must agree
// exactly and the writer must not touch a byte past what it announced.
TEST(Base64, EveryLengthUpTo130MatchesReference) {
  for (std::size_t n = 0; n <= 130; ++n) {
    // All-zero and all-0xFF contents hit both ends of the alphabet; two random seeds cover the
    // rest.
    const ByteVector contents[] = {ByteVector(n, 0x00), ByteVector(n, 0xFF), RandomBytes(n, 1000 + n),
                              RandomBytes(n, 2000 + n)};
    for (const ByteVector& bytes : contents) {
      const std::string expected = testref::EscapedBase64(bytes);
      SCOPED_TRACE("length " + std::to_string(n));
      EXPECT_EQ(EscapedBase64Length(n), expected.size());

      // Sixteen '#' guard characters after the expected length reveal any write past it.
      std::string buffer(expected.size() + 16, '#');
      // The writer returns the position just past its last character.
      char* end = WriteEscapedBase64(bytes, buffer.data());
      EXPECT_EQ(static_cast<std::size_t>(end - buffer.data()), expected.size());
      EXPECT_EQ(buffer.substr(0, expected.size()), expected);
      EXPECT_EQ(buffer.substr(expected.size()), std::string(16, '#')) << "wrote past its length";

      const std::string script = Script(bytes, "/b.epub");
      EXPECT_EQ(script, testref::DeliveryScript(bytes, "/b.epub"));
      EXPECT_EQ(DeliveryScriptLength(n, "/b.epub"), script.size());

      // A break is the four characters \r\n as text. It ends the output only when n is a nonzero
      // multiple of 57, because 57 bytes make 19 groups of 76 characters (57 gives 76 + 4 = 80).
      const bool ends_with_break = expected.size() >= 4 &&
                                   expected.compare(expected.size() - 4, 4, "\\r\\n") == 0;
      EXPECT_EQ(ends_with_break, n != 0 && n % 57 == 0);
    }
  }
}

struct Boundary {
  std::size_t bytes;
  std::size_t chars;       // length of the escaped text
  const char* ending;      // how it ends
  std::size_t breaks;      // number of \r\n
};

class Base64Boundary : public ::testing::TestWithParam<Boundary> {};

TEST_P(Base64Boundary, LineBreaksOnlyAfterFullGroups) {
  const Boundary& c = GetParam();
  // The file is random, and the path is a single plain character.
  const std::string text = FilePart(Script(RandomBytes(c.bytes, 7), "p"));
  EXPECT_EQ(text.size(), c.chars);
  EXPECT_TRUE(text.size() >= std::strlen(c.ending) &&
              text.compare(text.size() - std::strlen(c.ending), std::string::npos, c.ending) == 0)
      << text;
  std::size_t breaks = 0;
  for (auto at = text.find("\\r\\n"); at != std::string::npos; at = text.find("\\r\\n", at + 1)) {
    // Subtracting four characters per earlier break gives the position in unbroken text, which
    // must be a multiple of 76.
    EXPECT_EQ((at - breaks * 4) % 76, 0u) << "break not after a 76-character line";
    // Break k (counting from 0) sits at 76 + 80k: 76, then 156, and so on.
    EXPECT_EQ(at - breaks * 80, 76u);
    ++breaks;
  }
  EXPECT_EQ(breaks, c.breaks);
  // No padding character inside, only at the end.
  const auto pad = text.find('=');
  // Padding may appear only in the last two characters.
  if (pad != std::string::npos) {
    EXPECT_GE(pad, text.size() - 2);
  }
}

// For example, 55 bytes make 18 groups plus 1 byte, so 19 groups fill 76 characters ending "==",
// with no break, since the last group is partial. 113 bytes make 37 groups plus 2 bytes: 152 + 4 =
// 156 characters ending "=". 115 bytes make 39 groups: 156 + 8 = 164.
INSTANTIATE_TEST_SUITE_P(
    Named, Base64Boundary,
    ::testing::Values(Boundary{0, 0, "", 0},             //
                      Boundary{3, 4, "", 0},             // one group, no padding
                      Boundary{55, 76, "==", 0},         // partial group completes the line
                      Boundary{56, 76, "=", 0},          // same, one byte more
                      Boundary{57, 80, "\\r\\n", 1},     // exactly one line
                      Boundary{58, 84, "==", 1},         // a line, a break, then a partial group
                      Boundary{113, 156, "=", 1},        // second line full only with padding
                      Boundary{114, 160, "\\r\\n", 2},   // two lines, each followed by a break
                      Boundary{115, 164, "==", 2}),
    [](const auto& info) { return "Bytes" + std::to_string(info.param.bytes); });

// ---------------------------------------------------------------------------
// The path member

struct PathCase {
  const char* name;
  std::string path;
  std::string escaped;
};

// gtest prints the parameter on failure through this, showing the raw path.
void PrintTo(const PathCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class PathEscaping : public ::testing::TestWithParam<PathCase> {};

// Each row is checked against the escaper, the reference and a script with an empty file, which
// must be just the head and the path member, with a matching computed length.
TEST_P(PathEscaping, MatchesExpectedText) {
  const PathCase& c = GetParam();
  EXPECT_EQ(EscapedPath(c.path), c.escaped);
  EXPECT_EQ(testref::EscapedPath(c.path), c.escaped) << "reference disagrees with the table";
  const std::string script = Script({}, c.path);
  const std::string tail = "\",\"path\":\"" + c.escaped + "\"});";
  EXPECT_EQ(script, std::string(kHead) + tail);
  EXPECT_EQ(DeliveryScriptLength(0, c.path), script.size());
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, PathEscaping,
    ::testing::Values(
        PathCase{"Empty", "", ""},
        PathCase{"PlainAscii", "/home/user/Books/a-b_c.epub", "/home/user/Books/a-b_c.epub"},
        PathCase{"BackslashesBecomeSlashes", "C:\\Books\\a.epub", "C:/Books/a.epub"},
        PathCase{"OnlyBackslashes", "\\\\", "//"},
        PathCase{"Quote", "/a\"b", "/a\\\"b"},
        PathCase{"ShortEscapes", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        PathCase{"Nul", "a\0b"s, "a\\u0000b"},
        PathCase{"ControlWithoutShortForm", "\x01\x0B\x1B", "\\u0001\\u000B\\u001B"},
        PathCase{"UnitSeparatorUppercase", "\x1F", "\\u001F"},
        PathCase{"SpaceAndTildeAsIs", " ~", " ~"},
        PathCase{"DeleteAsIs", "\x7F", "\x7F"},
        PathCase{"SlashNotEscaped", "/a/b/", "/a/b/"},
        PathCase{"FirstNonAscii", "\xC2\x80", "\\u0080"},
        PathCase{"LatinUppercaseHex", "/caf\xC3\xA9", "/caf\\u00E9"},
        PathCase{"Kanji", "/\xE6\x9C\xAC.epub", "/\\u672C.epub"},
        PathCase{"LastBmp", "\xEF\xBF\xBF", "\\uFFFF"},
        PathCase{"EmojiAsSurrogatePair", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        PathCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
        PathCase{"LoneInvalidByte", "a\xFF" "b", "a\\uFFFDb"},
        PathCase{"LoneContinuations", "\x80\x80", "\\uFFFD\\uFFFD"},
        PathCase{"OverlongTwoBytes", "\xC0\x80", "\\uFFFD\\uFFFD"},
        PathCase{"OverlongThreeBytes", "\xE0\x80\x80", "\\uFFFD\\uFFFD\\uFFFD"},
        PathCase{"TruncatedAtEndIsOneReplacement", "/\xE6\x9C", "/\\uFFFD"},
        PathCase{"TruncatedThenAscii", "\xE6\x9Cx", "\\uFFFDx"},
        PathCase{"TruncatedFourByteThenAscii", "\xF0\x9F\x98" "A", "\\uFFFDA"},
        PathCase{"TruncatedBeforeBackslash", "\xE6\x9C\\", "\\uFFFD/"},
        PathCase{"EncodedSurrogate", "\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},
        PathCase{"AboveLastCodePoint", "\xF4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        PathCase{"InvalidLeadBytes", "\xC1\xF5\xF8\xFE", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        PathCase{"TruncatedThenNewSequence", "\xE6\xE6\x9C\xAC", "\\uFFFD\\u672C"},
        PathCase{"LoneLeadAtEnd", "\xC2", "\\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

// Random byte paths biased towards the characters that need care: the
// escaped text must be exactly the reference's, and JSON-parse back to the
// lossy decode.
TEST(PathEscapingProperty, RandomPathsMatchReferenceAndParseBack) {
  // The list mixes JSON specials, controls, and bytes at the edges of the UTF-8 lead and
  // continuation ranges.
  const std::uint8_t interesting[] = {'\\', '/', '"', 0x00, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F,
                                      0x20, 0x7F, 0x80, 0xBF, 0xC2, 0xE0, 0xE6, 0xED, 0xEF,
                                      0xF0, 0xF4, 0xF5, 0xFF, 0x9C, 0xAC, 0x9F, 0x98, 'a'};
  std::mt19937 rng(4242);
  for (int i = 0; i < 3000; ++i) {
    // Paths are 0 to 23 bytes long.
    std::string path(rng() % 24, '\0');
    for (char& c : path) {
      // Half the bytes come from the list and half are arbitrary.
      c = static_cast<char>(rng() % 2 ? interesting[rng() % sizeof interesting] : rng());
    }
    const std::string escaped = EscapedPath(path);
    ASSERT_EQ(escaped, testref::EscapedPath(path)) << "case " << i;
    for (char c : escaped) ASSERT_TRUE(c >= 0x20 && c <= 0x7F) << "case " << i;
    // The escaped text must parse as a JSON string and equal the lossy decode re-encoded as UTF-8.
    const auto parsed = nlohmann::json::parse("\"" + escaped + "\"");
    // Backslashes are turned into slashes first, as the escaper does, before comparing.
    std::string slashed = path;
    for (char& c : slashed) c = c == '\\' ? '/' : c;
    ASSERT_EQ(parsed.get<std::string>(), testref::ToUtf8(testref::DecodeUtf8Lossy(slashed)))
        << "case " << i;
  }
}

// ---------------------------------------------------------------------------
// The whole message

TEST(BookMessage, IsTheScriptWithoutItsCall) {
  const ByteVector bytes = RandomBytes(200, 3);
  const std::string script = Script(bytes, "/x/\xE6\x9C\xAC.epub");
  // `BookMessage` is the JSON object alone; the script wraps it in the postMessage call.
  EXPECT_EQ("window.postMessage(" + BookMessage(bytes, "/x/\xE6\x9C\xAC.epub") + ");", script);
}

TEST(BookMessage, RoundTripsThroughAJsonParser) {
  std::mt19937 rng(99);
  // Sizes cover the 56/57/58 line edge, powers of two up to 1 MiB, and 60 random sizes below
  // 300000.
  std::vector<std::size_t> sizes = {0, 1, 2, 56, 57, 58, 4096, 65536, 1 << 20};
  for (int i = 0; i < 60; ++i) sizes.push_back(rng() % 300000);
  for (std::size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    const ByteVector bytes = RandomBytes(n, static_cast<std::uint32_t>(n) * 7 + 1);
    // The path mixes non-ASCII text, a space, a backslash and the invalid byte 0xFF. After
    // parsing, the backslash is '/' and 0xFF is the replacement character's UTF-8 form.
    const std::string path = "/home/\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6/My Books\\" +
                             std::to_string(n) + "\xFF.epub";
    const std::string script = Script(bytes, path);
    ASSERT_EQ(script.size(), DeliveryScriptLength(n, path));
    ASSERT_EQ(script.rfind("window.postMessage(", 0), 0u);
    ASSERT_EQ(script.substr(script.size() - 2), ");");
    // 19 is the length of "window.postMessage(" and 21 adds ");". `ordered_json` keeps member
    // order, so the type, file, path order can be checked.
    const auto message = nlohmann::ordered_json::parse(
        script.substr(19, script.size() - 21));
    ASSERT_TRUE(message.is_object());
    std::vector<std::string> keys;
    for (const auto& item : message.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "file", "path"}));
    EXPECT_EQ(message["type"], "epub_path");
    // The reference decoder accepts the line breaks, and the file must decode back to the original
    // bytes.
    const auto decoded = testref::DecodeBase64Lines(message["file"].get<std::string>());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == bytes);
    EXPECT_EQ(message["path"].get<std::string>(),
              "/home/\xE3\x83\xA6\xE3\x83\xBC\xE3\x82\xB6/My Books/" + std::to_string(n) +
                  "\xEF\xBF\xBD.epub");
  }
}

// Big books are encoded on several threads, each into its own run of whole
// lines; the seams must not show, whatever is left after the last full line.
TEST(DeliveryScript, BigBooksEncodeAsOneRun) {
  // Sizes at and past 8 MiB include whole lines (57 × 150001) and leftovers of one or two bytes.
  for (std::size_t n : {std::size_t{8} << 20, (std::size_t{8} << 20) + 1, std::size_t{57} * 150001,
                        std::size_t{57} * 150001 + 2, (std::size_t{9} << 20) + 7}) {
    SCOPED_TRACE("size " + std::to_string(n));
    const ByteVector bytes = RandomBytes(n, static_cast<std::uint32_t>(n));
    // A single-run write into an exactly sized buffer is the expected text.
    std::string single(EscapedBase64Length(n), '#');
    WriteEscapedBase64(bytes, single.data());
    EXPECT_EQ(FilePart(Script(bytes, "/big.epub")), single);
  }
}

TEST(DeliveryScript, LengthCountsPathBeforeSlashing) {
  // Backslash and slash are both one character; the escaped form of a path
  // with backslashes must not be counted as "\\\\".
  EXPECT_EQ(DeliveryScriptLength(10, "a\\b\\c"), DeliveryScriptLength(10, "a/b/c"));
  EXPECT_EQ(DeliveryScriptLength(10, "a\\b\\c"), Script(ByteVector(10, 1), "a\\b\\c").size());
}

// ---------------------------------------------------------------------------
// Scripts too long for the engine

class HugeSpan : public ::testing::Test {
 protected:
  // Address space only: any read of it faults, so a refusal that encodes
  // first shows up as a crash.
  void SetUp() override {
    // Three GiB of inaccessible address space; MAP_NORESERVE commits no memory, so only the span's
    // length is usable.
    region_ = mmap(nullptr, kRegion, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region_ == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
  }
  void TearDown() override {
    if (region_ != MAP_FAILED) munmap(region_, kRegion);
  }
  // The span may claim more than the region (up to SIZE_MAX); its length is only a size, and
  // reading past the region would fault as well.
  std::span<const std::uint8_t> Span(std::size_t n) const {
    return {static_cast<const std::uint8_t*>(region_), n};
  }
  static constexpr std::size_t kRegion = std::size_t{3} << 30;
  void* region_ = MAP_FAILED;
};

TEST_F(HugeSpan, RefusedWithoutLargeAllocationJustPastTheLimit) {
  const std::string path = "/books/\xE6\x9C\xAC.epub";
  // Largest size whose script fits, found by bisection over the exact length.
  std::size_t lo = 0, hi = kRegion;
  // Invariant: `lo` fits within `kMaxScriptLength` and `hi` does not, so the loop ends with `hi ==
  // lo + 1`, the first size that is refused.
  while (lo + 1 < hi) {
    // The conditional picks which bound takes `mid`.
    const std::size_t mid = lo + (hi - lo) / 2;
    (DeliveryScriptLength(mid, path) <= kMaxScriptLength ? lo : hi) = mid;
  }
  ASSERT_LE(DeliveryScriptLength(lo, path), kMaxScriptLength);
  ASSERT_GT(DeliveryScriptLength(lo + 1, path), kMaxScriptLength);

  // Sizes run from just past the limit to the whole region; none may be read.
  for (std::size_t n : {lo + 1, lo + 3, lo + 1000, kRegion}) {
    testref::ResetLargestAllocation();
    const auto built = BuildDeliveryScript(Span(n), path);
    EXPECT_FALSE(built.ok()) << n << " bytes";
    // With no allocation of 1 MiB or more, no output buffer was reserved for the refused script.
    EXPECT_LT(testref::LargestAllocation(), std::size_t{1} << 20) << n << " bytes";
  }
}

TEST_F(HugeSpan, SizesNearTheTopOfSizeTDoNotWrap) {
  // At these sizes, four characters per three bytes, or four per byte, overflows size_t. The
  // length must not wrap to a small value that seems to fit.
  for (std::size_t n : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX / 3 * 4, SIZE_MAX / 4 + 1}) {
    testref::ResetLargestAllocation();
    const auto built = BuildDeliveryScript(Span(n), "p");
    EXPECT_FALSE(built.ok()) << n << " bytes";
    EXPECT_LT(testref::LargestAllocation(), std::size_t{1} << 20) << n << " bytes";
  }
}

// A file whose script could never be handed over must be refused from its
// size alone, before a buffer for it is allocated or a byte of it is read.
// The file is sparse, so it costs no disk space.
TEST(BookSizeLimit, FileWhoseScriptCannotFitIsRefusedBeforeReading) {
  testref::TempFolder dir;
  const std::string path = dir / "huge.epub";
  // The same bisection, so `hi` is the smallest file size whose script is refused.
  std::size_t lo = 0, hi = std::size_t{3} << 30;
  while (lo + 1 < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (DeliveryScriptLength(mid, path) <= kMaxScriptLength ? lo : hi) = mid;
  }
  // The sizes are the limit itself, one line past it, and halfway toward 3 GiB.
  for (std::size_t size : {hi, hi + 57, (hi + (std::size_t{3} << 30)) / 2}) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // `ftruncate` extends the empty file to the size without writing data.
    const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    if (!sized) GTEST_SKIP() << "cannot make a sparse file here";

    testref::ResetLargestAllocation();
    // Allocations are capped at 256 MiB for the read alone and restored at once, so gtest's own
    // allocations are not affected.
    testref::SetAllocationCeiling(std::size_t{256} << 20);
    auto read = ReadBookFile(path);
    testref::SetAllocationCeiling(SIZE_MAX);
    EXPECT_FALSE(read.ok()) << size << " bytes";
    EXPECT_LT(testref::LargestAllocation(), std::size_t{1} << 20)
        << size << "-byte file: a buffer was allocated for a book too large to hand over";
  }
}

TEST(ScriptLength, GrowsByLineBreaksAtTheLimitScale) {
  // Exact figures far beyond what a test can build, from first principles:
  // 4 chars per started group plus 4 per 19 full groups.
  const std::size_t n = 1'500'000'000;
  const std::size_t groups = n / 3;
  EXPECT_EQ(EscapedBase64Length(n), groups * 4 + groups / 19 * 4);
  EXPECT_EQ(EscapedBase64Length(n + 1), groups * 4 + 4 + groups / 19 * 4);
}

// ---------------------------------------------------------------------------
// Page messages

struct PageMessageCase {
  const char* name;
  std::string json;
  PageMessageKind kind;
};

// gtest prints the JSON text of a failing parameter through this.
void PrintTo(const PageMessageCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.json);
}

class PageMessage : public ::testing::TestWithParam<PageMessageCase> {};

TEST_P(PageMessage, Classified) {
  // The result is one of three kinds: the ready signal, another string, or not a valid string.
  EXPECT_EQ(ClassifyPageMessage(GetParam().json), GetParam().kind) << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageMessage,
    ::testing::Values(
        PageMessageCase{"Loaded", R"("loaded")", PageMessageKind::kPageReady},
        PageMessageCase{"EscapedLetter", R"("\u006Coaded")", PageMessageKind::kPageReady},
        PageMessageCase{"EscapedLowercaseHex", R"("\u006coade\u0064")", PageMessageKind::kPageReady},
        PageMessageCase{"AllEscaped", R"("\u006C\u006F\u0061\u0064\u0065\u0064")",
                        PageMessageKind::kPageReady},
        PageMessageCase{"SurroundingWhitespace", " \t\r\n\"loaded\"\n ", PageMessageKind::kPageReady},
        PageMessageCase{"Capitalised", R"("Loaded")", PageMessageKind::kOtherString},
        PageMessageCase{"LeadingSpace", R"(" loaded")", PageMessageKind::kOtherString},
        PageMessageCase{"TrailingSpace", R"("loaded ")", PageMessageKind::kOtherString},
        PageMessageCase{"EscapedTrailingNul", R"("loaded\u0000")", PageMessageKind::kOtherString},
        PageMessageCase{"Empty", R"("")", PageMessageKind::kOtherString},
        PageMessageCase{"Prefix", R"("load")", PageMessageKind::kOtherString},
        PageMessageCase{"Fullwidth", "\"\xEF\xBD\x8C" "oaded\"", PageMessageKind::kOtherString},
        PageMessageCase{"Number", "42", PageMessageKind::kNotAString},
        PageMessageCase{"Null", "null", PageMessageKind::kNotAString},
        PageMessageCase{"True", "true", PageMessageKind::kNotAString},
        PageMessageCase{"Object", R"({"type":"loaded"})", PageMessageKind::kNotAString},
        PageMessageCase{"Array", R"(["loaded"])", PageMessageKind::kNotAString},
        PageMessageCase{"Bare", "loaded", PageMessageKind::kNotAString},
        PageMessageCase{"SingleQuoted", "'loaded'", PageMessageKind::kNotAString},
        PageMessageCase{"Unterminated", R"("loaded)", PageMessageKind::kNotAString},
        PageMessageCase{"TwoValues", R"("loaded" "loaded")", PageMessageKind::kNotAString},
        PageMessageCase{"TrailingGarbage", R"("loaded"x)", PageMessageKind::kNotAString},
        PageMessageCase{"TrailingComma", R"("loaded",)", PageMessageKind::kNotAString},
        PageMessageCase{"NothingAtAll", "", PageMessageKind::kNotAString},
        PageMessageCase{"OnlyWhitespace", "  ", PageMessageKind::kNotAString},
        PageMessageCase{"BadEscape", R"("lo\aded")", PageMessageKind::kNotAString},
        PageMessageCase{"RawControlInString", "\"load\x01" "ed\"", PageMessageKind::kNotAString},
        PageMessageCase{"InvalidUtf8InString", "\"loaded\xFF\"", PageMessageKind::kNotAString},
        // A raw NUL is not JSON whitespace: whatever follows the value makes
        // the text malformed, and the value must not count as the ready
        // signal.
        PageMessageCase{"RawNulThenGarbage", "\"loaded\"\0garbage"s, PageMessageKind::kNotAString},
        PageMessageCase{"RawNulAfterValue", "\"loaded\"\0"s, PageMessageKind::kNotAString},
        PageMessageCase{"RawNulBeforeValue", "\0\"loaded\""s, PageMessageKind::kNotAString}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quirelle::bridge
