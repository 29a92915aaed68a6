// SPDX-License-Identifier: MIT
#include "ui/glib/sandboxed_run.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/glib/holders.h"

namespace quirelle::ui {

// Runs an outside program under bubblewrap, with resource limits set in the forked child and a
// system-call filter handed over in an inherited memory file. ProgramSandbox::Get builds one
// process-wide instance, which finds bwrap, describes the machine's root and decides availability
// once by running `true`. Spawn is shared by two ways of running: RunUnchecked does a one-shot run
// that feeds all input and gathers output on a private main context, and SandboxedSession keeps
// one process alive for line-by-line exchanges under its mutex. Every failure ends a run or
// session rather than continuing it.
QUIRELLE_GREF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref);
QUIRELLE_GREF_TRAITS(GMainContext, g_main_context_ref, g_main_context_unref);
QUIRELLE_GREF_TRAITS(GSource, g_source_ref, g_source_unref);

namespace {

// Where bubblewrap reads the system-call filter from in the child.
constexpr int kSeccompFd = 3;

// Limits are prepared in the parent so that the child only hands finished structs to setrlimit.
struct ChildLimits {
  rlimit cpu;
  rlimit address_space;
  rlimit file_bytes;
  rlimit open_files;
  rlimit core;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
// The limits hold through bubblewrap for the program it starts.
void SetChildLimits(gpointer data) {
  const auto* limits = static_cast<const ChildLimits*>(data);
  setrlimit(RLIMIT_CPU, &limits->cpu);
  setrlimit(RLIMIT_AS, &limits->address_space);
  setrlimit(RLIMIT_FSIZE, &limits->file_bytes);
  setrlimit(RLIMIT_NOFILE, &limits->open_files);
  setrlimit(RLIMIT_CORE, &limits->core);
  // The reader ignores a broken pipe; the program gets the usual behaviour.
  signal(SIGPIPE, SIG_DFL);
}

// Every limit has equal soft and hard values except CPU, and the core-file limit is 0 so no core
// dump is written; for example, cpu_seconds 5 gives soft 5 and hard 6.
ChildLimits LimitsFor(const bridge::RunLimits& l) {
  const auto same = [](rlim_t v) { return rlimit{v, v}; };
  // The soft CPU limit sends SIGXCPU, which a program could catch; the hard
  // one a second later is SIGKILL.
  return {rlimit{l.cpu_seconds, l.cpu_seconds + 1}, same(l.address_space), same(l.file_bytes), same(l.open_files),
          same(0)};
}

// The filter in a memory file the child inherits; -1 when it cannot be made.
int SeccompFile(const std::string& filter) {
  // MFD_CLOEXEC keeps the descriptor out of other children; the launcher's take_fd places it at
  // kSeccompFd in this one.
  const int fd = memfd_create("quirelle-seccomp", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < filter.size()) {
    const ssize_t n = write(fd, filter.data() + done, filter.size() - done);
    // A zero or failed write abandons the file, and Spawn then refuses to run.
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // Rewound so the child reads the filter from its first byte.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Prefers /usr/bin, then the PATH; an empty string means the program was not found.
std::string Found(const char* name) {
  const std::string usr = std::string("/usr/bin/") + name;
  if (g_file_test(usr.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return usr;
  GUniquePtr<char> found(g_find_program_in_path(name));
  return found ? std::string(found.get()) : std::string();
}

// The machine's root as a dynamically linked program needs it.
bridge::SandboxRoot MachineRoot() {
  bridge::SandboxRoot root;
  // Only folders that exist on this machine are listed.
  for (const char* folder : {"/usr/lib", "/usr/lib64", "/usr/lib32"}) {
    if (g_file_test(folder, G_FILE_TEST_IS_DIR)) root.library_folders.emplace_back(folder);
  }
  // The loader's cache: without it the multiarch folders are not searched.
  if (g_file_test("/etc/ld.so.cache", G_FILE_TEST_IS_REGULAR)) root.library_folders.emplace_back("/etc/ld.so.cache");
  // On merged-usr systems these are symlinks and are recreated as links to their targets; a real
  // /bin folder is left out of the plain folders.
  for (const char* path : {"/lib", "/lib64", "/lib32", "/bin"}) {
    if (g_file_test(path, G_FILE_TEST_IS_SYMLINK)) {
      GUniquePtr<char> target(g_file_read_link(path, nullptr));
      if (target) root.links.push_back({path, target.get()});
    } else if (g_file_test(path, G_FILE_TEST_IS_DIR) && std::string(path) != "/bin") {
      root.plain_folders.emplace_back(path);
    }
  }
  return root;
}

// State shared by the async callbacks of one run; the loop in RunUnchecked waits until written,
// read_all and exited are all set.
struct Pipes {
  GRef<GCancellable> cancellable = AdoptGRef(g_cancellable_new());
  std::string output;
  std::size_t most = 0;
  bool written = false;
  bool read_all = false;
  bool exited = false;
  bool over = false;
  GRef<GBytes> input;
  GInputStream* out = nullptr;

  // Reads 64 KiB at a time and queues the next read from the callback; end of stream, an error or
  // a cancel all yield no bytes and end the reading.
  void ReadMore() {
    g_input_stream_read_bytes_async(
        out, 64 * 1024, G_PRIORITY_DEFAULT, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Pipes*>(data);
          auto bytes = AdoptGRef(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr));
          gsize size = 0;
          const auto* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
          if (!bytes || size == 0) {
            self->read_all = true;
            return;
          }
          // The cap is checked before appending. With most 4096, 4000 bytes held and a 200-byte
          // chunk, 4200 > 4096 sets over and cancels the shared cancellable, which also stops the
          // write and the wait.
          if (self->output.size() + size > self->most) {
            self->over = true;
            self->read_all = true;
            g_cancellable_cancel(self->cancellable.get());
            return;
          }
          self->output.append(chunk, size);
          self->ReadMore();
        },
        this);
  }
};

}  // namespace

// Gives text such as "exit 0 in 0.12 s"; a run that never started has no time.
std::string RunOutcome::Describe() const {
  char seconds_text[32];
  std::snprintf(seconds_text, sizeof seconds_text, "%.2f", seconds);
  const std::string in = std::string(" in ") + seconds_text + " s";
  switch (end) {
    case End::kExited:
      return "exit " + std::to_string(code) + in;
    case End::kSignaled:
      return "signal " + std::to_string(code) + in;
    case End::kOverLimit:
      return "over limit" + in;
    case End::kNotStarted:
      return "not started";
  }
  return "?";
}

// Built on the first call and never destroyed, so it may be used until the process exits.
const ProgramSandbox& ProgramSandbox::Get() {
  static const ProgramSandbox* sandbox = new ProgramSandbox();
  return *sandbox;
}

ProgramSandbox::ProgramSandbox() : bwrap_(Found("bwrap")), root_(MachineRoot()), seccomp_(bridge::SeccompFilter()) {
  constexpr char kNoSandbox[] =
      "このコンピューターでは外部のプログラムを隔離して動かせないため、使えません"
      "（bubblewrap を入れると使えるようになります）";
#ifdef QUIRELLE_TEST_BUILD
  // The tests' stand-in for a machine without bubblewrap.
  if (g_getenv("QUIRELLE_TEST_NO_SANDBOX")) bwrap_.clear();
#endif
  if (bwrap_.empty()) {
    why_not_ = kNoSandbox;
    return;
  }
  // Tried once on a program that does nothing: a machine whose kernel
  // refuses the namespaces says so here, not in the middle of a book.
  const std::string probe = Found("true");
  bridge::RunLimits limits;
  limits.wall_ms = 10000;
  // With no `true` to run, the probe keeps a default outcome, the same one a failed spawn yields,
  // so the sandbox is marked unavailable.
  const RunOutcome tried = probe.empty() ? RunOutcome{} : RunUnchecked({{probe}, {}}, "", limits, 4096);
  available_ = tried.Succeeded();
  if (!available_) why_not_ = kNoSandbox;
}

RunOutcome ProgramSandbox::Run(const bridge::SandboxedCommand& command, const std::string& input,
                               const bridge::RunLimits& limits, std::size_t most_output) const {
  // An unavailable sandbox or an empty argv gives the default, not-started outcome.
  if (!available_ || command.argv.empty()) return {};
  return RunUnchecked(command, input, limits, most_output);
}

// Returns a new reference that callers adopt, or null when the filter file or the spawn fails.
GSubprocess* ProgramSandbox::Spawn(const bridge::SandboxedCommand& command, const bridge::RunLimits& limits,
                                   GSubprocessFlags flags) const {
  auto launcher = AdoptGRef(g_subprocess_launcher_new(flags));
  int seccomp_fd = -1;
  // With no filter, -1 is passed to SandboxArgv in place of a descriptor.
  if (!seccomp_.empty()) {
    const int fd = SeccompFile(seccomp_);
    // Without its filter the run is not the one promised: not run.
    if (fd < 0) return nullptr;
    g_subprocess_launcher_take_fd(launcher.get(), fd, kSeccompFd);
    seccomp_fd = kSeccompFd;
  }
  ChildLimits child_limits = LimitsFor(limits);
  // child_limits lives in this frame; the setup function reads it only during spawnv below.
  g_subprocess_launcher_set_child_setup(launcher.get(), SetChildLimits, &child_limits, nullptr);
  const std::vector<std::string> argv = bridge::SandboxArgv(bwrap_, root_, command, seccomp_fd);
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GErrorOut error;
  // The spawn error is dropped; null is the only sign of failure.
  return g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out());
}

// No process is started here; the first Exchange starts it.
std::unique_ptr<SandboxedSession> ProgramSandbox::Session(bridge::SandboxedCommand command,
                                                          bridge::RunLimits limits) const {
  if (!available_ || command.argv.empty()) return nullptr;
  return std::unique_ptr<SandboxedSession>(new SandboxedSession(*this, std::move(command), limits));
}

// The descriptors belong to the GSubprocess's pipe streams and are valid only while process is
// held.
struct SandboxedSession::Process {
  GRef<GSubprocess> process;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string pending;  // read past the last answer's end
};

SandboxedSession::SandboxedSession(const ProgramSandbox& sandbox, bridge::SandboxedCommand command,
                                   bridge::RunLimits limits)
    : sandbox_(sandbox), command_(std::move(command)), limits_(limits) {}

// Takes the lock so that no Exchange is running while the program is killed.
SandboxedSession::~SandboxedSession() {
  std::lock_guard lock(mutex_);
  EndLocked();
}

// Returns 0 while no process is running or when it has no identifier.
int SandboxedSession::ProcessId() const {
  std::lock_guard lock(mutex_);
  if (!process_) return 0;
  const char* id = g_subprocess_get_identifier(process_->process.get());
  return id ? std::atoi(id) : 0;
}

// Caller holds mutex_. Spawns lazily; an existing process is kept.
bool SandboxedSession::StartLocked() {
  if (process_) return true;
  auto process = AdoptGRef(sandbox_.Spawn(
      command_, limits_,
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  if (!process) return false;
  auto p = std::make_unique<Process>();
  p->in = g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(g_subprocess_get_stdin_pipe(process.get())));
  p->out = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process.get())));
  p->process = std::move(process);
  process_ = std::move(p);
  return true;
}

// Waiting reaps the killed bwrap; clearing process_ makes the next Exchange spawn afresh.
void SandboxedSession::EndLocked() {
  if (!process_) return;
  // bubblewrap goes, and the program with it (--die-with-parent).
  g_subprocess_force_exit(process_->process.get());
  g_subprocess_wait(process_->process.get(), nullptr, nullptr);
  process_.reset();
}

// Sends one line and reads until a line equal to end_line, returning the answer with that line
// included; bytes read past it wait in pending for the next call. Any write, read, size or time
// failure ends the process and returns nullopt.
std::optional<std::string> SandboxedSession::Exchange(std::string_view line, std::string_view end_line,
                                                      std::size_t most_output) {
  std::lock_guard lock(mutex_);
  if (line.find('\n') != std::string_view::npos || !StartLocked()) return std::nullopt;
  // The deadline is checked only between reads; the blocking write above it is not timed.
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limits_.wall_ms) * 1000;
  std::string request(line);
  request += '\n';
  std::size_t written = 0;
  while (written < request.size()) {
    const ssize_t n = write(process_->in, request.data() + written, request.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      EndLocked();
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  std::string& got = process_->pending;
  const std::string marker = std::string(end_line) + "\n";
  while (true) {
    // The answer ends at a line that is the marker.
    std::size_t at = got.rfind(marker, 0) == 0 ? 0 : got.find("\n" + marker);
    if (at != std::string::npos) {
      // When the buffer itself starts with "\nEND\n", at is 0 from the second search, so the start
      // test fails and end becomes 0+1+4.
      const std::size_t end = at == 0 && got.rfind(marker, 0) == 0 ? marker.size() : at + 1 + marker.size();
      std::string answer = got.substr(0, end);
      got.erase(0, end);
      return answer;
    }
    // The cap applies to everything gathered, including bytes left from earlier exchanges.
    if (got.size() > most_output) break;
    const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
    if (left_ms <= 0) break;
    pollfd fd{process_->out, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[16 * 1024];
    const ssize_t n = read(process_->out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the program closed its output.
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EndLocked();
  return std::nullopt;
}

// Pushing a private context as the thread default makes every async callback below dispatch only
// in this function's loop, on the calling thread.
RunOutcome ProgramSandbox::RunUnchecked(const bridge::SandboxedCommand& command, const std::string& input,
                                        const bridge::RunLimits& limits, std::size_t most_output) const {
  RunOutcome outcome;
  const gint64 started = g_get_monotonic_time();
  auto context = AdoptGRef(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  auto process = AdoptGRef(Spawn(command, limits,
                                 static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                               G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                               G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  if (process) {
    Pipes pipes;
    pipes.most = most_output;
    // GBytes keeps the input alive for the whole async write.
    pipes.input = AdoptGRef(g_bytes_new(input.data(), input.size()));
    pipes.out = g_subprocess_get_stdout_pipe(process.get());
    GOutputStream* in = g_subprocess_get_stdin_pipe(process.get());
    g_output_stream_write_all_async(
        in, g_bytes_get_data(pipes.input.get(), nullptr), g_bytes_get_size(pipes.input.get()), G_PRIORITY_DEFAULT,
        pipes.cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Pipes*>(data);
          // A program that ends without reading its input is judged by how
          // it ended, not by the broken pipe.
          g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
          // Closing stdin lets the program see end of input.
          g_output_stream_close(G_OUTPUT_STREAM(source), nullptr, nullptr);
          self->written = true;
        },
        &pipes);
    pipes.ReadMore();
    g_subprocess_wait_async(
        process.get(), pipes.cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
          static_cast<Pipes*>(data)->exited = true;
        },
        &pipes);
    bool timed_out = false;
    struct Timer {
      Pipes* pipes;
      bool* timed_out;
    } timer_data{&pipes, &timed_out};
    // When wall_ms passes, the shared cancellable stops the write, the read and the wait together.
    auto timer = AdoptGRef(g_timeout_source_new(limits.wall_ms));
    g_source_set_callback(
        timer.get(),
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Timer*>(data);
          *t->timed_out = true;
          g_cancellable_cancel(t->pipes->cancellable.get());
          return G_SOURCE_REMOVE;
        },
        &timer_data, nullptr);
    g_source_attach(timer.get(), context.get());
    // Every callback above has run once this loop ends: a cancelled
    // operation still calls back, so nothing is left pointing at `pipes`.
    while (!(pipes.written && pipes.read_all && pipes.exited)) g_main_context_iteration(context.get(), TRUE);
    // Destroyed before timer_data leaves scope, so the timer cannot fire afterwards.
    g_source_destroy(timer.get());
    // A cancelled wait leaves a program that has neither exited nor been signaled; like a timeout
    // or too much output, that is reported as over limit.
    if (timed_out || pipes.over ||
        (!g_subprocess_get_if_exited(process.get()) && !g_subprocess_get_if_signaled(process.get()))) {
      // bubblewrap goes, and the program with it (--die-with-parent).
      g_subprocess_force_exit(process.get());
      g_subprocess_wait(process.get(), nullptr, nullptr);
      outcome.end = RunOutcome::End::kOverLimit;
    } else if (g_subprocess_get_if_signaled(process.get())) {
      outcome.end = RunOutcome::End::kSignaled;
      outcome.code = g_subprocess_get_term_sig(process.get());
    } else {
      const int status = g_subprocess_get_exit_status(process.get());
      // bubblewrap reports a program a signal ended as 128 + the signal.
      if (status > 128 && status < 128 + 65) {
        outcome.end = RunOutcome::End::kSignaled;
        outcome.code = status - 128;
      } else {
        outcome.end = RunOutcome::End::kExited;
        outcome.code = status;
        // Output is kept only for a plain exit.
        outcome.output = std::move(pipes.output);
      }
    }
  }
  g_main_context_pop_thread_default(context.get());
  // The time includes spawning and the final kill, not only the program's run.
  outcome.seconds = static_cast<double>(g_get_monotonic_time() - started) / 1e6;
  return outcome;
}

}  // namespace quirelle::ui
