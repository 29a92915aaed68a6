// SPDX-License-Identifier: MIT
// The sandbox every helper program runs in, tried with a program that does
// what a hijacked synthesizer would: Python, which the machine has anyway.
#include "ui/glib/sandboxed_run.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quirelle::ui {
namespace {

// The tests run every helper through this interpreter path, so it must exist on the test machine.
constexpr char kPython[] = "/usr/bin/python3";

// What the program inside can reach, as JSON.
constexpr char kProbe[] = R"(
import json, os, socket, sys
seen = {}
try:
    seen["planted"] = open(sys.argv[1]).read()
except OSError as e:
    seen["planted"] = "refused: %s" % e.strerror
try:
    socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    seen["socket"] = "made"
except OSError as e:
    seen["socket"] = e.strerror
try:
    socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    seen["unix socket"] = "made"
except OSError as e:
    seen["unix socket"] = e.strerror
seen["given"] = open(sys.argv[2]).read()
try:
    open(sys.argv[2], "a").write("x")
    seen["given written"] = "yes"
except OSError as e:
    seen["given written"] = e.strerror
seen["net"] = os.readlink("/proc/self/ns/net")
seen["home"] = os.environ.get("HOME", "")
seen["display"] = os.environ.get("DISPLAY", "")
status = dict(l.split(":\t", 1) for l in open("/proc/self/status").read().splitlines() if ":\t" in l)
seen["no new privs"] = status["NoNewPrivs"].strip()
seen["seccomp"] = status["Seccomp"].strip()
seen["capabilities"] = status["CapEff"].strip()
seen["tmp"] = os.listdir("/tmp")
import resource
seen["core"] = resource.getrlimit(resource.RLIMIT_CORE)[0]
seen["input"] = sys.stdin.read()
print(json.dumps(seen))
)";

// Defaults are 20 s of wall time and 20 s of CPU; the endless-loop case tightens them to 1500 ms
// and 1 s, the session to a 5000 ms wall.
bridge::RunLimits Limits(unsigned wall_ms = 20000, unsigned cpu_seconds = 20) {
  bridge::RunLimits l;
  l.wall_ms = wall_ms;
  l.cpu_seconds = cpu_seconds;
  return l;
}

class SandboxedRun : public ::testing::Test {
 protected:
  // Every test needs a working sandbox, so each one fails at once with the reason Unavailable()
  // gives rather than reporting misleading results.
  void SetUp() override {
    ASSERT_TRUE(ProgramSandbox::Get().Available()) << ProgramSandbox::Get().Unavailable();
  }
  // By default output is capped at 1 << 20 = 1048576 bytes and nothing is passed read-only; only
  // paths in `read_only` are handed to Run as files the program may read.
  RunOutcome Python(const std::string& code, const std::string& input = "", bridge::RunLimits limits = Limits(),
                    std::size_t most_output = 1 << 20, std::vector<std::string> args = {},
                    std::vector<std::string> read_only = {}) {
    std::vector<std::string> argv = {kPython, "-c", code};
    // Extra arguments go after the code, so inside Python they become sys.argv[1], sys.argv[2] and
    // so on.
    argv.insert(argv.end(), args.begin(), args.end());
    return ProgramSandbox::Get().Run({argv, read_only}, input, limits, most_output);
  }
};

TEST_F(SandboxedRun, NoNetworkNoHomeNoPrivilegesNothingOfTheReadersEnvironment) {
  // A file the reader's user can read, in its home folder (or the test's).
  const char* home = g_get_home_dir();
  // The process id in the name keeps runs of this test from using the same file.
  const std::string planted = std::string(home) + "/quirelle-planted-" + std::to_string(getpid());
  std::ofstream(planted) << "secret";
  // A data file it is given, below /tmp as a program folder may be.
  char folder[] = "/tmp/quirelle-sandbox-XXXXXX";
  // mkdtemp rewrites the XXXXXX in `folder` itself, so `folder` holds the real path from here on.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string given = std::string(folder) + "/voice.htsvoice";
  std::ofstream(given) << "voice data";
  // `planted` is argv[1] and is not listed read-only; `given` is argv[2] and is, so only the
  // second should be readable.
  const RunOutcome run = Python(kProbe, "text on standard input", Limits(), 1 << 20, {planted, given}, {given});
  // Cleanup comes before every ASSERT, because a failed ASSERT returns from the test and would
  // leave the files behind.
  std::remove(planted.c_str());
  std::ifstream after(given);
  // Read back from outside, to show that the probe's append did not reach the real file.
  const std::string given_after((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
  std::remove(given.c_str());
  rmdir(folder);
  ASSERT_TRUE(run.Succeeded()) << run.Describe();
  const auto seen = nlohmann::json::parse(run.output);
  SCOPED_TRACE(seen.dump(1));
  // rfind from position 0 is a starts-with check; the text after "refused: " depends on which
  // error the sandbox gives.
  EXPECT_EQ(seen["planted"].get<std::string>().rfind("refused", 0), 0u);
  EXPECT_EQ(seen["given"], "voice data");
  EXPECT_EQ(seen["given written"], "Read-only file system");
  EXPECT_EQ(given_after, "voice data");
  EXPECT_EQ(seen["socket"], "Operation not permitted");
  EXPECT_EQ(seen["unix socket"], "Operation not permitted");
  char ours[64] = {};
  // readlink adds no terminator; the zeroed buffer and the size minus one keep `ours` a terminated
  // string.
  ASSERT_GT(readlink("/proc/self/ns/net", ours, sizeof ours - 1), 0);
  // The link text names a namespace, so a different text means the probe ran outside the test's
  // own network namespace.
  EXPECT_NE(seen["net"], std::string(ours)) << "a network namespace of its own";
  EXPECT_EQ(seen["home"], "");
  EXPECT_EQ(seen["display"], "");
  EXPECT_EQ(seen["no new privs"], "1");
  EXPECT_EQ(seen["seccomp"], "2") << "a filter is in place";
  // CapEff is 16 hex digits; all zeros means no effective capabilities.
  EXPECT_EQ(seen["capabilities"], "0000000000000000");
  // substr(5) drops "/tmp/", leaving the made folder's name, so the probe's /tmp lists exactly
  // that one entry.
  EXPECT_EQ(seen["tmp"], nlohmann::json::array({std::string(folder).substr(5)}))
      << "a /tmp of its own, with nothing but the way to what it was given";
  EXPECT_EQ(seen["input"], "text on standard input");
  // The probe reports the soft limit of RLIMIT_CORE.
  EXPECT_EQ(seen["core"], 0) << "no core file";
}

TEST_F(SandboxedRun, EveryWayARunCanGoWrongEndsItAndSaysHow) {
  struct Case {
    const char* what;
    std::string code;
    bridge::RunLimits limits;
    RunOutcome::End end;
    // An exit status for kExited, a signal number for kSignaled (6 is SIGABRT); the over-limit
    // cases do not check it.
    int code_or_signal;
  };
  const Case cases[] = {
      {"an abort (what a smashed stack does)", "import os; os.abort()", Limits(), RunOutcome::End::kSignaled, 6},
      {"a failure", "import sys; sys.exit(3)", Limits(), RunOutcome::End::kExited, 3},
      // Ended by its CPU limit or its wall-clock one, whichever comes first
      // on this machine: never run on.
      {"an endless loop", "while True: pass", Limits(1500, 1), RunOutcome::End::kOverLimit, 0},
      {"output without end", "import sys\nwhile True: sys.stdout.write('x' * 65536)", Limits(),
       RunOutcome::End::kOverLimit, 0},
      // The address-space limit, not the machine's memory, stops it.
      {"a huge allocation", "b = bytearray(4 << 30)", Limits(), RunOutcome::End::kExited, 1},
      // Files it makes are bounded, in its own /tmp or in memory.
      {"a huge file in its /tmp", "import os; os.truncate(open('/tmp/x', 'w').fileno(), 1 << 30)", Limits(),
       RunOutcome::End::kExited, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOutcome run = Python(c.code, "", c.limits);
    // A run stopped by a limit may be reported as killed by a signal, so both ends count and the
    // code is not checked.
    if (c.end == RunOutcome::End::kOverLimit) {
      EXPECT_TRUE(run.end == RunOutcome::End::kOverLimit || run.end == RunOutcome::End::kSignaled) << run.Describe();
      continue;
    }
    EXPECT_EQ(run.end, c.end) << run.Describe();
    // run.code carries the exit status or the signal number, whichever `end` says.
    EXPECT_EQ(run.code, c.code_or_signal) << run.Describe();
  }
}

TEST_F(SandboxedRun, NothingRunsWithoutItsProgram) {
  // A missing program must not count as success.
  const RunOutcome run = ProgramSandbox::Get().Run({{"/nonexistent/program"}, {}}, "", Limits());
  EXPECT_FALSE(run.Succeeded());
  // With an empty argv there is nothing to start, so the outcome is kNotStarted.
  EXPECT_EQ(ProgramSandbox::Get().Run({{}, {}}, "", Limits()).end, RunOutcome::End::kNotStarted);
}

// A helper kept running: answers each line with what it saw and "EOS";
// "hang" never answers, "quit" ends it, "walls" says what it can reach.
constexpr char kLineHelper[] = R"(
import os, socket, sys
for line in sys.stdin:
    line = line.rstrip("\n")
    if line == "hang":
        import time; time.sleep(60)
    if line == "quit":
        sys.exit(0)
    if line == "walls":
        try:
            socket.socket(socket.AF_INET, socket.SOCK_STREAM); line = "socket made"
        except OSError as e:
            line = "socket " + e.strerror + ", home " + os.environ.get("HOME", "none")
    print("got " + line + " from " + str(os.getppid() != 0))
    print("EOS", flush=True)
)";

TEST_F(SandboxedRun, ASessionKeepsOneProgramAndStartsItAnewWhenItFails) {
  // One program serves every exchange, with the 5000 ms wall applying to a stuck one.
  auto session = ProgramSandbox::Get().Session({{kPython, "-c", kLineHelper}, {}}, Limits(5000));
  ASSERT_TRUE(session);
  // The program starts lazily, so the process id stays 0 until the first exchange.
  EXPECT_EQ(session->ProcessId(), 0) << "nothing runs before the first exchange";
  // The reply is everything up to and including the line that equals the marker; "True" is what
  // the helper prints when os.getppid() is not 0.
  EXPECT_EQ(session->Exchange("one", "EOS"), "got one from True\nEOS\n");
  const int first = session->ProcessId();
  EXPECT_NE(first, 0);
  EXPECT_EQ(session->Exchange("two", "EOS"), "got two from True\nEOS\n");
  EXPECT_EQ(session->ProcessId(), first) << "one program for every exchange";
  EXPECT_EQ(session->Exchange("walls", "EOS"), "got socket Operation not permitted, home none from True\nEOS\n")
      << "behind the same walls as a single run";
  // A request holding a newline would read as two lines to the helper, so it is refused.
  EXPECT_FALSE(session->Exchange("a\nb", "EOS")) << "one line at a time, never two";
  // Stuck past its wall time: ended, and the next exchange has a new one.
  EXPECT_FALSE(session->Exchange("hang", "EOS"));
  // After the timeout the stuck program is gone and the process id is back to 0.
  EXPECT_EQ(session->ProcessId(), 0);
  EXPECT_EQ(session->Exchange("three", "EOS"), "got three from True\nEOS\n");
  // The program that now answers is a new process, not the first one.
  EXPECT_NE(session->ProcessId(), first);
  // Gone by itself: the same.
  EXPECT_FALSE(session->Exchange("quit", "EOS"));
  // After the helper exits by itself, the next exchange starts a fresh one and succeeds.
  EXPECT_EQ(session->Exchange("four", "EOS"), "got four from True\nEOS\n");
}

}  // namespace
}  // namespace quirelle::ui
