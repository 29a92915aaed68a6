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
#include "ui/test_trace.h"

namespace quirelle::ui {

QUIRELLE_GREF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref);
QUIRELLE_GREF_TRAITS(GMainContext, g_main_context_ref, g_main_context_unref);
QUIRELLE_GREF_TRAITS(GSource, g_source_ref, g_source_unref);

namespace {

// Debian's Open JTalk dictionary (open-jtalk-mecab-naist-jdic).
constexpr char kOpenJTalkDictionary[] = "/var/lib/mecab/dic/open-jtalk/naist-jdic";
// A sentence takes Open JTalk a fifth of a second here; a synthesizer that
// runs this long is stuck, and is ended.
constexpr guint kRunLimitMs = 10000;
// Listing the voices is quick; a hung eSpeak NG must not hold the list.
constexpr guint kListLimitMs = 5000;
// The page asks for one sentence and perhaps the next; more at once is not
// the reader's page, and waits for nobody.
constexpr int kMostAtOnce = 8;

struct Answer {
  int status = 500;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

// The program's output, or nullopt when it could not start, failed, or ran
// past `limit_ms` (then it is ended). Runs on a worker thread: the waiting
// happens on a main context of the worker's own.
std::optional<std::string> RunProgram(const std::vector<std::string>& argv, const std::string& input,
                                      guint limit_ms) {
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);

  auto context = AdoptGRef(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  struct Run {
    bool done = false;
    bool ok = false;
    GBytes* out = nullptr;
  } run;
  auto cancellable = AdoptGRef(g_cancellable_new());
  GErrorOut error;
  auto process = AdoptGRef(g_subprocess_newv(args.data(),
                                             static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                           G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                           G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                             error.out()));
  std::optional<std::string> result;
  if (process) {
    auto in = AdoptGRef(g_bytes_new(input.data(), input.size()));
    g_subprocess_communicate_async(
        process.get(), in.get(), cancellable.get(),
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Run*>(data);
          r->ok = g_subprocess_communicate_finish(G_SUBPROCESS(source), res, &r->out, nullptr, nullptr);
          r->done = true;
        },
        &run);
    auto timer = AdoptGRef(g_timeout_source_new(limit_ms));
    g_source_set_callback(
        timer.get(),
        [](gpointer c) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(c));
          return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(timer.get(), context.get());
    while (!run.done) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer.get());
    if (!run.ok) {
      g_subprocess_force_exit(process.get());
    } else if (g_subprocess_get_if_exited(process.get()) && g_subprocess_get_exit_status(process.get()) == 0) {
      gsize size = 0;
      const auto* bytes = run.out ? static_cast<const char*>(g_bytes_get_data(run.out, &size)) : nullptr;
      result = std::string(bytes ? bytes : "", size);
    }
    // Reaps the child: communicate has seen its output end, not its exit.
    g_subprocess_wait(process.get(), nullptr, nullptr);
    if (run.out) g_bytes_unref(run.out);
  }
  g_main_context_pop_thread_default(context.get());
  return result;
}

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
    if (!found.espeak.empty()) {
      if (auto listing = RunProgram({found.espeak, "--voices"}, "", kListLimitMs)) {
        espeak = bridge::ParseEspeakVoices(*listing);
      }
    }
    std::lock_guard lock(mutex);
    if (discovered) return;
    paths = std::move(found);
    voices = bridge::VoicesFor(paths, espeak);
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
    if (request.endpoint == bridge::VoiceEndpoint::kReading) {
      if (voice->synthesizer != bridge::Synthesizer::kOpenJTalk) {
        return {200, "text/plain; charset=utf-8", request.text};
      }
      auto trace = RunProgram(bridge::SynthesizerArgv(with, *voice, true), request.text, kRunLimitMs);
      if (!trace) return {503, "text/plain; charset=utf-8", "the voice did not answer"};
      return {200, "text/plain; charset=utf-8", bridge::ReadingFromTrace(*trace)};
    }
    auto wav = RunProgram(bridge::SynthesizerArgv(with, *voice), request.text, kRunLimitMs);
    if (!wav || !bridge::FixWavSizes(*wav)) return {503, "text/plain; charset=utf-8", "the voice did not answer"};
    return {200, "audio/wav", std::move(*wav)};
  }
};

namespace {

void Finish(WebKitURISchemeRequest* request, const Answer& answer) {
  auto bytes = AdoptGRef(g_bytes_new(answer.body.data(), answer.body.size()));
  auto body = AdoptGRef(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = AdoptGRef(webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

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

struct Job {
  std::shared_ptr<VoiceService::State> state;
  bridge::VoiceRequest request;
  Answer answer;
};

}  // namespace

VoiceService::VoiceService() : state_(std::make_shared<State>()) {
  unsigned char random[16];
  for (unsigned char& b : random) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  // GLib's generator is seeded from /dev/urandom; draw the key from the
  // system's source itself where it can be read.
  if (FILE* f = fopen("/dev/urandom", "rb")) {
    unsigned char fresh[16];
    if (fread(fresh, 1, sizeof fresh, f) == sizeof fresh) std::copy(std::begin(fresh), std::end(fresh), random);
    fclose(f);
  }
  key_ = bridge::VoiceKeyFromBytes(random);
}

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
    return Finish(request, {parsed.status, "text/plain; charset=utf-8", "Not available"});
  }
  if (state_->running.fetch_add(1) >= kMostAtOnce) {
    state_->running.fetch_sub(1);
    TestTrace("voice", what + " 503");
    return Finish(request, {503, "text/plain; charset=utf-8", "busy"});
  }
  auto* job = new Job{state_, std::move(parsed), {}};
  auto* weak = new std::weak_ptr<VoiceService*>(anchor_.Weak());
  g_object_ref(request);
  // The request is finished on the main thread, in the task's callback.
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<VoiceService*>> anchor(static_cast<std::weak_ptr<VoiceService*>*>(data));
        GTask* t = G_TASK(result);
        auto* j = static_cast<Job*>(g_task_get_task_data(t));
        auto* req = static_cast<WebKitURISchemeRequest*>(g_object_get_data(G_OBJECT(t), "request"));
        j->state->running.fetch_sub(1);
        // With the view gone there is nobody to answer.
        if (!anchor->lock()) return;
        Guarded([&] {
          TestTrace("voice", std::string(EndpointName(j->request.endpoint)) + " " + std::to_string(j->answer.status));
          Finish(req, j->answer);
        });
      },
      weak);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_object_set_data_full(G_OBJECT(task), "request", request, g_object_unref);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* j = static_cast<Job*>(data);
    Guarded([&] { j->answer = j->state->Respond(j->request); });
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

}  // namespace quirelle::ui
