// SPDX-License-Identifier: MIT
// How the reader runs programs it did not write (the synthesizers, and any
// helper after them): inside bubblewrap, with no network, no home folder,
// a private empty /tmp, a read-only view of only the program, the machine's
// libraries and the data files it is given, no capabilities, no new
// privileges, a system-call filter and resource limits. A book's text is
// their input, and a program that a book's text can crash can be made to do
// anything the user could; fenced off, all it can do is fail.
// Pure: no I/O. The GLib side that starts the sandbox is ui/glib/sandboxed_run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quirelle::bridge {

// What the machine's root holds that every dynamically linked program
// needs, as found by the caller: on a merged-/usr system (Debian 12) /lib,
// /lib64, /bin are symbolic links into /usr.
struct SandboxRoot {
  std::vector<std::string> library_folders;  // /usr/lib, /usr/lib64: bound read-only where they exist
  struct Link {
    std::string path;    // "/lib"
    std::string target;  // "usr/lib"
  };
  std::vector<Link> links;                // recreated as they are on the machine
  std::vector<std::string> plain_folders;  // /lib, /lib64 where they are real folders: bound read-only
};

struct SandboxedCommand {
  std::vector<std::string> argv;       // argv[0] an absolute path
  std::vector<std::string> read_only;  // absolute paths of the files and folders it reads
};

// The limits a run starts under; the wall-clock one is the runner's to keep.
struct RunLimits {
  unsigned wall_ms = 10000;
  unsigned cpu_seconds = 10;                  // the kernel ends it past this
  std::uint64_t address_space = 1ull << 30;   // bytes of virtual memory
  // Files it may make, in its own /tmp and memory: eSpeak NG sizes a 64 MB
  // memory file for the sound server it then cannot reach.
  std::uint64_t file_bytes = 128ull << 20;
  unsigned open_files = 64;
};

// bubblewrap's command line around `command`. `seccomp_fd` is the file
// descriptor the filter is read from (SeccompFilter()), or -1 for none.
std::vector<std::string> SandboxArgv(const std::string& bwrap, const SandboxRoot& root, const SandboxedCommand& command,
                                     int seccomp_fd);

// A classic-BPF system-call filter in the form bubblewrap's --seccomp
// reads (struct sock_filter, native byte order): calls a synthesizer never
// makes and an attacker would (sockets, tracing, namespaces, mounts, keys,
// kernel modules, BPF, io_uring, userfaultfd, terminal injection) fail with
// EPERM; another architecture's calls end the process. Empty on an
// architecture the filter is not written for.
std::string SeccompFilter();

}  // namespace quirelle::bridge
