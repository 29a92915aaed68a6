// SPDX-License-Identifier: MIT
#include "ui/view/voice_service.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/voices.h"
#include "ui/glib/holders.h"
#include "ui/glib/sandboxed_run.h"
#include "ui/test_trace.h"
#include "ui/view/scheme_answer.h"
#include "ui/view/service_key.h"

namespace quirelle::ui {

QUIRELLE_GREF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref);

namespace {

// Debian's Open JTalk dictionary (open-jtalk-mecab-naist-jdic).
constexpr char kOpenJTalkDictionary[] = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
// Listing the voices is quick; a hung eSpeak NG must not hold the list.
constexpr unsigned kListLimitMs = 5000;
// The page asks for one sentence and perhaps the next; more at once is not
// the reader's page, and waits for nobody.
constexpr int kMostAtOnce = 8;

using Answer = SchemeAnswer;

std::string ProgramPath(const char* name) {
  GUniquePtr<char> found(g_find_program_in_path(name));
  return found ? std::string(found.get()) : std::string();
}

std::vector<std::string> HtsVoicesIn(const std::string& folder) {
  std::vector<std::string> files;
  if (folder.empty()) return files;
  GUniquePtr<char> voices(g_build_filename(folder.c_str(), "voices", nullptr));
  GErrorOut error;
  GDir* dir = g_dir_open(voices.get(), 0, error.out());
  if (!dir) return files;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_suffix(name, ".htsvoice")) continue;
    GUniquePtr<char> path(g_build_filename(voices.get(), name, nullptr));
    if (g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) files.emplace_back(path.get());
  }
  g_dir_close(dir);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// What the workers share with the service; it outlives the service while a
// worker still holds it.
struct VoiceService::State {
  std::mutex mutex;
  std::string folder;                   // guarded by mutex
  bool discovered = false;              // guarded by mutex
  bridge::SynthesizerPaths paths;       // guarded by mutex, fixed once discovered
  std::vector<bridge::Voice> voices;    // guarded by mutex, fixed once discovered
  std::atomic<int> running{0};

  // Worker thread.
  void Discover() {
    std::string at;
    {
      std::lock_guard lock(mutex);
      if (discovered) return;
      at = folder;
    }
    bridge::SynthesizerPaths found;
    found.open_jtalk = ProgramPath("open_jtalk");
    GUniquePtr<char> dic_file(g_build_filename(kOpenJTalkDictionary, "sys.dic", nullptr));
    if (g_file_test(dic_file.get(), G_FILE_TEST_IS_REGULAR)) found.open_jtalk_dictionary = kOpenJTalkDictionary;
    found.htsvoices = HtsVoicesIn(at);
    found.espeak = ProgramPath("espeak-ng");
    std::vector<bridge::Voice> espeak;
    const ProgramSandbox& sandbox = ProgramSandbox::Get();
    if (!found.espeak.empty() && sandbox.Available()) {
      bridge::RunLimits limits;
      limits.wall_ms = kListLimitMs;
      const RunOutcome listing = sandbox.Run({{found.espeak, "--voices"}, {}}, "", limits);
      TestTrace("voice", "run list " + listing.Describe());
      if (listing.Succeeded()) espeak = bridge::ParseEspeakVoices(listing.output);
    }
    std::lock_guard lock(mutex);
    if (discovered) return;
    paths = std::move(found);
    voices = bridge::VoicesFor(paths, espeak);
    // With no sandbox the voices are listed, and say why they cannot speak:
    // a book's text never reaches a synthesizer running bare.
    if (!sandbox.Available()) {
      for (bridge::Voice& v : voices) v.unavailable = sandbox.Unavailable();
    }
    discovered = true;
  }

  // Worker thread.
  Answer Respond(const bridge::VoiceRequest& request) {
    Discover();
    if (request.endpoint == bridge::VoiceEndpoint::kList) {
      std::lock_guard lock(mutex);
      return {200, "application/json", bridge::VoiceListJson(voices)};
    }
    std::optional<bridge::Voice> voice;
    bridge::SynthesizerPaths with;
    {
      std::lock_guard lock(mutex);
      if (const bridge::Voice* v = bridge::FindVoice(voices, request.voice)) voice = *v;
      with = paths;
    }
    if (!voice) return {404, "text/plain; charset=utf-8", "no such voice"};
    if (!voice->unavailable.empty()) return {503, "text/plain; charset=utf-8", voice->unavailable};
    if (!bridge::FitsSynthesizer(*voice, request.text)) return {413, "text/plain; charset=utf-8", "too long"};
    const bool trace = request.endpoint == bridge::VoiceEndpoint::kReading;
    // Only Open JTalk works out a reading of its own; for the others the
    // page already has the text, and the service echoes nothing back.
    if (trace && voice->synthesizer != bridge::Synthesizer::kOpenJTalk) {
      return {404, "text/plain; charset=utf-8", "no reading for this voice"};
    }
    const RunOutcome run =
        ProgramSandbox::Get().Run({bridge::SynthesizerArgv(with, *voice, trace), bridge::SynthesizerFiles(with, *voice)},
                                  request.text, bridge::SynthesisLimits(request.text));
    TestTrace("voice", std::string("run ") + (trace ? "reading " : "speak ") + run.Describe());
    if (!run.Succeeded()) return {503, "text/plain; charset=utf-8", "the voice did not answer"};
    if (trace) return {200, "text/plain; charset=utf-8", bridge::ReadingFromTrace(run.output)};
    std::string wav = run.output;
    if (!bridge::FixWavSizes(wav)) return {503, "text/plain; charset=utf-8", "the voice did not answer"};
    return {200, "audio/wav", std::move(wav)};
  }
};

namespace {

const char* EndpointName(bridge::VoiceEndpoint e) {
  switch (e) {
    case bridge::VoiceEndpoint::kList:
      return "voices";
    case bridge::VoiceEndpoint::kSpeak:
      return "speak";
    case bridge::VoiceEndpoint::kReading:
      return "reading";
  }
  return "?";
}

}  // namespace

VoiceService::VoiceService() : key_(NewServiceKey()), state_(std::make_shared<State>()) {}

VoiceService::~VoiceService() { anchor_.Reset(); }

void VoiceService::SetProgramFolder(std::string folder) {
  std::lock_guard lock(state_->mutex);
  if (state_->folder == folder) return;
  state_->folder = std::move(folder);
  state_->discovered = false;
}

std::string VoiceService::PageScript() const {
  return "Object.defineProperty(window, \"quirelleVoiceService\", { value: Object.freeze({ base: \"" +
         std::string(bridge::kVoicePathPrefix) + key_ +
         "/\" }), writable: false, configurable: false, enumerable: false });";
}

void VoiceService::Serve(WebKitURISchemeRequest* request, std::string_view raw_path, std::string_view raw_query) {
  bridge::VoiceRequest parsed = bridge::ParseVoiceRequest(raw_path, raw_query, key_);
  // The key never goes into the trace: only what was asked and the answer.
  const std::string what = parsed.status == 200 ? EndpointName(parsed.endpoint) : "refused";
  if (parsed.status != 200) {
    TestTrace("voice", what + " " + std::to_string(parsed.status));
    return FinishScheme(request, {parsed.status, "text/plain; charset=utf-8", "Not available"});
  }
  const bridge::VoiceEndpoint endpoint = parsed.endpoint;
  AnswerOnWorker(
      request, std::shared_ptr<std::atomic<int>>(state_, &state_->running), kMostAtOnce, anchor_.Weak(),
      [state = state_, asked = std::move(parsed)] { return state->Respond(asked); },
      [endpoint](const SchemeAnswer& answer) {
        TestTrace("voice", std::string(EndpointName(endpoint)) + " " + std::to_string(answer.status));
      });
}

}  // namespace quirelle::ui
