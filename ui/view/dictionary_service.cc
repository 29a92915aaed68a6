// SPDX-License-Identifier: MIT
#include "ui/view/dictionary_service.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/dictionary.h"
#include "bridge/split.h"
#include "bridge/voices.h"
#include "ui/glib/holders.h"
#include "ui/glib/sandboxed_run.h"
#include "ui/test_trace.h"
#include "ui/view/scheme_answer.h"
#include "ui/view/service_key.h"

namespace quirelle::ui {

QUIRELLE_GREF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref);
QUIRELLE_GREF_TRAITS(GMappedFile, g_mapped_file_ref, g_mapped_file_unref);

namespace {

// Where Debian puts them. IPAdic gives each inflected word its dictionary
// form in the script EDICT writes it in (言い → 言う), and katakana readings.
constexpr char kEdict[] = "/usr/share/edict/edict";
constexpr char kKanjidic[] = "/usr/share/edict/kanjidic";
constexpr char kWordNet[] = "/usr/share/wordnet";
constexpr char kMecab[] = "/usr/bin/mecab";
constexpr char kIpadic[] = "/var/lib/mecab/dic/ipadic-utf8";
// The page asks for one word at a time; more at once is not the reader.
constexpr int kMostAtOnce = 4;
// A WordNet word has a few dozen senses at most; the pop-up shows the first.
constexpr std::size_t kMostSynsets = 8;
// MeCab answers a line in a few milliseconds; one that takes seconds is stuck.
constexpr unsigned kMecabWallMs = 5000;

// The folder the dictionaries' paths are read under: the machine's root,
// or in a test build a folder the tests choose (an empty one is a machine
// without the packages).
std::string DataRoot() {
#ifdef QUIRELLE_TEST_BUILD
  if (const char* root = g_getenv("QUIRELLE_TEST_DICTIONARY_ROOT")) return root;
#endif
  return {};
}

bool IsFile(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR); }

std::optional<std::string> ReadFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// EDRDG's files are EUC-JP.
std::optional<std::string> ReadEucJp(const std::string& path) {
  GMappedFile* mapped = g_mapped_file_new(path.c_str(), FALSE, nullptr);
  if (!mapped) return std::nullopt;
  auto held = AdoptGRef(mapped);
  gsize written = 0;
  GErrorOut error;
  gchar* utf8 = g_convert_with_fallback(g_mapped_file_get_contents(mapped),
                                        static_cast<gssize>(g_mapped_file_get_length(mapped)), "UTF-8", "EUC-JP",
                                        "?", nullptr, &written, error.out());
  if (!utf8) return std::nullopt;
  std::string text(utf8, written);
  g_free(utf8);
  return text;
}

// Resident memory of this process, in kilobytes (for the trace that the
// benchmark reads).
long ResidentKb() {
  long kb = 0;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    }
    fclose(f);
  }
  return kb;
}

}  // namespace

// What the workers share with the service; it outlives the service while a
// worker still holds it.
struct DictionaryService::State {
  std::mutex load_mutex;
  bool loaded = false;  // guarded by load_mutex; what follows is fixed once it is set
  std::vector<std::string> missing;
  std::unique_ptr<bridge::EdictIndex> edict;
  std::unordered_map<std::string, std::string> kanjidic;  // kanji -> its line
  struct WordNetPart {
    GRef<GMappedFile> index;
    GRef<GMappedFile> data;
    std::multimap<std::string, std::string, std::less<>> exceptions;
  };
  std::optional<WordNetPart> wordnet[4];
  std::unique_ptr<SandboxedSession> mecab;
  std::atomic<int> running{0};

  // Worker thread. Each dictionary is read in a thread of its own: EDICT's
  // conversion and index are most of the first look-up's time.
  void Load() {
    std::lock_guard lock(load_mutex);
    if (loaded) return;
    const gint64 started = g_get_monotonic_time();
    const long rss_before = ResidentKb();
    const std::string root = DataRoot();
    std::thread edict_reader([&] {
      if (auto text = ReadEucJp(root + kEdict)) edict = std::make_unique<bridge::EdictIndex>(std::move(*text));
    });
    if (auto text = ReadEucJp(root + kKanjidic)) {
      for (std::string_view line : bridge::Split(*text, '\n')) {
        bridge::KanjiEntry k;
        if (bridge::ParseKanjidicLine(line, k)) kanjidic.emplace(k.kanji, std::string(line));
      }
    } else {
      missing.emplace_back("kanjidic");
    }
    bool wordnet_whole = true;
    for (bridge::WordNetPos pos : bridge::kWordNetPoses) {
      const std::string folder = root + kWordNet + "/";
      const std::string suffix = bridge::WordNetFileSuffix(pos);
      GMappedFile* index = g_mapped_file_new((folder + "index." + suffix).c_str(), FALSE, nullptr);
      GMappedFile* data = g_mapped_file_new((folder + "data." + suffix).c_str(), FALSE, nullptr);
      if (!index || !data) {
        if (index) g_mapped_file_unref(index);
        if (data) g_mapped_file_unref(data);
        wordnet_whole = false;
        continue;
      }
      WordNetPart part{AdoptGRef(index), AdoptGRef(data), {}};
      if (auto exc = ReadFile(folder + suffix + ".exc")) part.exceptions = bridge::ParseWordNetExceptions(*exc);
      wordnet[static_cast<int>(pos)] = std::move(part);
    }
    if (!wordnet_whole) missing.emplace_back("wordnet-base");
    const std::string mecab_program = root + kMecab;
    const std::string ipadic = root + kIpadic;
    if (!IsFile(mecab_program)) missing.emplace_back("mecab");
    if (!IsFile(ipadic + "/sys.dic")) missing.emplace_back("mecab-ipadic-utf8");
    if (IsFile(mecab_program) && IsFile(ipadic + "/sys.dic")) {
      bridge::RunLimits limits;
      limits.wall_ms = kMecabWallMs;
      // Its whole life: ten minutes of analysis is some hundred thousand look-ups.
      limits.cpu_seconds = 600;
      mecab = ProgramSandbox::Get().Session({bridge::MecabArgv(mecab_program, ipadic), {ipadic}}, limits);
      // Started now, beside EDICT's index, so that the first look-up does
      // not wait for it twice.
      if (mecab) mecab->Exchange("。", "EOS");
    }
    edict_reader.join();
    if (!edict) missing.emplace_back("edict");
    loaded = true;
    TestTrace("dictionary", "loaded in " + std::to_string((g_get_monotonic_time() - started) / 1000) + " ms, " +
                                std::to_string((ResidentKb() - rss_before) / 1024) + " MB");
  }

  bool Missing(std::string_view package) const {
    return std::find(missing.begin(), missing.end(), package) != missing.end();
  }

  // Worker thread.
  SchemeAnswer Respond(const bridge::LookUpRequest& request) {
    Load();
    const std::vector<std::uint32_t> text = bridge::CodePoints(request.text);
    bridge::LookUpAnswer answer;
    if (bridge::IsJapaneseAt(text, request.at)) {
      LookUpJapanese(request, text, answer);
    } else {
      LookUpEnglish(text, request.at, answer);
    }
    return {200, "application/json", bridge::LookUpAnswerJson(answer)};
  }

  void LookUpJapanese(const bridge::LookUpRequest& request, const std::vector<std::uint32_t>& text,
                      bridge::LookUpAnswer& answer) {
    answer.lang = "ja";
    answer.start = request.at;
    answer.length = 1;
    answer.found = bridge::Utf8(text, request.at, 1);
    for (const char* package : {"mecab", "mecab-ipadic-utf8", "edict"}) {
      if (Missing(package)) answer.missing.push_back({package});
    }
    std::vector<bridge::Morpheme> words;
    if (mecab && edict) {
      const auto output = mecab->Exchange(request.text, "EOS");
      TestTrace("dictionary", output ? "mecab answered" : "mecab failed");
      if (output) words = bridge::ParseMecabOutput(*output, request.text);
    }
    if (edict) {
      for (const bridge::Candidate& c : bridge::JapaneseCandidates(words, request.at)) {
        if (!edict->Has(c.key)) continue;
        answer.entries = edict->Find(c.key);
        answer.start = c.start;
        answer.length = c.length;
        answer.found = bridge::Utf8(text, c.start, c.length);
        break;
      }
      // A word MeCab does not know, or with no entry: the character itself.
      if (answer.entries.empty() && edict->Has(answer.found)) answer.entries = edict->Find(answer.found);
      if (!answer.entries.empty()) answer.sources.emplace_back("EDICT");
    }
    // A kanji alone (found so, or with nothing found around it) is also shown
    // as a character: its readings and meanings.
    const bool one_kanji = bridge::CodePoints(answer.found).size() == 1 && bridge::IsKanji(text[answer.start]);
    const bool headword_kanji = !answer.entries.empty() && bridge::CodePoints(answer.entries[0].headword).size() == 1;
    if (one_kanji || headword_kanji) {
      const std::string kanji = bridge::Utf8(text, answer.start, 1);
      if (Missing("kanjidic")) {
        answer.missing.push_back({"kanjidic"});
      } else if (auto it = kanjidic.find(kanji); it != kanjidic.end()) {
        bridge::KanjiEntry k;
        if (bridge::ParseKanjidicLine(it->second, k)) {
          answer.kanji.push_back(std::move(k));
          answer.sources.emplace_back("KANJIDIC");
        }
      }
    }
  }

  bool WordNetKnows(bridge::WordNetPos pos, std::string_view lemma) const {
    const auto& part = wordnet[static_cast<int>(pos)];
    return part && !bridge::WordNetIndexLine(View(part->index), lemma).empty();
  }

  static std::string_view View(const GRef<GMappedFile>& file) {
    return {g_mapped_file_get_contents(file.get()), g_mapped_file_get_length(file.get())};
  }

  // The entry of `lemma` as `pos`, its senses most frequent first.
  std::optional<bridge::DictionaryEntry> WordNetEntry(bridge::WordNetPos pos, const std::string& lemma) const {
    const auto& part = wordnet[static_cast<int>(pos)];
    if (!part) return std::nullopt;
    const std::string_view line = bridge::WordNetIndexLine(View(part->index), lemma);
    if (line.empty()) return std::nullopt;
    bridge::DictionaryEntry entry;
    entry.headword = lemma;
    std::replace(entry.headword.begin(), entry.headword.end(), '_', ' ');
    const std::string_view data = View(part->data);
    for (std::uint64_t offset : bridge::WordNetOffsets(line)) {
      if (entry.senses.size() >= kMostSynsets) break;
      if (offset >= data.size()) continue;
      std::size_t end = data.find('\n', offset);
      if (end == std::string_view::npos) end = data.size();
      bridge::Synset synset;
      if (!bridge::ParseWordNetData(data.substr(offset, end - offset), synset)) continue;
      bridge::Sense sense;
      sense.pos = bridge::WordNetPosName(pos);
      sense.glosses.push_back(synset.gloss);
      entry.senses.push_back(std::move(sense));
    }
    if (entry.senses.empty()) return std::nullopt;
    return entry;
  }

  void LookUpEnglish(const std::vector<std::uint32_t>& text, std::size_t at, bridge::LookUpAnswer& answer) {
    answer.lang = "en";
    const std::vector<bridge::LatinWord> words = bridge::LatinWordsAt(text, at);
    if (words.empty()) {
      answer.start = at;
      answer.length = 1;
      answer.found = bridge::Utf8(text, at, 1);
      return;
    }
    answer.start = words[0].start;
    answer.length = words[0].length;
    answer.found = bridge::Utf8(text, words[0].start, words[0].length);
    if (Missing("wordnet-base")) {
      answer.missing.push_back({"wordnet-base"});
      return;
    }
    // The longest phrase WordNet has, its first word in any of its base
    // forms ("gave up" is "give up"), before the word alone.
    for (std::size_t n = words.size(); n >= 1 && answer.entries.empty(); --n) {
      std::string rest;
      for (std::size_t i = 1; i < n; ++i) rest += "_" + words[i].text;
      for (bridge::WordNetPos pos : bridge::kWordNetPoses) {
        const auto& part = wordnet[static_cast<int>(pos)];
        if (!part) continue;
        std::vector<std::string> firsts;
        if (n == 1) {
          firsts = bridge::WordNetBaseForms(words[0].text, pos, part->exceptions,
                                            [&](std::string_view w) { return WordNetKnows(pos, w); });
        } else {
          firsts = bridge::WordNetBaseForms(words[0].text, pos, part->exceptions, [](std::string_view) { return true; });
        }
        for (const std::string& first : firsts) {
          auto entry = WordNetEntry(pos, first + rest);
          if (!entry) continue;
          const bool same = std::any_of(answer.entries.begin(), answer.entries.end(), [&](const auto& e) {
            return e.headword == entry->headword && e.senses[0].pos == entry->senses[0].pos;
          });
          if (!same) answer.entries.push_back(std::move(*entry));
        }
      }
      if (!answer.entries.empty()) {
        answer.start = words[0].start;
        answer.length = words[n - 1].start + words[n - 1].length - words[0].start;
        answer.found = bridge::Utf8(text, answer.start, answer.length);
      }
    }
    if (!answer.entries.empty()) answer.sources.emplace_back("WordNet");
  }
};

namespace {

}  // namespace

DictionaryService::DictionaryService() : key_(NewServiceKey()), state_(std::make_shared<State>()) {}

DictionaryService::~DictionaryService() { anchor_.Reset(); }

std::string DictionaryService::PageScript() const {
  return "Object.defineProperty(window, \"quirelleDictionary\", { value: Object.freeze({ base: \"" +
         std::string(bridge::kDictionaryPathPrefix) + key_ +
         "/\" }), writable: false, configurable: false, enumerable: false });";
}

void DictionaryService::Serve(WebKitURISchemeRequest* request, std::string_view raw_path,
                              std::string_view raw_query) {
  bridge::LookUpRequest parsed = bridge::ParseLookUpRequest(raw_path, raw_query, key_);
  // The key never goes into the trace, nor the text: only the answer.
  if (parsed.status != 200) {
    TestTrace("dictionary", "refused " + std::to_string(parsed.status));
    return FinishScheme(request, {parsed.status, "text/plain; charset=utf-8", "Not available"});
  }
  const gint64 started = g_get_monotonic_time();
  AnswerOnWorker(
      request, std::shared_ptr<std::atomic<int>>(state_, &state_->running), kMostAtOnce, anchor_.Weak(),
      [state = state_, asked = std::move(parsed)] { return state->Respond(asked); },
      [started](const SchemeAnswer& answer) {
        TestTrace("dictionary", "look-up " + std::to_string(answer.status) + " in " +
                                    std::to_string((g_get_monotonic_time() - started) / 1000) + " ms");
      });
}

}  // namespace quirelle::ui
