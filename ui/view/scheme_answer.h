// SPDX-License-Identifier: MIT
// How the host's services (voices, dictionary) answer a request of the
// reader's URI scheme: the work in GLib's worker pool, the engine's request
// given back on the main thread, and never more than a few at once.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ui/glib/callback.h"
#include "ui/glib/holders.h"

namespace quirelle::ui {

struct SchemeAnswer {
  int status = 500;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};

inline void FinishScheme(WebKitURISchemeRequest* request, const SchemeAnswer& answer) {
  auto bytes = AdoptGRef(g_bytes_new(answer.body.data(), answer.body.size()));
  auto body = AdoptGRef(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = AdoptGRef(webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Runs `respond` in the worker pool and gives its answer to `request` on
// the main thread, after `traced(answer)`, unless `alive` has expired by
// then (with the view gone there is nobody to answer). `running` counts the
// requests under way: one more than `most` is answered 503 at once.
inline void AnswerOnWorker(WebKitURISchemeRequest* request, std::shared_ptr<std::atomic<int>> running, int most,
                           std::weak_ptr<void> alive, std::function<SchemeAnswer()> respond,
                           std::function<void(const SchemeAnswer&)> traced) {
  if (running->fetch_add(1) >= most) {
    running->fetch_sub(1);
    SchemeAnswer busy{503, "text/plain; charset=utf-8", "busy"};
    traced(busy);
    return FinishScheme(request, busy);
  }
  struct Job {
    std::shared_ptr<std::atomic<int>> running;
    std::weak_ptr<void> alive;
    std::function<SchemeAnswer()> respond;
    std::function<void(const SchemeAnswer&)> traced;
    SchemeAnswer answer;
    GRef<WebKitURISchemeRequest> pending;
  };
  auto* job = new Job{std::move(running), std::move(alive), std::move(respond), std::move(traced), {},
                      GRef<WebKitURISchemeRequest>(request)};
  auto task = AdoptGRef(g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* j = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        const GRef<WebKitURISchemeRequest> req = std::move(j->pending);
        j->running->fetch_sub(1);
        if (!j->alive.lock()) return;
        Guarded([&] {
          j->traced(j->answer);
          FinishScheme(req.get(), j->answer);
        });
      },
      nullptr));
  g_task_set_task_data(task.get(), job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_task_run_in_thread(task.get(), [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* j = static_cast<Job*>(data);
    Guarded([&] { j->answer = j->respond(); });
    g_task_return_boolean(t, TRUE);
  });
}

}  // namespace quirelle::ui
