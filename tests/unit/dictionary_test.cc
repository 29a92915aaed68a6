// SPDX-License-Identifier: MIT
// The dictionary's rules on small hand-made lines in the files' formats;
// the real dictionaries are read by the page tests.
#include "bridge/dictionary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

namespace quirelle::bridge {
namespace {

// The wrong key in the table is 32 'b's, the same length as this key, so a rejection can come only
// from its content.
const std::string kKey(32, 'a');

// Expected results: 200 for the right key and "look-up". 404 for a wrong or absent key or another
// action. 400 for a missing "at", an "at" outside the text, a negative "at", a repeated "text" or
// invalid UTF-8. 413 for one character over kMaxLookUpChars. "text=ab&at=2" failing shows that
// "at" must be less than the character count.
TEST(LookUpRequest, OnlyTheKeyedLookUpIsServed) {
  struct Case {
    std::string path, query;
    int status;
  } cases[] = {
      {"/.dictionary/" + kKey + "/look-up", "text=%E8%A8%80%E3%81%84&at=1", 200},
      {"/.dictionary/" + std::string(32, 'b') + "/look-up", "text=a&at=0", 404},
      {"/.dictionary/look-up", "text=a&at=0", 404},
      {"/.dictionary/" + kKey + "/other", "text=a&at=0", 404},
      {"/.dictionary/" + kKey + "/look-up", "text=a", 400},
      {"/.dictionary/" + kKey + "/look-up", "text=ab&at=2", 400},
      {"/.dictionary/" + kKey + "/look-up", "text=ab&at=-1", 400},
      {"/.dictionary/" + kKey + "/look-up", "text=a&text=b&at=0", 400},
      {"/.dictionary/" + kKey + "/look-up", "text=%FF&at=0", 400},
      {"/.dictionary/" + kKey + "/look-up", "text=" + std::string(kMaxLookUpChars + 1, 'a') + "&at=0", 413},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseLookUpRequest(c.path, c.query, kKey).status, c.status) << c.path << "?" << c.query;
  }
  // "at" counts characters of the text as sent, so the line break is one character and at=2 lands
  // on "b".
  const LookUpRequest ok = ParseLookUpRequest("/.dictionary/" + kKey + "/look-up", "text=a%0Ab&at=2", kKey);
  EXPECT_EQ(ok.text, "a b") << "a line break reaches MeCab as a space, never as the end of its input";
  EXPECT_EQ(ok.at, 2u);
  // The prefix must match a whole path segment: "/.dictionaryx/" is not a dictionary path.
  EXPECT_TRUE(IsDictionaryPath("/.dictionary"));
  EXPECT_FALSE(IsDictionaryPath("/.dictionaryx/"));
}

// IPAdic's analysis of 彼は言いかけて (MeCab's output as Debian's builds write it).
constexpr char kMecab[] =
    "彼\t名詞,代名詞,一般,*,*,*,彼,カレ,カレ\n"
    "は\t助詞,係助詞,*,*,*,*,は,ハ,ワ\n"
    "言い\t動詞,自立,*,*,五段・ワ行促音便,連用形,言う,イイ,イイ\n"
    "かけ\t動詞,非自立,*,*,一段,連用形,かける,カケ,カケ\n"
    "て\t助詞,接続助詞,*,*,*,*,て,テ,テ\n"
    "EOS\n";

// Each MeCab line is a surface, a tab, and comma-separated features. The surfaces are found again
// in the original text in order. In "彼は 言いかけて", the space MeCab skipped sits at index 2, so "言い"
// starts at 3.
TEST(Mecab, WordsAreFoundWhereTheyStand) {
  const auto words = ParseMecabOutput(kMecab, "彼は 言いかけて");
  ASSERT_EQ(words.size(), 5u);
  // base and reading are the seventh and eighth features (zero-based 6 and 7). pos1 is the second
  // feature.
  EXPECT_EQ(words[2].base, "言う");
  EXPECT_EQ(words[2].reading, "イイ");
  EXPECT_EQ(words[2].start, 3u) << "the space MeCab skipped still counts";
  EXPECT_EQ(words[4].pos1, "接続助詞");
  // If a surface cannot be found in the text, the whole result is empty rather than partial.
  EXPECT_TRUE(ParseMecabOutput("x\t名詞\nEOS\n", "言").empty()) << "an analysis of other text places nothing";
}

// At 3, which falls inside "言い" (indices 2 and 3), the candidates run longest first. First the
// surface run up to "て", then that run ending in its last verb's base form, then the run without
// "て", then the first word's base form, then its surface.
TEST(Mecab, TheLongestRunEndsInItsDictionaryFormFirst) {
  const auto words = ParseMecabOutput(kMecab, "彼は言いかけて");
  const auto candidates = JapaneseCandidates(words, 3);
  std::vector<std::string> keys;
  for (const auto& c : candidates) keys.push_back(c.key);
  const std::vector<std::string> expected = {"言いかけて", "言いかける", "言いかけ", "言う", "言い"};
  EXPECT_EQ(keys, expected);
  // The found words run on over the て that ends them on the page.
  EXPECT_EQ(candidates[1].start, 2u);
  EXPECT_EQ(candidates[1].length, 5u);
  // An "at" past the end of the text gives no candidates.
  EXPECT_TRUE(JapaneseCandidates(words, 40).empty());
}

// An EDICT line is a headword, an optional [reading], then slash-separated fields. A (pos) field
// opens a sense, numbered by (1) and (2), and the plain fields after it are glosses. In the TV
// row, "(n) (1) (abbr)" joins to the pos "n,abbr". In the cat row, the first of the ";"
// alternatives is kept, and (P) and the entry-id field open no sense.
TEST(Edict, LinesReadAsEntriesWithNumberedSenses) {
  struct Case {
    std::string line, headword, reading, first_pos, first_gloss;
    std::size_t senses;
  } cases[] = {
      {"言いかける [いいかける] /(v1,vt) (1) to start to say/to be about to say/(v1,vt) (2) to speak to/",
       "言いかける", "いいかける", "v1,vt", "to start to say", 2},
      {"テレビ /(n) (1) (abbr) television/TV/(n) (2) (abbr) TV program/(P)/", "テレビ", "", "n,abbr", "television", 2},
      {"猫;ネコ [ねこ;ネコ] /(n) cat/(P)/EntL1467640X/", "猫", "ねこ", "n", "cat", 1},
  };
  for (const Case& c : cases) {
    DictionaryEntry e;
    ASSERT_TRUE(ParseEdictLine(c.line, e)) << c.line;
    EXPECT_EQ(e.headword, c.headword);
    EXPECT_EQ(e.reading, c.reading);
    ASSERT_EQ(e.senses.size(), c.senses) << c.line;
    EXPECT_EQ(e.senses[0].pos, c.first_pos);
    EXPECT_EQ(e.senses[0].glosses[0], c.first_gloss);
  }
  DictionaryEntry e;
  // The header line and a line without slash fields are rejected.
  EXPECT_FALSE(ParseEdictLine("　？？？ /EDICT, EDICT_SUB(P), EDICT2 Japanese-English/", e));
  EXPECT_FALSE(ParseEdictLine("not an entry", e));
}

// Find matches either headword or reading. Entries whose headword equals the key come first. Among
// same-headword entries, the one marked (P) comes first even though it is listed second. Has needs
// an exact headword, so prefixes and header words are absent.
TEST(Edict, FoundByHeadwordThenByReading) {
  EdictIndex index(
      "　？？？ /EDICT, header/\n"
      "掛ける [かける] /(v1) to hang/\n"
      "かける /(v1) to bet/\n"
      "欠ける [かける] /(v1) to be chipped/\n"
      "図書館 [ずしょかん] /(ok) (n) library/\n"
      "図書館 [としょかん] /(n) library/(P)/\n");
  const auto found = index.Find("かける");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].headword, "かける") << "a headword spelt so comes before words only read so";
  EXPECT_TRUE(index.Has("掛ける"));
  EXPECT_EQ(index.Find("図書館")[0].reading, "としょかん") << "the common reading first";
  EXPECT_FALSE(index.Has("掛け"));
  EXPECT_FALSE(index.Has("EDICT,"));
}

// The code fields after the kanji are skipped. Katakana words become on readings, hiragana words
// kun readings, and {braced} texts meanings.
TEST(Kanjidic, ReadingsAndMeanings) {
  KanjiEntry k;
  ASSERT_TRUE(ParseKanjidicLine("猫 472D U732b B94 G8 S11 F1702 Ymao1 Wmyo ビョウ ねこ {cat} {kitty}", k));
  EXPECT_EQ(k.kanji, "猫");
  EXPECT_EQ(k.on, std::vector<std::string>{"ビョウ"});
  EXPECT_EQ(k.kun, std::vector<std::string>{"ねこ"});
  EXPECT_EQ(k.meanings, (std::vector<std::string>{"cat", "kitty"}));
  EXPECT_FALSE(ParseKanjidicLine("# KANJIDIC header", k));
}

// The exception lists are tried first, then suffix rules whose results are kept only if the
// predicate knows them. For example: "boxes" and "churches" drop "es", "cities" ends in "y", and
// "hoped" drops only "d". "glass" stays as itself, and an unknown word gives no base.
TEST(WordNet, MorphologyByExceptionsThenRules) {
  const auto noun_exc = ParseWordNetExceptions("mice mouse\nteeth tooth\n");
  const auto verb_exc = ParseWordNetExceptions("ran run\ngave give\n");
  const std::set<std::string, std::less<>> nouns = {"mouse", "tooth", "box", "church", "glass", "city"};
  const std::set<std::string, std::less<>> verbs = {"run", "give", "hope", "walk", "carry"};
  // The inner lambda holds the set by reference, so each set must outlive the predicate; here both
  // live to the end of the test.
  const auto known = [](const auto& set) {
    return [&set](std::string_view w) { return set.count(w) > 0; };
  };
  struct Case {
    std::string word;
    WordNetPos pos;
    std::vector<std::string> bases;
  } cases[] = {
      {"mice", WordNetPos::kNoun, {"mouse"}},     {"ran", WordNetPos::kVerb, {"run"}},
      {"boxes", WordNetPos::kNoun, {"box"}},      {"churches", WordNetPos::kNoun, {"church"}},
      {"glass", WordNetPos::kNoun, {"glass"}},    {"cities", WordNetPos::kNoun, {"city"}},
      {"hoped", WordNetPos::kVerb, {"hope"}},     {"walking", WordNetPos::kVerb, {"walk"}},
      {"carries", WordNetPos::kVerb, {"carry"}},  {"xyzzy", WordNetPos::kNoun, {}},
  };
  for (const Case& c : cases) {
    const auto& exc = c.pos == WordNetPos::kNoun ? noun_exc : verb_exc;
    const auto& set = c.pos == WordNetPos::kNoun ? nouns : verbs;
    EXPECT_EQ(WordNetBaseForms(c.word, c.pos, exc, known(set)), c.bases) << c.word;
  }
}

// In the index file, licence lines start with two spaces. On an entry line, the synset offsets are
// the last fields and lose their leading zeros as numbers. The lookup compares the whole first
// field, so "mous" and "1" match nothing.
TEST(WordNet, IndexAndDataLines) {
  const std::string index =
      "  1 This software and database is being provided\n"
      "  2 licence text\n"
      "give_up v 2 1 @ 2 2 02303349 02227759  \n"
      "mouse n 2 4 @ ~ %p + 2 1 02330245 03793489  \n"
      "run v 1 1 @ 1 1 01926311  \n";
  EXPECT_EQ(WordNetOffsets(WordNetIndexLine(index, "mouse")), (std::vector<std::uint64_t>{2330245, 3793489}));
  EXPECT_FALSE(WordNetIndexLine(index, "give_up").empty());
  EXPECT_FALSE(WordNetIndexLine(index, "run").empty());
  EXPECT_TRUE(WordNetIndexLine(index, "mous").empty());
  EXPECT_TRUE(WordNetIndexLine(index, "1").empty()) << "the licence lines are no entries";
  Synset s;
  // The data line holds the offset, a file number, the synset type, and a hex word count of 02
  // followed by word / lex-id pairs. Underscores become spaces, and the gloss after "|" loses its
  // trailing spaces.
  ASSERT_TRUE(ParseWordNetData(
      "02330245 05 n 02 mouse 0 computer_mouse 0 001 @ 02329401 n 0000 | any of numerous small rodents  ", s));
  EXPECT_EQ(s.words, (std::vector<std::string>{"mouse", "computer mouse"}));
  EXPECT_EQ(s.gloss, "any of numerous small rodents");
}

// Indices: "gave" spans 4–7 and "Mice's" 13–18. From 5 the phrase takes "gave" and "up" across one
// space and stops at the comma. From 14 it lowercases and drops "'s". Index 3 is a space, which
// yields nothing.
TEST(LatinWords, APhraseRunsOverSingleSpaces) {
  const auto text = CodePoints("She gave up, Mice's");
  auto words = LatinWordsAt(text, 5);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "gave");
  EXPECT_EQ(words[0].start, 4u);
  EXPECT_EQ(words[1].text, "up");
  words = LatinWordsAt(text, 14);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "mice") << "a possessive is looked up as its word";
  EXPECT_TRUE(LatinWordsAt(text, 3).empty());
}

// nlohmann::json::parse throws on invalid UTF-8, so parsing a found value of 0xFF checks that the
// answer's JSON stays valid.
TEST(Answer, MissingPackagesSayHowToInstallThem) {
  LookUpAnswer a;
  a.lang = "ja";
  a.missing.push_back({"edict"});
  const auto j = nlohmann::json::parse(LookUpAnswerJson(a));
  EXPECT_EQ(j["missing"][0]["message"], "辞書のパッケージ edict が入っていません（sudo apt install edict）");
  a.found = "\xff";
  EXPECT_NO_THROW(nlohmann::json::parse(LookUpAnswerJson(a)));
}

}  // namespace
}  // namespace quirelle::bridge
