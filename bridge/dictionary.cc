// SPDX-License-Identifier: MIT
#include "bridge/dictionary.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

#include "bridge/split.h"
#include "bridge/voices.h"

namespace quirelle::bridge {
namespace {

// Leading blanks are only spaces and tabs, but trailing ones also include CR and LF, so a line cut
// from a CRLF file or a field at a line's end loses its line ending too.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Copies the pieces that Split yields into a vector so that callers can index fields by number and
// check how many there are.
std::vector<std::string_view> Fields(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::string_view f : Split(s, sep)) out.push_back(f);
  return out;
}

// Accepts ASCII letters and the code points from U+00C0 to U+024F, except × (U+00D7) and ÷
// (U+00F7), which sit inside that range but are not letters.
bool IsLatinLetter(std::uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

// Only ASCII and Latin-1 capitals are lowered, each by adding 32: 'É' (0xC9) becomes 'é' (0xE9).
// Letters from U+0100 upward are returned unchanged.
std::uint32_t LowerLatin(std::uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

}  // namespace

// Matches any path that starts with the prefix, and also the bare prefix without its last
// character.
bool IsDictionaryPath(std::string_view raw_path) {
  return raw_path.substr(0, kDictionaryPathPrefix.size()) == kDictionaryPathPrefix ||
         raw_path == kDictionaryPathPrefix.substr(0, kDictionaryPathPrefix.size() - 1);
}

// The returned request keeps its default fields unless every check passes. Status 413 means the
// text is too long and 400 means the query is malformed; only a complete request gets 200 together
// with its text and offset.
LookUpRequest ParseLookUpRequest(std::string_view raw_path, std::string_view raw_query, std::string_view key) {
  LookUpRequest request;
  if (!IsDictionaryPath(raw_path) || key.empty()) return request;
  const std::string_view rest = raw_path.substr(std::min(raw_path.size(), kDictionaryPathPrefix.size()));
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !SameServiceKey(rest.substr(0, slash), key)) return request;
  if (rest.substr(slash + 1) != "look-up") return request;
  // Escaped, each byte of the text takes up to three.
  if (raw_query.size() > 3 * kMaxLookUpBytes + 64) {
    request.status = 413;
    return request;
  }
  std::optional<std::string> text, at;
  for (std::string_view field : Split(raw_query, '&')) {
    if (field.empty()) continue;
    const std::size_t eq = field.find('=');
    const auto name = DecodeFormField(field.substr(0, eq));
    const auto value = DecodeFormField(eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1));
    // A name or value that will not decode, or a second "text" or "at", rejects the whole query
    // rather than letting a later field win. Fields with other names are ignored.
    if (!name || !value || (*name == "text" && text) || (*name == "at" && at)) {
      request.status = 400;
      return request;
    }
    if (*name == "text") text = *value;
    if (*name == "at") at = *value;
  }
  if (!text || !at || text->empty()) {
    request.status = 400;
    return request;
  }
  auto line = OneLineText(*text);
  if (!line) {
    request.status = 400;
    return request;
  }
  // The limit applies both to code points and to bytes of the line that OneLineText returns, not
  // to the escaped query.
  const std::size_t chars = CodePoints(*line).size();
  if (chars > kMaxLookUpChars || line->size() > kMaxLookUpBytes) {
    request.status = 413;
    return request;
  }
  std::size_t point = 0;
  // "at" must consist of digits only and must index a code point of the line. For the text 漢字 (two
  // code points), "1" is accepted, while "2", "-1" and "1x" all give 400.
  const auto [end, error] = std::from_chars(at->data(), at->data() + at->size(), point);
  if (error != std::errc() || end != at->data() + at->size() || point >= chars) {
    request.status = 400;
    return request;
  }
  request.text = std::move(*line);
  request.at = point;
  request.status = 200;
  return request;
}

// Decodes without validating. The lead byte alone sets the length, the mask keeps its payload
// bits, and each continuation byte adds six more. For あ (E3 81 82), n is 3, the lead gives 0x3,
// and the result is 0x3042. A sequence cut off by the end of the string is shortened so that no
// byte past the end is read.
std::vector<std::uint32_t> CodePoints(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + n > s.size()) n = s.size() - i;
    std::uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string Utf8(const std::vector<std::uint32_t>& cps, std::size_t from, std::size_t count) {
  std::string out;
  // When count is larger than the whole vector, the end is taken as the vector's size before from
  // + count is computed, so a very large count cannot wrap the sum.
  const std::size_t end = count > cps.size() ? cps.size() : std::min(cps.size(), from + count);
  for (std::size_t i = from; i < end; ++i) {
    const std::uint32_t c = cps[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Covers CJK Unified Ideographs, Extension A, the compatibility ideographs, planes 2 and 3
// (0x20000 to 0x2FFFF), and the iteration mark.
bool IsKanji(std::uint32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF) || c == 0x3005;  // 々
}

// Covers hiragana and katakana with their marks (U+3041 to U+30FF), the small katakana extensions,
// and halfwidth katakana.
bool IsKana(std::uint32_t c) {
  return (c >= 0x3041 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F);
}

bool IsJapaneseAt(const std::vector<std::uint32_t>& text, std::size_t at) {
  return at < text.size() && (IsKanji(text[at]) || IsKana(text[at]));
}

// Each MeCab line has the form "surface<TAB>comma fields". Field 0 is taken as the part of speech,
// field 1 as its subclass, field 6 as the base form and field 7 as the reading, and "*" is read as
// empty. A surface is searched for only after the previous word, so a repeated word maps in order:
// in 猫が猫を, the two 猫 land at offsets 0 and 2.
std::vector<Morpheme> ParseMecabOutput(std::string_view output, std::string_view analysed) {
  std::vector<Morpheme> words;
  const std::vector<std::uint32_t> text = CodePoints(analysed);
  std::size_t at = 0;
  for (std::string_view line : Split(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "EOS") break;
    const std::size_t tab = line.find('\t');
    // Lines without a tab, or with an empty surface, are skipped and not treated as an end of the
    // output.
    if (tab == std::string_view::npos || tab == 0) continue;
    Morpheme m;
    m.surface = std::string(line.substr(0, tab));
    const std::vector<std::string_view> f = Fields(line.substr(tab + 1), ',');
    const auto field = [&](std::size_t i) { return i < f.size() && f[i] != "*" ? std::string(f[i]) : std::string(); };
    m.pos = field(0);
    m.pos1 = field(1);
    m.base = field(6);
    if (m.base.empty()) m.base = m.surface;
    m.reading = field(7);
    const std::vector<std::uint32_t> surface = CodePoints(m.surface);
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size())), text.end(),
                                   surface.begin(), surface.end());
    // A word that is not in the line (MeCab's output is not this line's)
    // ends the analysis rather than placing words where they are not.
    if (surface.empty() || found == text.end()) break;
    m.start = static_cast<std::size_t>(found - text.begin());
    m.length = surface.size();
    at = m.start + m.length;
    words.push_back(std::move(m));
  }
  return words;
}

std::vector<std::string> MecabArgv(const std::string& program, const std::string& dictionary_folder) {
  // Passing /dev/null to -r gives MeCab an empty resource file, so the dictionary is chosen only
  // by the -d folder.
  return {program, "-r", "/dev/null", "-d", dictionary_folder};
}

// Candidates run from the longest compound down to the single word under `at`. Each candidate
// joins the earlier words' surfaces with the last word's base form, and then with its surface if
// that differs. Start and length are code-point offsets into the analysed line.
std::vector<Candidate> JapaneseCandidates(const std::vector<Morpheme>& words, std::size_t at) {
  std::vector<Candidate> out;
  std::size_t first = words.size();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (at >= words[i].start && at < words[i].start + words[i].length) {
      first = i;
      break;
    }
  }
  // An `at` that falls outside every word, such as one in text MeCab did not place, gives no
  // candidates.
  if (first == words.size()) return out;
  // A compound of more than five words is a phrase, not an entry.
  constexpr std::size_t kLongest = 5;
  const std::size_t last = std::min(words.size(), first + kLongest);
  for (std::size_t end = last; end > first; --end) {
    std::string written;
    for (std::size_t i = first; i + 1 < end; ++i) written += words[i].surface;
    const Morpheme& tail = words[end - 1];
    // The words as found: the inflection that follows the entry's last word
    // (た, ない, て) belongs to it on the page.
    std::size_t found_end = end;
    while (found_end < words.size() &&
           (words[found_end].pos == "助動詞" ||
            (words[found_end].pos == "助詞" && words[found_end].pos1 == "接続助詞" &&
             (words[found_end].surface == "て" || words[found_end].surface == "で")))) {
      ++found_end;
    }
    const std::size_t start = words[first].start;
    // The span covers the inflections absorbed above. For 食べ and た, the entry 食べる is offered first
    // and 食べ second, and both carry the span of 食べた.
    const std::size_t length = words[found_end - 1].start + words[found_end - 1].length - start;
    out.push_back({written + tail.base, start, length});
    if (tail.base != tail.surface) out.push_back({written + tail.surface, start, length});
  }
  return out;
}

// --- EDICT ---

namespace {

// The first of "K1;K2(P)" forms, without EDICT2's (P) and (iK) marks.
std::string_view FirstForm(std::string_view forms) {
  // "図書館(P);圖書館" becomes "図書館": only the first form is kept, and anything from the first '('
  // onward is dropped.
  const std::size_t semi = forms.find(';');
  if (semi != std::string_view::npos) forms = forms.substr(0, semi);
  const std::size_t paren = forms.find('(');
  if (paren != std::string_view::npos) forms = forms.substr(0, paren);
  return TrimSpaces(forms);
}

struct EdictHead {
  std::string_view headword;
  std::string_view readings;  // "R1;R2" or empty
  std::string_view body;      // from the first "/"
};

// An EDICT line has the form "headword [readings] /gloss/gloss/". The headword part ends at the
// first " /". A "[" without a closing "]", a line without " /", or an empty headword means the
// line is not an entry.
std::optional<EdictHead> SplitEdict(std::string_view line) {
  const std::size_t slash = line.find(" /");
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  EdictHead head;
  std::string_view left = line.substr(0, slash);
  head.body = line.substr(slash + 2);
  const std::size_t open = left.find(" [");
  if (open != std::string_view::npos) {
    const std::size_t close = left.find(']', open);
    if (close == std::string_view::npos) return std::nullopt;
    head.readings = left.substr(open + 2, close - open - 2);
    left = left.substr(0, open);
  }
  head.headword = TrimSpaces(left);
  if (head.headword.empty()) return std::nullopt;
  return head;
}

bool IsSenseNumber(std::string_view tag) {
  if (tag.empty()) return false;
  for (char c : tag) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool ParseEdictLine(std::string_view line, DictionaryEntry& entry) {
  const auto head = SplitEdict(line);
  // The file's first line describes the file.
  if (!head || head->body.rfind("EDICT", 0) == 0) return false;
  entry = {};
  entry.headword = std::string(FirstForm(head->headword));
  entry.reading = std::string(FirstForm(head->readings));
  Sense current;
  for (std::string_view field : Split(head->body, '/')) {
    field = TrimSpaces(field);
    if (field.empty() || field == "(P)" || field.rfind("EntL", 0) == 0) continue;
    // Leading "(tags)": parts of speech, sense numbers and usage marks.
    std::vector<std::string_view> pos_tags;
    bool new_sense = false;
    // Each leading parenthesised tag is taken off in turn. Digits only, as in "(2)", mark a new
    // sense; every other tag, usage marks included, is added to the sense's pos list.
    while (!field.empty() && field.front() == '(') {
      const std::size_t close = field.find(')');
      if (close == std::string_view::npos) break;
      const std::string_view tag = field.substr(1, close - 1);
      if (IsSenseNumber(tag)) {
        new_sense = true;
      } else if (!tag.empty()) {
        pos_tags.push_back(tag);
      }
      field = TrimSpaces(field.substr(close + 1));
    }
    // A sense number or a part of speech starts a new sense only once the current sense has a
    // gloss. So "(n) (1) cat" opens the first sense and "(2) kitty" closes it before starting the
    // second.
    if ((new_sense || !pos_tags.empty()) && !current.glosses.empty()) {
      entry.senses.push_back(std::move(current));
      current = {};
    }
    for (std::string_view tag : pos_tags) {
      if (!current.pos.empty()) current.pos += ',';
      current.pos += tag;
    }
    if (!field.empty()) current.glosses.emplace_back(field);
  }
  if (!current.glosses.empty()) entry.senses.push_back(std::move(current));
  return !entry.senses.empty();
}

// Returns every written form and every reading, each stripped of its "(...)" marks. The views
// point into `line`, so they stay valid only while the line's storage does.
std::vector<std::string_view> EdictKeys(std::string_view line) {
  std::vector<std::string_view> keys;
  const auto head = SplitEdict(line);
  if (!head) return keys;
  for (std::string_view part : {head->headword, head->readings}) {
    for (std::string_view form : Split(part, ';')) {
      const std::size_t paren = form.find('(');
      if (paren != std::string_view::npos) form = form.substr(0, paren);
      form = TrimSpaces(form);
      if (!form.empty()) keys.push_back(form);
    }
  }
  return keys;
}

// A line is indexed only if SplitEdict accepts it. Each key records its offset and length in
// text_, its line number, and whether it came from the readings. The reserve calls only guess the
// counts from the text's size.
EdictIndex::EdictIndex(std::string utf8_text) : text_(std::move(utf8_text)) {
  lines_.reserve(text_.size() / 64);
  keys_.reserve(text_.size() / 32);
  std::size_t start = 0;
  while (start < text_.size()) {
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    const std::string_view line(text_.data() + start, end - start);
    const auto head = SplitEdict(line);
    if (head) {
      const auto line_no = static_cast<std::uint32_t>(lines_.size());
      lines_.push_back(static_cast<std::uint32_t>(start));
      const std::vector<std::string_view> keys = EdictKeys(line);
      for (std::string_view k : keys) {
        // A key is a reading when it points at or past the start of the bracketed readings, since
        // EdictKeys returns views into the same line.
        const bool reading = k.data() >= head->readings.data() && !head->readings.empty();
        keys_.push_back({static_cast<std::uint32_t>(k.data() - text_.data()), static_cast<std::uint32_t>(k.size()),
                         line_no, reading});
      }
    }
    start = end + 1;
  }
  // Keys sort by their bytes. Among equal keys, written forms come before readings, and each group
  // stays in line order; Find depends on this order for lower_bound and for its first ranking.
  std::sort(keys_.begin(), keys_.end(), [this](const Key& a, const Key& b) {
    const int c = KeyText(a).compare(KeyText(b));
    if (c != 0) return c < 0;
    if (a.reading != b.reading) return !a.reading;
    return a.line < b.line;
  });
  keys_.shrink_to_fit();
  lines_.shrink_to_fit();
}

// Binary search over the sorted keys; only an exact match counts, not a prefix.
bool EdictIndex::Has(std::string_view key) const {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                                   [this](const Key& k, std::string_view v) { return KeyText(k) < v; });
  return it != keys_.end() && KeyText(*it) == key;
}

// `most` caps the parsed entries returned. Lines that fail to parse do not count towards it.
std::vector<DictionaryEntry> EdictIndex::Find(std::string_view key, std::size_t most) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                             [this](const Key& k, std::string_view v) { return KeyText(k) < v; });
  struct Hit {
    std::string_view line;
    bool reading;
    bool common;
  };
  std::vector<Hit> hits;
  std::vector<std::uint32_t> seen;
  for (; it != keys_.end() && KeyText(*it) == key; ++it) {
    // One line can offer the same key twice, for instance two forms that are equal once their
    // marks are stripped; it is listed only once.
    if (std::find(seen.begin(), seen.end(), it->line) != seen.end()) continue;
    seen.push_back(it->line);
    const std::size_t start = lines_[it->line];
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    const std::string_view line = std::string_view(text_).substr(start, end - start);
    // Only "/(P)/" as a field of its own counts as common, not a (P) attached to a form.
    hits.push_back({line, it->reading, line.find("/(P)/") != std::string_view::npos});
  }
  // Spelt so before only read so; among those, the words EDICT marks as
  // common (P) first: 図書館 is としょかん before the rare ずしょかん.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.reading != b.reading) return !a.reading;
    return a.common && !b.common;
  });
  std::vector<DictionaryEntry> out;
  for (const Hit& h : hits) {
    if (out.size() >= most) break;
    DictionaryEntry entry;
    if (ParseEdictLine(h.line, entry)) out.push_back(std::move(entry));
  }
  return out;
}

// Counts capacities rather than sizes, which is the memory the index holds.
std::size_t EdictIndex::Bytes() const {
  return text_.capacity() + lines_.capacity() * sizeof(std::uint32_t) + keys_.capacity() * sizeof(Key);
}

// --- KANJIDIC ---

bool ParseKanjidicLine(std::string_view line, KanjiEntry& entry) {
  // Fields before the first '{' are separated by spaces. The first field is the kanji itself, and
  // the rest are codes or readings. Comment lines that start with '#' are not entries.
  if (line.empty() || line.front() == '#') return false;
  entry = {};
  const std::size_t brace = line.find('{');
  const std::string_view codes = brace == std::string_view::npos ? line : line.substr(0, brace);
  bool first = true;
  for (std::string_view field : Split(codes, ' ')) {
    if (field.empty()) continue;
    if (first) {
      entry.kanji = std::string(field);
      first = false;
      continue;
    }
    const std::vector<std::uint32_t> cps = CodePoints(field);
    // Readings start with kana (a "-" marks a prefix or suffix); the codes
    // are ASCII. T1/T2 mark name readings that follow: kept as readings.
    std::uint32_t lead = cps.empty() ? 0 : cps[0];
    if (lead == '-' && cps.size() > 1) lead = cps[1];
    // Katakana from U+30A1 to U+30FA is an on reading, and hiragana from U+3041 to U+3096 is a kun
    // reading. Any other field, such as an ASCII code, is dropped.
    if (lead >= 0x30A1 && lead <= 0x30FA) {
      entry.on.emplace_back(field);
    } else if (lead >= 0x3041 && lead <= 0x3096) {
      entry.kun.emplace_back(field);
    }
  }
  if (brace != std::string_view::npos) {
    std::string_view rest = line.substr(brace);
    while (!rest.empty()) {
      const std::size_t open = rest.find('{');
      if (open == std::string_view::npos) break;
      const std::size_t close = rest.find('}', open);
      if (close == std::string_view::npos) break;
      // Each {...} group is one meaning. Parsing stops at the first '{' that has no closing '}'.
      entry.meanings.emplace_back(rest.substr(open + 1, close - open - 1));
      rest = rest.substr(close + 1);
    }
  }
  return !entry.kanji.empty();
}

// --- WordNet ---

const char* WordNetFileSuffix(WordNetPos pos) {
  switch (pos) {
    case WordNetPos::kNoun:
      return "noun";
    case WordNetPos::kVerb:
      return "verb";
    case WordNetPos::kAdj:
      return "adj";
    case WordNetPos::kAdv:
      return "adv";
  }
  return "noun";
}

const char* WordNetPosName(WordNetPos pos) {
  switch (pos) {
    case WordNetPos::kNoun:
      return "noun";
    case WordNetPos::kVerb:
      return "verb";
    case WordNetPos::kAdj:
      return "adjective";
    case WordNetPos::kAdv:
      return "adverb";
  }
  return "noun";
}

// Each line has the form "inflected base1 base2 …" and maps the inflected word once to each of its
// bases. std::less<> lets callers look up a string_view without building a string.
std::multimap<std::string, std::string, std::less<>> ParseWordNetExceptions(std::string_view text) {
  std::multimap<std::string, std::string, std::less<>> out;
  for (std::string_view line : Split(text, '\n')) {
    const std::vector<std::string_view> f = Fields(TrimSpaces(line), ' ');
    for (std::size_t i = 1; i < f.size(); ++i) {
      if (!f[0].empty() && !f[i].empty()) out.emplace(std::string(f[0]), std::string(f[i]));
    }
  }
  return out;
}

// Forms are tried in order: listed exceptions, then the word as it is, then each suffix rule. A
// form is kept only if it is non-empty, new, and accepted by `known`. For the noun "boxes", "boxe"
// (from s) and "box" (from xes) are offered. Adverbs have no rules.
std::vector<std::string> WordNetBaseForms(std::string_view word, WordNetPos pos,
                                          const std::multimap<std::string, std::string, std::less<>>& exceptions,
                                          const std::function<bool(std::string_view)>& known) {
  std::vector<std::string> out;
  const auto add = [&](std::string form) {
    if (!form.empty() && std::find(out.begin(), out.end(), form) == out.end() && known(form)) {
      out.push_back(std::move(form));
    }
  };
  const auto [lo, hi] = exceptions.equal_range(word);
  for (auto it = lo; it != hi; ++it) add(it->second);
  add(std::string(word));
  // WordNet's detachment rules (morph.c), suffix and its replacement.
  struct Rule {
    std::string_view suffix, ending;
  };
  static constexpr Rule kNoun[] = {{"s", ""},     {"ses", "s"},   {"xes", "x"},   {"zes", "z"},
                                   {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
  static constexpr Rule kVerb[] = {{"s", ""},   {"ies", "y"}, {"es", "e"},   {"es", ""},
                                   {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
  static constexpr Rule kAdj[] = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};
  const Rule* rules = nullptr;
  std::size_t count = 0;
  if (pos == WordNetPos::kNoun) {
    rules = kNoun;
    count = std::size(kNoun);
  } else if (pos == WordNetPos::kVerb) {
    rules = kVerb;
    count = std::size(kVerb);
  } else if (pos == WordNetPos::kAdj) {
    rules = kAdj;
    count = std::size(kAdj);
  }
  // A noun ending in "ss" is not a plural (morph.c).
  const bool ss = word.size() > 2 && word.substr(word.size() - 2) == "ss";
  for (std::size_t i = 0; i < count; ++i) {
    const Rule& r = rules[i];
    // The break applies only to nouns: "glass" yields at most "glass" itself, never "glas".
    if (pos == WordNetPos::kNoun && ss) break;
    // The word must be longer than the suffix, so "s" by itself is never reduced to an empty stem.
    if (word.size() > r.suffix.size() && word.substr(word.size() - r.suffix.size()) == r.suffix) {
      add(std::string(word.substr(0, word.size() - r.suffix.size())) + std::string(r.ending));
    }
  }
  return out;
}

// A binary search over byte positions in a file sorted by lemma. Each probe moves back to the
// start of its line, and lo and hi always sit at line starts. The byte comparison must match the
// file's order, or an entry can be missed.
std::string_view WordNetIndexLine(std::string_view file, std::string_view lemma) {
  if (lemma.empty()) return {};
  // The licence at the top: lines that start with two spaces, before the
  // sorted entries.
  std::size_t lo = 0;
  // Licence lines start with a space. A file made only of them, or one whose last licence line has
  // no newline, has no entries.
  while (lo < file.size() && file[lo] == ' ') {
    const std::size_t nl = file.find('\n', lo);
    if (nl == std::string_view::npos) return {};
    lo = nl + 1;
  }
  std::size_t hi = file.size();
  const auto line_at = [&](std::size_t p) {
    while (p > lo && file[p - 1] != '\n') --p;
    std::size_t end = file.find('\n', p);
    if (end == std::string_view::npos) end = file.size();
    return std::pair<std::size_t, std::string_view>(p, file.substr(p, end - p));
  };
  while (lo < hi) {
    const auto [start, line] = line_at(lo + (hi - lo) / 2);
    const std::string_view word = line.substr(0, line.find(' '));
    if (word == lemma) return line;
    if (word < lemma) {
      lo = start + line.size() + 1;
    } else {
      hi = start;
    }
  }
  return {};
}

// An index line reads "lemma pos synset_cnt p_cnt [pointers] sense_cnt tagsense_cnt offsets…". The
// offsets are the last synset_cnt fields, counted from the end so that the variable run of
// pointers can be skipped.
std::vector<std::uint64_t> WordNetOffsets(std::string_view line) {
  std::vector<std::uint64_t> out;
  const std::vector<std::string_view> f = Fields(TrimSpaces(line), ' ');
  if (f.size() < 4) return out;
  std::size_t synsets = 0;
  std::from_chars(f[2].data(), f[2].data() + f[2].size(), synsets);
  // A count larger than the number of fields is ignored, because the loop start would otherwise
  // wrap below zero.
  if (synsets > f.size()) return out;
  for (std::size_t i = f.size() - synsets; i < f.size(); ++i) {
    std::uint64_t v = 0;
    const auto [end, error] = std::from_chars(f[i].data(), f[i].data() + f[i].size(), v);
    if (error == std::errc() && end == f[i].data() + f[i].size()) out.push_back(v);
  }
  return out;
}

// A data line reads "offset lex_filenum ss_type w_cnt word lex_id …", followed by " | gloss".
// w_cnt is hexadecimal, and words sit at every second field after it, each followed by its lex_id.
bool ParseWordNetData(std::string_view line, Synset& synset) {
  synset = {};
  const std::size_t bar = line.find(" | ");
  if (bar == std::string_view::npos) return false;
  synset.gloss = std::string(TrimSpaces(line.substr(bar + 3)));
  const std::vector<std::string_view> f = Fields(line.substr(0, bar), ' ');
  if (f.size() < 4) return false;
  unsigned count = 0;
  std::from_chars(f[3].data(), f[3].data() + f[3].size(), count, 16);
  for (std::size_t i = 0; i < count && 4 + 2 * i < f.size(); ++i) {
    std::string word(f[4 + 2 * i]);
    // Adjectives carry their position: "(a)", "(p)", "(ip)".
    const std::size_t paren = word.find('(');
    if (paren != std::string::npos) word.resize(paren);
    std::replace(word.begin(), word.end(), '_', ' ');
    synset.words.push_back(std::move(word));
  }
  return true;
}

// Finds the word containing `at`, moves back to its first letter, then collects up to `most`
// words. Each further word must follow after exactly one space. Letters are lowered and ’ becomes
// '. The length counts code points in the text, including any trimmed marks.
std::vector<LatinWord> LatinWordsAt(const std::vector<std::uint32_t>& text, std::size_t at, std::size_t most) {
  std::vector<LatinWord> out;
  const auto in_word = [&](std::size_t i) {
    return i < text.size() && (IsLatinLetter(text[i]) || text[i] == '\'' || text[i] == 0x2019 || text[i] == '-');
  };
  // Apostrophes and hyphens count as part of a word, so a click on one of them still finds that
  // word.
  if (!in_word(at)) return out;
  std::size_t start = at;
  while (start > 0 && in_word(start - 1)) --start;
  std::size_t i = start;
  while (out.size() < most && i < text.size()) {
    if (!in_word(i)) break;
    LatinWord w;
    w.start = i;
    while (in_word(i)) {
      const std::uint32_t c = text[i] == 0x2019 ? '\'' : LowerLatin(text[i]);
      w.text += Utf8({c});
      ++i;
    }
    w.length = i - w.start;
    // Possessives and quotes around a word are not part of its entry.
    while (!w.text.empty() && (w.text.back() == '\'' || w.text.back() == '-')) w.text.pop_back();
    // In "The cat's tail", a click on 'a' gives "cat" with a length of 5, then "tail". A bare "'s"
    // is kept.
    if (w.text.size() > 2 && w.text.substr(w.text.size() - 2) == "'s") w.text.resize(w.text.size() - 2);
    out.push_back(std::move(w));
    // Words of one phrase are apart by one space.
    if (i < text.size() && text[i] == ' ' && in_word(i + 1)) {
      ++i;
    } else {
      break;
    }
  }
  return out;
}

std::string MissingPackageMessage(std::string_view package) {
  return "辞書のパッケージ " + std::string(package) + " が入っていません（sudo apt install " + std::string(package) +
         "）";
}

std::string LookUpAnswerJson(const LookUpAnswer& a) {
  // ordered_json keeps the keys in the order they are set here, so the output always lists them in
  // that order.
  nlohmann::ordered_json j;
  j["lang"] = a.lang;
  j["found"] = a.found;
  j["start"] = a.start;
  j["length"] = a.length;
  auto& entries = j["entries"] = nlohmann::ordered_json::array();
  for (const DictionaryEntry& e : a.entries) {
    nlohmann::ordered_json entry;
    entry["headword"] = e.headword;
    entry["reading"] = e.reading;
    auto& senses = entry["senses"] = nlohmann::ordered_json::array();
    for (const Sense& s : e.senses) senses.push_back({{"pos", s.pos}, {"glosses", s.glosses}});
    entries.push_back(std::move(entry));
  }
  auto& kanji = j["kanji"] = nlohmann::ordered_json::array();
  for (const KanjiEntry& k : a.kanji) {
    kanji.push_back({{"kanji", k.kanji}, {"on", k.on}, {"kun", k.kun}, {"meanings", k.meanings}});
  }
  j["sources"] = a.sources;
  auto& missing = j["missing"] = nlohmann::ordered_json::array();
  for (const MissingPackage& m : a.missing) {
    missing.push_back({{"package", m.package}, {"message", MissingPackageMessage(m.package)}});
  }
  // Text from the files may hold bytes that are no UTF-8: replaced, never thrown.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quirelle::bridge
