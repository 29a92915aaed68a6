// SPDX-License-Identifier: MIT
// Stand-ins for the threads and the window that the hand-over talks to.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/handover.h"

namespace quirelle::testref {

// Pool work waits in a queue until the test runs it, in any order it likes;
// a main-thread step runs at once on the calling thread, which in these
// tests is the one pretending to be the main thread.
class QueueDispatcher : public bridge::Dispatcher {
 public:
  void RunOnPool(std::function<void()> work) override { pool.push_back(std::move(work)); }
  void RunOnMainAndWait(std::function<void()> step) override {
    ++main_steps;
    if (before_main_step) before_main_step();
    if (main_loop_ended) return;
    step();
  }

  // Runs the queued work item `index` (0 = oldest still waiting).
  void RunPoolItem(std::size_t index) {
    auto work = std::move(pool.at(index));
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(index));
    work();
  }
  void RunAll() {
    while (!pool.empty()) RunPoolItem(0);
  }

  std::deque<std::function<void()>> pool;
  std::function<void()> before_main_step;
  bool main_loop_ended = false;
  int main_steps = 0;
};

// Real worker threads and a main queue the test pumps, as in the program:
// a worker blocks in RunOnMainAndWait until the main thread has run its step.
class ThreadDispatcher : public bridge::Dispatcher {
 public:
  ~ThreadDispatcher() override {
    for (auto& t : workers_) t.join();
  }
  void RunOnPool(std::function<void()> work) override {
    workers_.emplace_back(std::move(work));
  }
  void RunOnMainAndWait(std::function<void()> step) override {
    std::unique_lock lock(mutex_);
    const std::size_t ticket = arrived_++;
    main_queue_.push_back(std::move(step));
    changed_.notify_all();
    changed_.wait(lock, [&] { return finished_ > ticket; });
  }
  // Runs main-thread steps on the calling thread until `count` have run.
  void PumpMain(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::function<void()> step;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !main_queue_.empty(); });
        step = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      step();
      {
        std::lock_guard lock(mutex_);
        ++finished_;
      }
      changed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> main_queue_;
  std::size_t arrived_ = 0;
  std::size_t finished_ = 0;
  std::vector<std::thread> workers_;
};

// Records what the hand-over delivered.
class RecordingSink : public bridge::BookSink {
 public:
  void SubmitDeliveryScript(std::string script) override { scripts.push_back(std::move(script)); }
  void ReportHandOverFailure(const std::string& file_name, const Error& failure) override {
    failures.emplace_back(file_name, failure.message);
    details.push_back(failure.detail);
  }
  std::vector<std::string> scripts;
  std::vector<std::pair<std::string, std::string>> failures;
  std::vector<std::string> details;
};

}  // namespace quirelle::testref
