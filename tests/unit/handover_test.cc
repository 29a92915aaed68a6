// SPDX-License-Identifier: MIT
#include "bridge/handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "bridge/protocol.h"
#include "tests/unit/support/random_bytes.h"
#include "tests/unit/support/fakes.h"
#include "tests/unit/support/reference.h"
#include "tests/unit/support/temp_folder.h"

namespace quirelle::bridge {
namespace {

using testref::QueueDispatcher;
using testref::RecordingSink;
using testref::TempFolder;
using testref::RandomBytes;

// A sink that stays alive (so that a late call is recorded, not undefined)
// while the hand-over's weak pointer to it expires.
struct ExpirableSink {
  // The sink is a plain member, so it lives as long as the struct; `owner` only controls whether
  // the hand-over's weak pointer can still be locked.
  RecordingSink sink;
  // The deleter does nothing, so resetting `owner` expires every weak pointer taken from it
  // without destroying the embedded `RecordingSink`.
  std::shared_ptr<BookSink> owner{&sink, [](BookSink*) {}};
  // Each call returns a fresh weak pointer; once `Expire` has run, locking any of them yields
  // null.
  std::weak_ptr<BookSink> weak() const { return owner; }
  void Expire() { owner.reset(); }
};

// Each test gets its own temporary folder, a queue dispatcher whose queued work runs when the test
// calls `RunAll` or `RunPoolItem`, and a recording sink.
class HandOver : public ::testing::Test {
 protected:
  TempFolder dir_;
  QueueDispatcher dispatcher_;
  // A shared pointer, so `StartHandOver` can hold the sink weakly while the fixture keeps it
  // alive.
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(HandOver, SubmitsExactlyTheDeliveryScriptOfTheFile) {
  // The sizes are empty, one byte, 57 bytes (exactly one 76-character Base64 line), and a
  // multi-line file; the seed equals the size, so each run has the same content.
  for (std::size_t n : {0u, 1u, 57u, 100000u}) {
    const auto bytes = RandomBytes(n, static_cast<std::uint32_t>(n));
    // Linux file names may hold backslashes, quotes and any bytes but "/".
    const std::string path = dir_.Write("\xE6\x9C\xAC \\\"" + std::to_string(n) + "\x01.epub", bytes);
    // The sink is shared across iterations, so old scripts are cleared; failures are not cleared
    // because none may ever appear.
    sink_->scripts.clear();
    StartHandOver(dispatcher_, sink_, path);
    dispatcher_.RunAll();
    ASSERT_EQ(sink_->scripts.size(), 1u) << n;
    EXPECT_TRUE(sink_->failures.empty());
    // The script is checked against the independent reference and against `BuildDeliveryScript`.
    // The hand-over must therefore submit exactly what the builder produces, with nothing added.
    EXPECT_EQ(sink_->scripts[0], testref::DeliveryScript(bytes, path)) << n;
    EXPECT_EQ(sink_->scripts[0], BuildDeliveryScript(bytes, path).value()) << n;
  }
}

// `StartHandOver` may only queue work; the sink stays untouched until the dispatcher runs the
// queued task.
TEST_F(HandOver, ReturnsBeforeReadingAnything) {
  const std::string path = dir_.Write("book.epub", "first");
  StartHandOver(dispatcher_, sink_, path);
  EXPECT_TRUE(sink_->scripts.empty());
  EXPECT_TRUE(sink_->failures.empty());
  // Exactly one task is waiting in the pool, and nothing has run yet.
  ASSERT_EQ(dispatcher_.pool.size(), 1u);
  // What counts is the file as the worker finds it.
  dir_.Write("book.epub", "second");
  // The worker runs only now, after the file was rewritten, so it must read "second" and not
  // "first".
  dispatcher_.RunAll();
  ASSERT_EQ(sink_->scripts.size(), 1u);
  EXPECT_EQ(sink_->scripts[0], testref::DeliveryScript(
                                   std::vector<std::uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}, path));
}

// Failure cases are a missing file, a directory, a FIFO, a file in a missing folder, and the empty
// path. Each gets its own sink, so every failure is counted once.
TEST_F(HandOver, FailureIsReportedWithTheFileNameAndNothingIsSubmitted) {
  dir_.Folder("folder");
  // Opening a FIFO read-only blocks until a writer appears, so the test expects a reported failure
  // here rather than a hang.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir_ / "missing.epub", dir_ / "folder", dir_ / "fifo",
                                  dir_ / "nowhere/book.epub", std::string()}) {
    auto sink = std::make_shared<RecordingSink>();
    StartHandOver(dispatcher_, sink, path);
    dispatcher_.RunAll();
    EXPECT_TRUE(sink->scripts.empty()) << path;
    ASSERT_EQ(sink->failures.size(), 1u) << path;
    // The reported name is exactly the path that was passed in, including the empty string.
    EXPECT_EQ(sink->failures[0].first, path);
    // Every failure carries a non-empty message.
    EXPECT_FALSE(sink->failures[0].second.empty()) << path;
  }
}

// The sink expires after the task is queued but before the worker runs. Both the success path and
// the failure path must then skip the sink.
TEST_F(HandOver, SinkGoneBeforeTheWorkerRunsIsNeverTouched) {
  const std::string good = dir_.Write("book.epub", "abc");
  for (const std::string& path : {good, dir_ / "missing.epub"}) {
    // The sink is local to each iteration; `RecordingSink` stays alive, so a stray call would be
    // recorded instead of crashing.
    ExpirableSink target;
    StartHandOver(dispatcher_, target.weak(), path);
    target.Expire();
    dispatcher_.RunAll();
    EXPECT_TRUE(target.sink.scripts.empty()) << path;
    EXPECT_TRUE(target.sink.failures.empty()) << path;
  }
}

// The hook expires the sink after the worker has read the file, just as the main-thread step
// begins. That step must lock the weak pointer itself and find it empty.
TEST_F(HandOver, SinkGoneJustBeforeTheMainThreadStepIsNeverTouched) {
  const std::string good = dir_.Write("book.epub", "abc");
  for (const std::string& path : {good, dir_ / "missing.epub"}) {
    ExpirableSink target;
    // The hook captures `target` by reference; it is replaced on each iteration, so it always
    // refers to the live local.
    dispatcher_.before_main_step = [&] { target.Expire(); };
    StartHandOver(dispatcher_, target.weak(), path);
    dispatcher_.RunAll();
    // Exactly one main-thread step ran, so the sink really was checked there and not skipped
    // earlier.
    EXPECT_EQ(dispatcher_.main_steps, 1);
    EXPECT_TRUE(target.sink.scripts.empty()) << path;
    EXPECT_TRUE(target.sink.failures.empty()) << path;
    // The counter is reset so that the next path again expects exactly one step.
    dispatcher_.main_steps = 0;
  }
}

// The flag is either set before `RunAll`, so the worker sees it, or set by the hook just before
// the main-thread step. In both cases neither a script nor a failure may arrive.
TEST_F(HandOver, CancelledHandOverSubmitsAndReportsNothingWhenEverItIsCancelled) {
  const std::string good = dir_.Write("book.epub", "abc");
  // Before the worker runs, or while the step waits for the main thread.
  for (const bool before_worker : {true, false}) {
    for (const std::string& path : {good, dir_ / "missing.epub"}) {
      // A fresh flag and sink for each case, so one case's cancellation cannot leak into the next.
      auto cancelled = std::make_shared<std::atomic<bool>>(false);
      auto sink = std::make_shared<RecordingSink>();
      dispatcher_.before_main_step = [&] { cancelled->store(true); };
      StartHandOver(dispatcher_, sink, path, cancelled);
      if (before_worker) cancelled->store(true);
      dispatcher_.RunAll();
      EXPECT_TRUE(sink->scripts.empty()) << path << " " << before_worker;
      EXPECT_TRUE(sink->failures.empty()) << path << " " << before_worker;
    }
  }
  // One not cancelled beside them arrives.
  dispatcher_.before_main_step = nullptr;
  // An explicit but unset flag behaves like no flag: the script is delivered.
  StartHandOver(dispatcher_, sink_, good, std::make_shared<std::atomic<bool>>(false));
  dispatcher_.RunAll();
  EXPECT_EQ(sink_->scripts.size(), 1u);
}

// With the main loop gone, posting the main-thread step cannot succeed. Nothing reaches the sink,
// and `RunAll` must still return, so the worker may not wait for that step.
TEST_F(HandOver, MainLoopEndedMeansNothingIsDeliveredAndTheWorkerReturns) {
  const std::string good = dir_.Write("book.epub", "abc");
  dispatcher_.main_loop_ended = true;
  StartHandOver(dispatcher_, sink_, good);
  StartHandOver(dispatcher_, sink_, dir_ / "missing.epub");
  dispatcher_.RunAll();
  EXPECT_TRUE(sink_->scripts.empty());
  EXPECT_TRUE(sink_->failures.empty());
}

TEST_F(HandOver, ScriptsArriveInTheOrderTheMainThreadStepsRun) {
  std::vector<std::string> paths;
  // File i holds i+1 bytes of 'x', so each script identifies its file.
  for (int i = 0; i < 4; ++i) paths.push_back(dir_.Write("b" + std::to_string(i), std::string(i + 1, 'x')));
  for (const auto& p : paths) StartHandOver(dispatcher_, sink_, p);
  // Workers finish in the order 2, 0, 3, 1.
  dispatcher_.RunPoolItem(2);
  dispatcher_.RunPoolItem(0);
  dispatcher_.RunPoolItem(1);
  dispatcher_.RunPoolItem(0);
  // All four scripts are already in the sink after these calls, so each item's main-thread step
  // ran along with it.
  ASSERT_EQ(sink_->scripts.size(), 4u);
  const int order[] = {2, 0, 3, 1};
  for (int k = 0; k < 4; ++k) {
    const auto& p = paths[static_cast<std::size_t>(order[k])];
    EXPECT_EQ(sink_->scripts[static_cast<std::size_t>(k)],
              testref::DeliveryScript(std::vector<std::uint8_t>(order[k] + 1, 'x'), p))
        << "position " << k;
  }
}

// A real threaded dispatcher runs the workers off the test's thread; the sink records which thread
// called each method.
TEST(HandOverThreads, SinkIsOnlyCalledOnTheMainThread) {
  TempFolder dir;
  // The sink has no locking, because every call is expected on the thread that pumps the main
  // steps.
  struct ThreadSink : BookSink {
    void SubmitDeliveryScript(std::string script) override {
      threads.push_back(std::this_thread::get_id());
      scripts.push_back(std::move(script));
    }
    void ReportHandOverFailure(const std::string&, const Error&) override {
      threads.push_back(std::this_thread::get_id());
      ++failures;
    }
    std::vector<std::thread::id> threads;
    std::vector<std::string> scripts;
    int failures = 0;
  };
  auto sink = std::make_shared<ThreadSink>();
  std::vector<std::string> expected;
  {
    testref::ThreadDispatcher dispatcher;
    for (int i = 0; i < 6; ++i) {
      // Sizes 50000 to 50005 with different seeds give six distinct scripts.
      const auto bytes = RandomBytes(50000 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(i));
      const auto path = dir.Write("b" + std::to_string(i), bytes);
      expected.push_back(testref::DeliveryScript(bytes, path));
      StartHandOver(dispatcher, sink, path);
    }
    StartHandOver(dispatcher, sink, dir / "missing");
    // Seven main-thread steps are pumped on this thread: one per file plus one for the missing
    // path.
    dispatcher.PumpMain(7);
  }
  // Seven calls in all: six scripts and one failure.
  ASSERT_EQ(sink->threads.size(), 7u);
  for (const auto& id : sink->threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(sink->failures, 1);
  // Workers finish in no fixed order across threads, so both lists are sorted before comparing.
  std::sort(expected.begin(), expected.end());
  std::sort(sink->scripts.begin(), sink->scripts.end());
  EXPECT_EQ(sink->scripts, expected);
}

}  // namespace
}  // namespace quirelle::bridge
