// SPDX-License-Identifier: MIT
#include "bridge/voices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quirelle::bridge {
namespace {

// Thirty-two lowercase hex digits; the cases below show the key comparison is exact, so an
// uppercase copy of the same digits is refused.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kBase = "/.voices/" + kKey + "/";

// One request and its expected outcome; endpoint, voice and text are compared only when the
// expected status is 200.
struct RequestCase {
  std::string path;
  std::string query;
  int status;
  VoiceEndpoint endpoint;
  std::string voice;
  std::string text;
};

TEST(ParseVoiceRequest, AnswersOnlyTheKeyHoldersWellFormedRequests) {
  // Text exactly at kMaxSpokenBytes is accepted, and one byte more gives 413.
  const std::string longest(kMaxSpokenBytes, 'a');
  const RequestCase cases[] = {
      {kBase + "voices", "", 200, VoiceEndpoint::kList, "", ""},
      {kBase + "speak", "voice=jtalk-mei&text=%E4%BB%8A%E6%97%A5", 200, VoiceEndpoint::kSpeak, "jtalk-mei", "今日"},
      {kBase + "reading", "text=a+b&voice=v", 200, VoiceEndpoint::kReading, "v", "a b"},
      {kBase + "speak", "voice=v&text=", 200, VoiceEndpoint::kSpeak, "v", ""},
      // Line breaks and other controls would end or confuse the input.
      {kBase + "speak", "voice=v&text=one%0Atwo%0D%09three%C2%85", 200, VoiceEndpoint::kSpeak, "v",
       "one two  three "},
      {kBase + "speak", "voice=v&text=" + longest, 200, VoiceEndpoint::kSpeak, "v", longest},
      {kBase + "speak", "voice=v&text=" + longest + "a", 413, VoiceEndpoint::kSpeak, "", ""},
      // Runs of one mark are folded: 400 of them (which overran Open
      // JTalk's buffer) are three.
      {kBase + "speak", "voice=v&text=%E3%81%82" + std::string(400, '('), 200, VoiceEndpoint::kSpeak, "v",
       "\xE3\x81\x82((("},
      {kBase + "speak", "voice=v&text=" + std::string(kMaxSpokenBytes + 1, '('), 413, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v&text=" + std::string(kMaxQueryBytes, 'a'), 413, VoiceEndpoint::kSpeak, "", ""},
      // Wrong, missing or differently cased key; other paths.
      {"/.voices/0123456789abcdef0123456789abcdee/voices", "", 404, VoiceEndpoint::kList, "", ""},
      {"/.voices/0123456789ABCDEF0123456789ABCDEF/voices", "", 404, VoiceEndpoint::kList, "", ""},
      {"/.voices/voices", "", 404, VoiceEndpoint::kList, "", ""},
      {"/.voices//voices", "", 404, VoiceEndpoint::kList, "", ""},
      {"/.voices/" + kKey, "", 404, VoiceEndpoint::kList, "", ""},
      {kBase + "speak/", "voice=v&text=a", 404, VoiceEndpoint::kList, "", ""},
      {kBase + "%73peak", "voice=v&text=a", 404, VoiceEndpoint::kList, "", ""},
      {kBase + "../index.html", "", 404, VoiceEndpoint::kList, "", ""},
      {"/index.html", "", 404, VoiceEndpoint::kList, "", ""},
      // Malformed fields.
      {kBase + "speak", "text=a", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=&text=a", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v&text=%E4%BB", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v&text=%C0%AF", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v&text=%ED%A0%80", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v&text=%zz", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v&text=%4", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v&text=a&text=b", 400, VoiceEndpoint::kSpeak, "", ""},
      {kBase + "speak", "voice=v%0A-x&text=a", 400, VoiceEndpoint::kSpeak, "", ""},
  };
  // For the control-character case, %0A becomes one space, %0D%09 becomes two, and %C2%85 (U+0085)
  // becomes one, so "one two  three " keeps one space per removed character.
  for (const RequestCase& c : cases) {
    // Several queries run to thousands of bytes, so only their first 80 characters go into the
    // failure trace.
    SCOPED_TRACE(c.path + "?" + c.query.substr(0, 80));
    const VoiceRequest r = ParseVoiceRequest(c.path, c.query, kKey);
    EXPECT_EQ(r.status, c.status);
    // Rejected requests stop here, so their endpoint, voice and text fields are never compared.
    if (r.status != 200) continue;
    EXPECT_EQ(r.endpoint, c.endpoint);
    EXPECT_EQ(r.voice, c.voice);
    EXPECT_EQ(r.text, c.text);
  }
}

// The cases show the cost rules: each ASCII character widens to three bytes, ASCII letters and
// digits cost four units, and ASCII marks, spaces and each non-ASCII character cost one unit.
TEST(SpeechCostOf, AsciiWidensToThreeBytesAndLettersCostMore) {
  struct Case {
    std::string text;
    std::size_t widened, units;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 9, 12},
      {"a b", 9, 9},
      {"((", 6, 2},
      {"\xE3\x81\x82", 3, 1},          // あ
      {"\xC3\xA9", 2, 1},               // é
      {"\xF0\x9F\x98\x80", 4, 1},       // an emoji
      {"\xE6\x97\xA5 1", 9, 6},        // 日 1
  };
  // Worked case "日 1": widened 3 + 3 + 3 = 9 bytes; units 1 (日) + 1 (space) + 4 (digit) = 6.
  for (const Case& c : cases) {
    const SpeechCost cost = SpeechCostOf(c.text);
    EXPECT_EQ(cost.widened_bytes, c.widened) << c.text;
    EXPECT_EQ(cost.units, c.units) << c.text;
  }
}

// Only runs of one repeated mark are cut to three; letters, digits and kana such as あ are kept
// whatever their length, and alternating marks form runs of one each.
TEST(FoldRepeatedMarks, RunsOfOneMarkCutToThreeLettersKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"((((((", "((("},
      {"a!!!!b????", "a!!!b???"},
      {"    ", "   "},
      {"AAAAAA", "AAAAAA"},                                                    // letters are words
      {"\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82", "\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82"},  // あああああ
      {"\xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6", "\xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6"},  // ……… → ……
      {"\xE3\x83\xBC\xE3\x83\xBC\xE3\x83\xBC\xE3\x83\xBC", "\xE3\x83\xBC\xE3\x83\xBC\xE3\x83\xBC"},  // ーーーー
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"!?!?!?!?", "!?!?!?!?"},                                                // alternating: each run is one
  };
  // Five "…" fold to three, and four "ー" fold to three, so the long-vowel mark counts as a mark
  // here.
  for (const auto& [in, out] : cases) EXPECT_EQ(FoldRepeatedMarks(in), out) << in;
}

// Open JTalk has to pass both the unit limit and the widened-byte limit, while eSpeak only needs
// the text to stay within kMaxSpokenBytes.
TEST(FitsSynthesizer, OpenJTalkByWhatItWidensAndSpendsOthersByBytes) {
  // The last field is left empty, so neither voice is marked unavailable.
  const Voice jtalk{"jtalk-mei", "ja", "mei", Synthesizer::kOpenJTalk, "/v/mei.htsvoice", {}};
  const Voice espeak{"espeak-gmw-de", "de", "German", Synthesizer::kEspeak, "gmw/de", {}};
  std::string kana;
  for (std::size_t i = 0; i < kMaxWidenedBytes / 3; ++i) kana += "\xE3\x81\x82";
  std::string marks;  // 151 ASCII marks: 453 bytes widened, 151 units
  // Alternating "," and "." avoids runs that FoldRepeatedMarks would shorten; 151 marks cost only
  // 151 units but widen to 453 bytes, over the 450-byte limit, so only Open JTalk refuses them.
  for (std::size_t i = 0; i <= kMaxWidenedBytes / 3; ++i) marks += i % 2 ? '.' : ',';
  struct Case {
    std::string text;
    bool jtalk, espeak;
  };
  const Case cases[] = {
      {std::string(kMaxSpeechUnits / 4, 'a'), true, true},       // 60 letters: 240 units
      {std::string(kMaxSpeechUnits / 4 + 1, 'a'), false, true},  // one more
      {kana, true, true},                                         // 450 bytes as they are
      {kana + "\xE3\x81\x82", false, true},
      {marks, false, true},
      {std::string(kMaxSpokenBytes, 'a'), false, true},
      {std::string(kMaxSpokenBytes + 1, 'a'), false, false},
  };
  // The messages print only the text size, because several texts are hundreds of bytes long.
  for (const Case& c : cases) {
    EXPECT_EQ(FitsSynthesizer(jtalk, c.text), c.jtalk) << c.text.size();
    EXPECT_EQ(FitsSynthesizer(espeak, c.text), c.espeak) << c.text.size();
  }
}

// The limits grow with the text but stay within fixed bounds: an empty text gets at least one
// second of wall time, and the longest text Open JTalk accepts gets at most ten.
TEST(SynthesisLimits, ScaledToTheTextWithinBounds) {
  const RunLimits empty = SynthesisLimits("");
  const RunLimits longest = SynthesisLimits(std::string(kMaxSpeechUnits / 4, 'a'));
  EXPECT_GE(empty.wall_ms, 1000u) << "starting the sandbox and loading a voice";
  EXPECT_GT(longest.wall_ms, empty.wall_ms);
  EXPECT_LE(longest.wall_ms, 10000u);
  for (const RunLimits& l : {empty, longest}) {
    // The CPU limit, in seconds, is at least the wall limit, so the wall clock always stops a run
    // before the CPU limit can.
    EXPECT_GE(l.cpu_seconds * 1000, l.wall_ms) << "the wall-clock limit comes first";
    EXPECT_LE(l.file_bytes, 128u << 20);
    EXPECT_GT(l.address_space, 200u << 20) << "Open JTalk maps its 100 MB dictionary";
  }
}

// Even when the path and the given key agree, a key that is not kVoiceKeyLength long opens
// nothing.
TEST(ParseVoiceRequest, AKeyOfTheWrongLengthOpensNothing) {
  EXPECT_EQ(ParseVoiceRequest("/.voices//voices", "", "").status, 404);
  EXPECT_EQ(ParseVoiceRequest("/.voices/abc/voices", "", "abc").status, 404);
}

// Everything starting with "/.voices", including the bare prefix with or without a slash, counts
// as a voice path, but "/.voicesx" does not.
TEST(IsVoicePath, TheWholePrefixIsTheServices) {
  EXPECT_TRUE(IsVoicePath("/.voices/x/voices"));
  EXPECT_TRUE(IsVoicePath("/.voices/"));
  EXPECT_TRUE(IsVoicePath("/.voices"));
  EXPECT_FALSE(IsVoicePath("/.voicesx"));
  EXPECT_FALSE(IsVoicePath("/voices/x"));
  EXPECT_FALSE(IsVoicePath("/index.html"));
}

// Each byte becomes two lowercase hex digits with a leading zero where needed, so 16 bytes give 32
// characters and 0x00 gives "00".
TEST(VoiceKeyFromBytes, ThirtyTwoHexDigits) {
  const unsigned char bytes[16] = {0x00, 0x01, 0xab, 0xff, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7e};
  const std::string key = VoiceKeyFromBytes(bytes);
  EXPECT_EQ(key, "0001abff10000000000000000000007e");
  EXPECT_EQ(key.size(), kVoiceKeyLength);
}

// Of the nine voice rows, only af, en-gb and the first en-us are usable: Japanese, the mb/ voices,
// a file path leaving the voice folder, a repeated row and a truncated row must all be dropped.
constexpr char kEspeakListing[] =
    "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
    " 5  af              --/M      Afrikaans          gmw/af               \n"
    " 2  en-gb           --/M      English_(Great_Britain) gmw/en               (en 2)\n"
    " 5  en-us           --/M      English_(America)  gmw/en-US            (en 3)\n"
    " 5  ja              --/M      Japanese           jpx/ja               \n"
    " 1  ja              --/M      japanese-mbrola-1  mb/mb-jp1            \n"
    " 5  de              --/M      German             mb/mb-de1            \n"
    " 5  bad             --/M      Bad                ../../etc/passwd     \n"
    " 5  en-us           --/M      English_(America)  gmw/en-US            (en 3)\n"
    " 5  short\n"
    "\n";

// The expected values show how a voice is built: the id is "espeak-" plus the file column,
// underscores in the name become spaces, and " (eSpeak NG)" is appended.
TEST(ParseEspeakVoices, EveryUsableVoiceOnceJapaneseAndMbrolaLeftOut) {
  const std::vector<Voice> voices = ParseEspeakVoices(kEspeakListing);
  ASSERT_EQ(voices.size(), 3u);
  EXPECT_EQ(voices[0].id, "espeak-gmw-af");
  EXPECT_EQ(voices[0].lang, "af");
  EXPECT_EQ(voices[0].model, "gmw/af");
  EXPECT_EQ(voices[1].lang, "en-gb");
  EXPECT_EQ(voices[1].name, "English (Great Britain) (eSpeak NG)");
  EXPECT_EQ(voices[2].id, "espeak-gmw-en-US");
  for (const Voice& v : voices) EXPECT_EQ(v.synthesizer, Synthesizer::kEspeak);
}

// Each .htsvoice file gives one Open JTalk voice named "jtalk-" plus the file's stem, listed
// first; eSpeak voices appear only when an eSpeak program path is set.
TEST(VoicesFor, OpenJTalkNeedsItsDictionaryAndEspeakItsProgram) {
  const std::vector<Voice> espeak = ParseEspeakVoices(kEspeakListing);
  SynthesizerPaths all{"/usr/bin/open_jtalk", "/dic", {"/p/voices/mei_normal.htsvoice"}, "/usr/bin/espeak-ng"};
  std::vector<Voice> voices = VoicesFor(all, espeak);
  ASSERT_EQ(voices.size(), 4u);
  EXPECT_EQ(voices[0].id, "jtalk-mei_normal");
  EXPECT_EQ(voices[0].lang, "ja");
  EXPECT_EQ(voices[0].synthesizer, Synthesizer::kOpenJTalk);

  SynthesizerPaths no_dictionary = all;
  no_dictionary.open_jtalk_dictionary.clear();
  // Without a dictionary the Open JTalk voice is gone, leaving the three eSpeak voices.
  EXPECT_EQ(VoicesFor(no_dictionary, espeak).size(), 3u);
  SynthesizerPaths no_espeak = all;
  no_espeak.espeak.clear();
  EXPECT_EQ(VoicesFor(no_espeak, espeak).size(), 1u);
  EXPECT_TRUE(VoicesFor(SynthesizerPaths{}, espeak).empty());
}

// The invalid byte 0xFF in a name comes out as U+FFFD, and "unavailable" appears only for a voice
// that has a reason set.
TEST(VoiceListJson, IdsLanguagesAndNames) {
  const std::vector<Voice> voices = {{"jtalk-mei", "ja", "mei (Open JTalk)", Synthesizer::kOpenJTalk, "/x", {}},
                                     {"e", "en-gb", "bad \xff name", Synthesizer::kEspeak, "gmw/en", "no sandbox"}};
  EXPECT_EQ(VoiceListJson(voices),
            "[{\"id\":\"jtalk-mei\",\"lang\":\"ja\",\"name\":\"mei (Open JTalk)\"},"
            "{\"id\":\"e\",\"lang\":\"en-gb\",\"name\":\"bad \xEF\xBF\xBD name\",\"unavailable\":\"no sandbox\"}]");
  EXPECT_EQ(VoiceListJson({}), "[]");
  // FindVoice returns a pointer into the given vector, or nullptr when no id matches.
  EXPECT_EQ(FindVoice(voices, "e"), &voices[1]);
  EXPECT_EQ(FindVoice(voices, "x"), nullptr);
}

// The argument lists carry only program, dictionary and voice paths, never the text, which must
// reach the synthesizer on its standard input.
TEST(SynthesizerArgv, TextNeverOnTheCommandLine) {
  const SynthesizerPaths paths{"/bin/oj", "/dic", {}, "/bin/es"};
  const Voice jtalk{"jtalk-mei", "ja", "mei", Synthesizer::kOpenJTalk, "/v/mei.htsvoice", {}};
  const Voice espeak{"espeak-gmw-en", "en-gb", "English", Synthesizer::kEspeak, "gmw/en", {}};
  EXPECT_EQ(SynthesizerArgv(paths, jtalk),
            (std::vector<std::string>{"/bin/oj", "-x", "/dic", "-m", "/v/mei.htsvoice", "-ow", "/dev/stdout"}));
  // The third argument switches Open JTalk's stdout output from -ow to -ot, the trace that
  // ReadingFromTrace reads.
  EXPECT_EQ(SynthesizerArgv(paths, jtalk, true),
            (std::vector<std::string>{"/bin/oj", "-x", "/dic", "-m", "/v/mei.htsvoice", "-ot", "/dev/stdout"}));
  EXPECT_EQ(SynthesizerArgv(paths, espeak),
            (std::vector<std::string>{"/bin/es", "-b", "1", "-v", "gmw/en", "--stdout", "--stdin"}));
  // What each sandbox shows besides the machine's libraries.
  EXPECT_EQ(SynthesizerFiles(paths, jtalk), (std::vector<std::string>{"/dic", "/v/mei.htsvoice"}));
  // The eSpeak voice is named by its model and needs no extra files in its sandbox.
  EXPECT_TRUE(SynthesizerFiles(paths, espeak).empty());
}

// Little-endian: 0x12345678 gives the bytes 78 56 34 12.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  return s;
}

// Builds a 44-byte header (RIFF, size, WAVE, a 16-byte fmt chunk whose first two bytes are the
// format tag, and the data chunk header) followed by samples * 2 bytes of 0x01; the data size sits
// at offset 40.
std::string Wav(std::uint32_t riff_size, std::uint32_t data_size, std::size_t samples, unsigned format = 1) {
  std::string fmt = std::string(1, static_cast<char>(format)) + std::string(1, '\0') +
                    std::string("\x01\x00\x22\x56\x00\x00\x44\xac\x00\x00\x02\x00\x10\x00", 14);
  return "RIFF" + Le32(riff_size) + "WAVE" + "fmt " + Le32(16) + fmt + "data" + Le32(data_size) +
         std::string(samples * 2, '\x01');
}

// The RIFF size must become the file length minus 8: for 100 samples that is 36 + 200 = 236, with
// data size 200.
TEST(FixWavSizes, SizesSayWhatTheBytesHold) {
  // eSpeak NG on a pipe: "as long as can be".
  std::string piped = Wav(0x7ffff024, 0x7ffff000, 100);
  ASSERT_TRUE(FixWavSizes(piped));
  EXPECT_EQ(piped, Wav(36 + 200, 200, 100));
  std::string right = Wav(36 + 200, 200, 100);
  ASSERT_TRUE(FixWavSizes(right));
  EXPECT_EQ(right, Wav(36 + 200, 200, 100));
  // A shorter data size is kept: what follows is another chunk.
  std::string shorter = Wav(36 + 200, 100, 100);
  ASSERT_TRUE(FixWavSizes(shorter));
  // The data chunk's size field is at offset 40, and it stays 100 here.
  EXPECT_EQ(shorter.substr(40, 4), Le32(100));

  std::string not_pcm = Wav(36, 0, 0, 3);
  // Format tag 3 is not PCM (tag 1), so FixWavSizes refuses it.
  EXPECT_FALSE(FixWavSizes(not_pcm));
  std::string empty;
  EXPECT_FALSE(FixWavSizes(empty));
  std::string text = "RIFF....WAVEnothing here";
  EXPECT_FALSE(FixWavSizes(text));
  std::string no_format = "RIFF" + Le32(12) + "WAVE" + "data" + Le32(0);
  // A file with a RIFF header and data but no fmt chunk is refused.
  EXPECT_FALSE(FixWavSizes(no_format));
}

// Only katakana letters are shifted to hiragana; ー, ・, Latin letters, kanji and punctuation pass
// through, and so does a truncated UTF-8 sequence.
TEST(KatakanaToHiragana, KatakanaOnly) {
  EXPECT_EQ(KatakanaToHiragana("キョウワ"), "きょうわ");
  EXPECT_EQ(KatakanaToHiragana("ァヶヴ"), "ぁゖゔ");
  // The long-vowel mark, the middle dot and what is not kana stay.
  EXPECT_EQ(KatakanaToHiragana("キョー・ABC漢字、"), "きょー・ABC漢字、");
  EXPECT_EQ(KatakanaToHiragana(""), "");
  EXPECT_EQ(KatakanaToHiragana("\xE3\x82"), "\xE3\x82");
}

// The expected reading uses the reading column (キョウ, ハ) rather than the pronunciation column (キョー,
// ワ), in hiragana; the comma row still gives 、, and a row whose reading is * gives its surface
// form, as ABC shows.
TEST(ReadingFromTrace, TheWordsAsTheyWillBeSaid) {
  const std::string trace =
      "[Text analysis result]\n"
      "今日,名詞,副詞可能,*,*,*,*,今日,キョウ,キョー,1/2,C3,-1\n"
      "は,助詞,係助詞,*,*,*,*,は,ハ,ワ,0/1,名詞%F1/動詞%F2@0/形容詞%F2@0,1\n"
      "晴れ,名詞,一般,*,*,*,*,晴れ,ハレ,ハレ,2/2,C4,0\n"
      "。,記号,句点,*,*,*,*,。,、,、,0/0,*,0\n"
      ",,記号,読点,*,*,*,*,,,、,、,0/0,*,0\n"
      "ABC,名詞,固有名詞,*,*,*,*,ABC,*,*,0/0,*,0\n"
      "\n"
      "[Output label]\n"
      "0 2700000 xx^xx-sil+ky=o/A:xx\n";
  EXPECT_EQ(ReadingFromTrace(trace), "きょうははれ、、ABC");
  // Text with no analysis section gives an empty reading.
  EXPECT_EQ(ReadingFromTrace("no analysis"), "");
}

}  // namespace
}  // namespace quirelle::bridge
