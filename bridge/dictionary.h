// SPDX-License-Identifier: MIT
// The host's dictionary, the parts that need no GLib: which requests of the
// reader page it answers, how the dictionaries' files read, which word at
// the reader's point is looked up, and the answer the page shows.
//
// Japanese: MeCab (run by the host, sandboxed, on the text around the
// point) cuts the text into words and gives each its dictionary form; the
// longest run of words that EDICT knows is the word looked up, so that
// 言いかけて is found as 言いかける. A single kanji also gets its KANJIDIC
// line. English and other Latin-script text: WordNet, with WordNet's own
// morphology (its exception lists, then its detachment rules).
//
// The page reaches the service at /.dictionary/<key>/look-up on its own
// origin; the key is made anew for every run and given only to the reader's
// top frame, as the voice service's is (bridge/voices.h). Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quirelle::bridge {

inline constexpr std::string_view kDictionaryPathPrefix = "/.dictionary/";
// What the page sends: the point's block of text, cut to a window around
// the point. More than this is not a word's surroundings.
inline constexpr std::size_t kMaxLookUpChars = 64;
inline constexpr std::size_t kMaxLookUpBytes = 4 * kMaxLookUpChars;
// How many entries one answer lists: kana such as かける read a dozen words.
inline constexpr std::size_t kMostEntries = 12;

struct LookUpRequest {
  // 200 to serve; 404 for a path that is not the service's or carries the
  // wrong key, 400 for missing or malformed fields, 413 for too much text.
  int status = 404;
  // Valid UTF-8, control characters as spaces, at most kMaxLookUpChars.
  std::string text;
  // The point, in code points from the start of `text` (< its length).
  std::size_t at = 0;
};

bool IsDictionaryPath(std::string_view raw_path);
// GET look-up?text=&at=
LookUpRequest ParseLookUpRequest(std::string_view raw_path, std::string_view raw_query, std::string_view key);

// The text as code points and back.
std::vector<std::uint32_t> CodePoints(std::string_view utf8);
std::string Utf8(const std::vector<std::uint32_t>& code_points, std::size_t from = 0,
                 std::size_t count = static_cast<std::size_t>(-1));

bool IsKanji(std::uint32_t c);
bool IsKana(std::uint32_t c);
// Whether the point is in Japanese (kana or kanji) rather than a Latin script.
bool IsJapaneseAt(const std::vector<std::uint32_t>& text, std::size_t at);

// One word of MeCab's analysis (IPAdic's feature layout: part of speech,
// three subdivisions, conjugation type and form, dictionary form, reading,
// pronunciation).
struct Morpheme {
  std::string surface;
  std::string pos;     // 動詞, 助動詞, ...
  std::string pos1;    // 自立, 非自立, 接続助詞, ...
  std::string base;    // the dictionary form; the surface when IPAdic has none ("*")
  std::string reading; // katakana; empty when unknown
  std::size_t start = 0;   // code points into the analysed text
  std::size_t length = 0;  // code points
};
// MeCab's default output for one line: "surface\tfeatures" lines up to EOS.
// `analysed` is the line MeCab was given: it skips spaces between words,
// so each word is found where it stands in it.
std::vector<Morpheme> ParseMecabOutput(std::string_view output, std::string_view analysed);

// The command line of MeCab reading one line at a time from standard input;
// no resource file (the dictionary is named), so nothing but the program and
// `dictionary_folder` need be shown to it.
std::vector<std::string> MecabArgv(const std::string& program, const std::string& dictionary_folder);

// The words to look up at the point, the longest first: each run of
// morphemes from the one at `at`, ending in its last one's dictionary form
// and then as written (言い+かける before 言い+かけ), down to one morpheme.
struct Candidate {
  std::string key;
  std::size_t start = 0;   // the words as found in the text, in code points
  std::size_t length = 0;
};
std::vector<Candidate> JapaneseCandidates(const std::vector<Morpheme>& words, std::size_t at);

// --- EDICT ---
struct Sense {
  std::string pos;                  // "v1,vt", "n": the part of speech tags as EDICT writes them
  std::vector<std::string> glosses;
};
struct DictionaryEntry {
  std::string headword;  // as the dictionary writes it: 言いかける, run
  std::string reading;   // kana (Japanese); empty for English
  std::vector<Sense> senses;
};
// "KANJI [KANA] /(pos) (1) gloss/gloss/(2) gloss/(P)/" or "KANA /.../";
// EDICT2's "K1;K2 [R1;R2]" headwords give their first forms. False for the
// header and for lines that are not entries.
bool ParseEdictLine(std::string_view line, DictionaryEntry& entry);
// The headword and reading keys a line is found by.
std::vector<std::string_view> EdictKeys(std::string_view line);

// The lines of EDICT (UTF-8), indexed by headword and reading. Keeps views
// into `text`, which it owns.
class EdictIndex {
 public:
  explicit EdictIndex(std::string utf8_text);
  // The entries whose headword is `key`, then those read `key`.
  std::vector<DictionaryEntry> Find(std::string_view key, std::size_t most = kMostEntries) const;
  bool Has(std::string_view key) const;
  std::size_t Bytes() const;

 private:
  struct Key {
    std::uint32_t offset;  // into text_
    std::uint32_t length;
    std::uint32_t line;    // into lines_
    bool reading;
  };
  std::string_view KeyText(const Key& k) const { return std::string_view(text_).substr(k.offset, k.length); }
  std::string text_;
  std::vector<std::uint32_t> lines_;  // start offsets
  std::vector<Key> keys_;             // sorted by text, headwords before readings
};

// --- KANJIDIC ---
struct KanjiEntry {
  std::string kanji;
  std::vector<std::string> on;        // katakana
  std::vector<std::string> kun;       // hiragana, okurigana after a "."
  std::vector<std::string> meanings;  // English
};
bool ParseKanjidicLine(std::string_view line, KanjiEntry& entry);

// --- WordNet ---
enum class WordNetPos { kNoun, kVerb, kAdj, kAdv };
inline constexpr WordNetPos kWordNetPoses[] = {WordNetPos::kNoun, WordNetPos::kVerb, WordNetPos::kAdj,
                                              WordNetPos::kAdv};
const char* WordNetFileSuffix(WordNetPos pos);  // "noun", "verb", "adj", "adv"
const char* WordNetPosName(WordNetPos pos);     // "noun", "verb", "adjective", "adverb"

// A .exc file: "inflected base..." lines.
std::multimap<std::string, std::string, std::less<>> ParseWordNetExceptions(std::string_view text);

// WordNet's morphy: the base forms of `word` (lower case) for `pos` that
// `known` says are in the index: the exception list's first, then the word
// itself, then each detachment rule's.
std::vector<std::string> WordNetBaseForms(std::string_view word, WordNetPos pos,
                                          const std::multimap<std::string, std::string, std::less<>>& exceptions,
                                          const std::function<bool(std::string_view)>& known);

// The line of index.<pos> for `lemma` (lower case, spaces as "_") by binary
// search over the sorted file; empty when there is none.
std::string_view WordNetIndexLine(std::string_view index_file, std::string_view lemma);
// The synset offsets an index line lists, most frequent sense first.
std::vector<std::uint64_t> WordNetOffsets(std::string_view index_line);
// A data.<pos> line: its words (underscores as spaces) and its gloss.
struct Synset {
  std::vector<std::string> words;
  std::string gloss;
};
bool ParseWordNetData(std::string_view line, Synset& synset);

// The Latin-script words at the point: a run of up to `most` words starting
// with the one under `at`, each with where it stands.
struct LatinWord {
  std::string text;  // lower case
  std::size_t start = 0;
  std::size_t length = 0;
};
std::vector<LatinWord> LatinWordsAt(const std::vector<std::uint32_t>& text, std::size_t at, std::size_t most = 3);

// --- The answer ---
struct MissingPackage {
  std::string package;  // Debian's name: edict
};
struct LookUpAnswer {
  std::string lang;     // "ja" or "en"
  std::string found;    // the words as found in the text
  std::size_t start = 0;
  std::size_t length = 0;
  std::vector<DictionaryEntry> entries;
  std::vector<KanjiEntry> kanji;
  std::vector<std::string> sources;  // the dictionaries the answer comes from, for their credit
  std::vector<MissingPackage> missing;
};
// What the reader is told about a missing package, in Japanese.
std::string MissingPackageMessage(std::string_view package);
std::string LookUpAnswerJson(const LookUpAnswer& answer);

}  // namespace quirelle::bridge
