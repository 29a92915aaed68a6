// SPDX-License-Identifier: MIT
// The host's voice service, the parts that need no GLib: which requests of
// the reader page it answers, which voices there are, the command line that
// makes each one speak, and what comes back from the synthesizers.
//
// The page reaches the service at /.voices/<key>/<endpoint> on its own
// origin. The key is made anew for every run and given only to the reader's
// top frame: a book's documents share that origin but run no script, so the
// key is what keeps a book's markup (an <audio> or <img> pointing there)
// from making the host synthesize. The synthesizers are separate programs
// started with an argument vector, never through a shell; the text goes on
// standard input. Pure: no I/O. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/sandbox.h"

namespace quirelle::bridge {

inline constexpr std::string_view kVoicePathPrefix = "/.voices/";
// The text as sent; the page says one sentence at a time and splits longer
// ones before they get here.
inline constexpr std::size_t kMaxSpokenBytes = 1000;
// What Open JTalk makes of the text, which is what must fit: Open JTalk
// 1.11 widens every ASCII character to a three-byte full-width one into a
// stack buffer of about 1 KB: some 340 ASCII characters overrun it. A
// little under half of that keeps a wide margin.
inline constexpr std::size_t kMaxWidenedBytes = 450;
// And what it costs it to say: an ASCII letter or digit takes it about
// four times a kana's time (it spells or counts them), 8 ms against 2-3 ms
// here. 240 units are a second or two of work.
inline constexpr std::size_t kMaxSpeechUnits = 240;
// Everything else in a request is short: a voice id and the field names.
inline constexpr std::size_t kMaxQueryBytes = 4 * kMaxSpokenBytes + 256;
// A key is 32 hexadecimal digits (128 random bits).
inline constexpr std::size_t kVoiceKeyLength = 32;

enum class VoiceEndpoint {
  kList,     // GET voices: the voices as JSON
  kSpeak,    // GET speak?voice=&text=: audio/wav
  kReading,  // GET reading?voice=&text=: what the voice will say, as text
};

struct VoiceRequest {
  // 200 to serve; 404 for a path that is not the service's or carries the
  // wrong key, 400 for missing or malformed fields, 413 for text too long
  // (and the service answers 413 for text its voice cannot take whole:
  // FitsSynthesizer).
  int status = 404;
  VoiceEndpoint endpoint = VoiceEndpoint::kList;
  std::string voice;
  // Valid UTF-8 on one line: every control character (line breaks too) is
  // a space, since a synthesizer reads a line break as the end of input;
  // runs of one mark folded (FoldRepeatedMarks).
  std::string text;
};

struct SpeechCost {
  std::size_t widened_bytes = 0;  // ASCII counted as three bytes
  std::size_t units = 0;          // ASCII letters and digits 4, any other character 1
};
SpeechCost SpeechCostOf(std::string_view utf8);

// Runs of more than three of one punctuation mark, symbol or space cut to
// three: "あ((((…" four hundred times says nothing more than three would,
// and such runs are what overruns and stalls synthesizers. Letters, digits
// and kana are left as they are. `utf8` must be valid.
std::string FoldRepeatedMarks(std::string_view utf8);

// True for every path under the service's prefix, whatever follows: such
// a path is never looked up as a file.
bool IsVoicePath(std::string_view raw_path);

// `raw_path` and `raw_query` as sent (percent-encoded); `key` the run's key.
VoiceRequest ParseVoiceRequest(std::string_view raw_path, std::string_view raw_query, std::string_view key);

// 32 hexadecimal digits from 16 random bytes.
std::string VoiceKeyFromBytes(const unsigned char (&random)[16]);

enum class Synthesizer { kOpenJTalk, kEspeak };

struct Voice {
  std::string id;    // unique in the list: "<synthesizer>-<model name>"
  std::string lang;  // BCP 47
  std::string name;  // for the voice menu
  Synthesizer synthesizer = Synthesizer::kEspeak;
  // Open JTalk: the .htsvoice file; eSpeak NG: the voice's file name
  // ("gmw/en-GB-x-rp"), which -v takes.
  std::string model;
  // Why it cannot speak on this machine (no sandbox to run it in); empty
  // when it can.
  std::string unavailable;
};

// What the machine has; empty strings for what it lacks.
struct SynthesizerPaths {
  std::string open_jtalk;             // the open_jtalk program
  std::string open_jtalk_dictionary;  // its MeCab dictionary folder
  std::vector<std::string> htsvoices;  // .htsvoice files beside the program
  std::string espeak;                 // the espeak-ng program
};

// The voices eSpeak NG lists (`espeak-ng --voices`), as voices of ours.
// Japanese is left out: eSpeak NG reads kanji as the words "Chinese letter",
// and a book in Japanese is better told there is no voice than read so.
std::vector<Voice> ParseEspeakVoices(std::string_view listing);

// Open JTalk's voices (one per .htsvoice file), when the program and its
// dictionary are there, followed by `espeak_voices` when eSpeak NG is.
std::vector<Voice> VoicesFor(const SynthesizerPaths& paths, const std::vector<Voice>& espeak_voices);

// The voices as the page's JSON: [{"id","lang","name"[,"unavailable"]}...].
std::string VoiceListJson(const std::vector<Voice>& voices);

const Voice* FindVoice(const std::vector<Voice>& voices, std::string_view id);

// The command that writes `voice`'s speech of standard input as WAV to
// standard output; with `trace`, Open JTalk's analysis of the text instead.
std::vector<std::string> SynthesizerArgv(const SynthesizerPaths& paths, const Voice& voice, bool trace = false);

// The limits a synthesizer runs `text` under: a sentence normally takes it
// a fifth of a second, so a run ten times longer than its text could need,
// on a busy machine, is stuck and is ended.
RunLimits SynthesisLimits(std::string_view text);

// The files and folders `voice`'s synthesizer reads besides its libraries:
// all its sandbox shows it.
std::vector<std::string> SynthesizerFiles(const SynthesizerPaths& paths, const Voice& voice);

// Whether `voice`'s synthesizer takes `text` (a request's, folded) in one
// run: Open JTalk within kMaxWidenedBytes and kMaxSpeechUnits; eSpeak NG,
// which widens nothing and reads a few hundred words a second, anything
// within kMaxSpokenBytes.
bool FitsSynthesizer(const Voice& voice, std::string_view text);

// A WAV file whose RIFF and data sizes say what the bytes hold: eSpeak NG
// writes "unknown" sizes when it writes to a pipe. Returns false for bytes
// that are no PCM WAV file.
bool FixWavSizes(std::string& wav);

// The reading Open JTalk gives the text, in hiragana, from its trace
// ("[Text analysis result]": one word a line, its reading in the ninth
// field): the words as they will be said, e.g. 今日は晴れ → きょうははれ.
// Symbols read as pauses come out as "、"; words with no reading as written.
std::string ReadingFromTrace(std::string_view trace);

// Katakana (U+30A1–U+30F6) as hiragana; everything else unchanged.
std::string KatakanaToHiragana(std::string_view text);

// Shared with the other services under the reader's origin (the dictionary):
// a form field as URLSearchParams writes it (nullopt for a broken escape);
// valid UTF-8 with control characters as spaces (nullopt when not UTF-8);
// keys compared in time that does not depend on where they differ.
std::optional<std::string> DecodeFormField(std::string_view raw);
std::optional<std::string> OneLineText(std::string_view text);
bool SameServiceKey(std::string_view a, std::string_view b);

}  // namespace quirelle::bridge
