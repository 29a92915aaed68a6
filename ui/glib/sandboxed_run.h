// SPDX-License-Identifier: MIT
// The one way the reader starts a program of someone else's (a synthesizer
// today, any helper after): fenced off by bubblewrap as bridge/sandbox.h
// describes, fed its input on standard input, its output read up to a
// bound, ended past its limits. Blocking: call it from a worker thread
// (GLib's pool), never from the main loop. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "bridge/sandbox.h"

namespace quirelle::ui {

struct RunOutcome {
  enum class End {
    kExited,      // `code` is its exit status
    kSignaled,    // `code` is the signal that ended it (an abort is 6)
    kOverLimit,   // ran past its wall-clock limit or wrote too much, and was ended
    kNotStarted,  // no sandbox, or the program could not be started
  };
  End end = End::kNotStarted;
  int code = 0;
  std::string output;
  double seconds = 0;
  bool Succeeded() const { return end == End::kExited && code == 0; }
  // "exit 0 in 0.21 s", "signal 6 in 0.05 s", "over limit in 9.20 s", for traces.
  std::string Describe() const;
};

// A program kept running for the reader's whole run, fed one line at a
// time and read up to a line that ends its answer: for a helper whose
// start costs more than its answers (MeCab maps a 50 MB dictionary). It
// runs behind the same walls as ProgramSandbox::Run; its CPU limit covers
// its whole life, and a session that fails, ends or overruns is ended and
// started anew on the next exchange (a write to one that has gone fails
// with EPIPE: the reader ignores SIGPIPE). Thread-safe: exchanges take turns.
class SandboxedSession {
 public:
  SandboxedSession(const SandboxedSession&) = delete;
  SandboxedSession& operator=(const SandboxedSession&) = delete;
  ~SandboxedSession();

  // `line` (no line break in it) and a line break in; the output up to and
  // including the line `end_line` out, within the limits' wall time and
  // `most_output` bytes. nullopt when the program could not answer.
  std::optional<std::string> Exchange(std::string_view line, std::string_view end_line,
                                      std::size_t most_output = 1u << 20);
  // Whether a program is running now (for tests: one process across exchanges).
  int ProcessId() const;

 private:
  friend class ProgramSandbox;
  struct Process;
  SandboxedSession(const class ProgramSandbox& sandbox, bridge::SandboxedCommand command, bridge::RunLimits limits);
  bool StartLocked();
  void EndLocked();

  const class ProgramSandbox& sandbox_;
  bridge::SandboxedCommand command_;
  bridge::RunLimits limits_;
  mutable std::mutex mutex_;
  std::unique_ptr<Process> process_;  // guarded by mutex_
};

class ProgramSandbox {
 public:
  // The machine's sandbox, looked for once (the first call): bubblewrap in
  // /usr/bin (or on the PATH), tried on a harmless program.
  static const ProgramSandbox& Get();

  // False when no sandbox can be made here; nothing is then ever run bare.
  bool Available() const { return available_; }
  // Why not, for the user.
  const std::string& Unavailable() const { return why_not_; }

  RunOutcome Run(const bridge::SandboxedCommand& command, const std::string& input, const bridge::RunLimits& limits,
                 std::size_t most_output = 64u << 20) const;

  // A session for `command`; nothing starts until its first exchange.
  // Null when there is no sandbox.
  std::unique_ptr<SandboxedSession> Session(bridge::SandboxedCommand command, bridge::RunLimits limits) const;

 private:
  ProgramSandbox();
  RunOutcome RunUnchecked(const bridge::SandboxedCommand& command, const std::string& input,
                          const bridge::RunLimits& limits, std::size_t most_output) const;

  friend class SandboxedSession;
  // bubblewrap started around `command` with its limits and filter, its
  // standard input and output piped; null when it could not be.
  GSubprocess* Spawn(const bridge::SandboxedCommand& command, const bridge::RunLimits& limits,
                     GSubprocessFlags flags) const;

  std::string bwrap_;
  bridge::SandboxRoot root_;
  std::string seccomp_;
  bool available_ = false;
  std::string why_not_;
};

}  // namespace quirelle::ui
