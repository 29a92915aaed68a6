// SPDX-License-Identifier: MIT
// The one way the reader starts a program of someone else's (a synthesizer
// today, any helper after): fenced off by bubblewrap as bridge/sandbox.h
// describes, fed its input on standard input, its output read up to a
// bound, ended past its limits. Blocking: call it from a worker thread
// (GLib's pool), never from the main loop. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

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

 private:
  ProgramSandbox();
  RunOutcome RunUnchecked(const bridge::SandboxedCommand& command, const std::string& input,
                          const bridge::RunLimits& limits, std::size_t most_output) const;

  std::string bwrap_;
  bridge::SandboxRoot root_;
  std::string seccomp_;
  bool available_ = false;
  std::string why_not_;
};

}  // namespace quirelle::ui
