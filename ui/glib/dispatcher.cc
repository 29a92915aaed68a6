// SPDX-License-Identifier: MIT
#include "ui/glib/dispatcher.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ui/glib/callback.h"
#include "ui/glib/holders.h"

namespace quirelle::ui {
namespace {

// Never destroyed: workers may still be running while the process exits.
std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
bool g_shut_down = false;  // guarded by g_mutex

struct MainStep {
  std::function<void()> step;
  bool done = false;  // guarded by g_mutex
};

void RunPoolWork(GTask*, gpointer, gpointer task_data, GCancellable*) {
  auto* work = static_cast<std::function<void()>*>(task_data);
  // Work reports its own failures; whatever still escapes must not end the
  // process from a pool thread.
  Guarded(*work);
}

gboolean RunMainStep(gpointer data) {
  auto* call = static_cast<std::shared_ptr<MainStep>*>(data);
  {
    std::lock_guard lock(g_mutex);
    if (g_shut_down) return G_SOURCE_REMOVE;
  }
  Guarded([&] { (*call)->step(); });
  {
    std::lock_guard lock(g_mutex);
    (*call)->done = true;
  }
  g_changed.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

GlibDispatcher& GlibDispatcher::Instance() {
  static auto* instance = new GlibDispatcher();  // never destroyed, by design
  return *instance;
}

void GlibDispatcher::RunOnPool(std::function<void()> work) {
  auto task = AdoptGRef(g_task_new(nullptr, nullptr, nullptr, nullptr));
  g_task_set_task_data(task.get(), new std::function<void()>(std::move(work)), [](gpointer data) {
    delete static_cast<std::function<void()>*>(data);
  });
  g_task_run_in_thread(task.get(), RunPoolWork);
}

void GlibDispatcher::RunOnMainAndWait(std::function<void()> step) {
  auto call = std::make_shared<MainStep>();
  call->step = std::move(step);
  {
    std::lock_guard lock(g_mutex);
    if (g_shut_down) return;
  }
  // An idle source at default priority: steps run in the order they were
  // added, one per dispatch, also while a dialog is up.
  // Never g_main_context_invoke: it would run the step right here on the
  // worker whenever the main thread happens not to hold the context.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunMainStep, new std::shared_ptr<MainStep>(call),
                  [](gpointer data) { delete static_cast<std::shared_ptr<MainStep>*>(data); });
  std::unique_lock lock(g_mutex);
  g_changed.wait(lock, [&] { return call->done || g_shut_down; });
}

void GlibDispatcher::Shutdown() {
  {
    std::lock_guard lock(g_mutex);
    g_shut_down = true;
  }
  g_changed.notify_all();
}

}  // namespace quirelle::ui
