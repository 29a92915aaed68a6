// SPDX-License-Identifier: MIT
#include "bridge/sandbox.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

namespace quirelle::bridge {

std::vector<std::string> SandboxArgv(const std::string& bwrap, const SandboxRoot& root, const SandboxedCommand& command,
                                     int seccomp_fd) {
  std::vector<std::string> argv = {
      bwrap,
      // Network, IPC, PID, UTS and cgroup namespaces of its own (and a user
      // namespace where the machine allows one): no interface but a
      // loopback that goes nowhere, no other process to see or signal.
      "--unshare-all",
      "--die-with-parent",
      // A session of its own: it cannot push keys into the terminal the
      // reader was started from.
      "--new-session",
      "--cap-drop",
      "ALL",
      // Nothing of the reader's environment (the home folder, the display,
      // the session bus) is named to it.
      "--clearenv",
      "--setenv",
      "PATH",
      "/usr/bin:/bin",
      "--setenv",
      "LC_ALL",
      "C.UTF-8",
  };
  // /dev/stdout (which Open JTalk is told to write to) lives in /dev and
  // /proc; /tmp is empty and vanishes with the run. They come before the
  // binds: a file bound below /tmp (a program folder there) must not be
  // hidden by the empty one.
  argv.insert(argv.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  const auto bind = [&](const std::string& path) { argv.insert(argv.end(), {"--ro-bind", path, path}); };
  for (const std::string& path : root.library_folders) bind(path);
  for (const SandboxRoot::Link& link : root.links) argv.insert(argv.end(), {"--symlink", link.target, link.path});
  for (const std::string& path : root.plain_folders) bind(path);
  if (!command.argv.empty()) bind(command.argv.front());
  for (const std::string& path : command.read_only) bind(path);
  argv.insert(argv.end(), {"--chdir", "/"});
  if (seccomp_fd >= 0) argv.insert(argv.end(), {"--seccomp", std::to_string(seccomp_fd)});
  argv.emplace_back("--");
  argv.insert(argv.end(), command.argv.begin(), command.argv.end());
  return argv;
}

#if defined(__x86_64__)
namespace {

// x32 calls share the table but carry this bit; none of ours makes them.
constexpr std::uint32_t kX32Bit = 0x40000000;

constexpr std::uint32_t kDeniedCalls[] = {
    // No socket at all: the network namespace is empty already, and a
    // Unix socket could reach the desktop's services through a path.
    __NR_socket, __NR_socketpair, __NR_connect, __NR_bind, __NR_listen, __NR_accept, __NR_accept4,
    // Other processes and the kernel's own state.
    __NR_ptrace, __NR_process_vm_readv, __NR_process_vm_writev, __NR_kcmp, __NR_pidfd_getfd,
    __NR_keyctl, __NR_add_key, __NR_request_key,
    __NR_mount, __NR_umount2, __NR_pivot_root, __NR_chroot, __NR_unshare, __NR_setns,
    __NR_open_tree, __NR_move_mount, __NR_fsopen, __NR_fsconfig, __NR_fsmount, __NR_fspick, __NR_mount_setattr,
    __NR_name_to_handle_at, __NR_open_by_handle_at, __NR_fanotify_init,
    // The kernel's larger attack surfaces, which a synthesizer never needs.
    __NR_bpf, __NR_perf_event_open, __NR_userfaultfd,
    __NR_io_uring_setup, __NR_io_uring_enter, __NR_io_uring_register,
    __NR_personality, __NR_uselib, __NR_syslog, __NR_quotactl, __NR_acct, __NR_vhangup,
    __NR_kexec_load, __NR_kexec_file_load, __NR_init_module, __NR_finit_module, __NR_delete_module,
    __NR_swapon, __NR_swapoff, __NR_reboot, __NR_iopl, __NR_ioperm,
    __NR_settimeofday, __NR_clock_settime, __NR_adjtimex, __NR_sethostname, __NR_setdomainname,
};

constexpr std::uint32_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                          CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

constexpr std::uint32_t Errno(int e) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(e) & SECCOMP_RET_DATA); }

}  // namespace

std::string SeccompFilter() {
  std::vector<sock_filter> p;
  const auto stmt = [&](std::uint16_t code, std::uint32_t k) { p.push_back(BPF_STMT(code, k)); };
  const auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    p.push_back(BPF_JUMP(code, k, jt, jf));
  };
  constexpr std::uint16_t kLoad = BPF_LD | BPF_W | BPF_ABS;
  constexpr std::uint16_t kEq = BPF_JMP | BPF_JEQ | BPF_K;
  constexpr std::uint16_t kRet = BPF_RET | BPF_K;
  // The low half of an argument (x86-64 is little-endian).
  const auto arg = [](int i) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i); };

  stmt(kLoad, offsetof(seccomp_data, arch));
  jump(kEq, AUDIT_ARCH_X86_64, 1, 0);
  stmt(kRet, SECCOMP_RET_KILL_PROCESS);
  stmt(kLoad, offsetof(seccomp_data, nr));
  jump(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1);
  stmt(kRet, SECCOMP_RET_KILL_PROCESS);
  for (std::uint32_t nr : kDeniedCalls) {
    jump(kEq, nr, 0, 1);
    stmt(kRet, Errno(EPERM));
  }
  // clone3 hides its flags in memory the filter cannot read: "not there",
  // so that the C library falls back to clone, whose flags it can.
  jump(kEq, __NR_clone3, 0, 1);
  stmt(kRet, Errno(ENOSYS));
  // Typing into the terminal, whichever one is reachable.
  jump(kEq, __NR_ioctl, 0, 5);
  stmt(kLoad, arg(1));
  jump(kEq, TIOCSTI, 2, 0);
  jump(kEq, TIOCLINUX, 1, 0);
  stmt(kRet, SECCOMP_RET_ALLOW);
  stmt(kRet, Errno(EPERM));
  // Threads and processes, but no new namespace.
  jump(kEq, __NR_clone, 0, 3);
  stmt(kLoad, arg(0));
  jump(BPF_JMP | BPF_JSET | BPF_K, kNamespaceFlags, 0, 1);
  stmt(kRet, Errno(EPERM));
  stmt(kRet, SECCOMP_RET_ALLOW);
  return std::string(reinterpret_cast<const char*>(p.data()), p.size() * sizeof(sock_filter));
}
#else
std::string SeccompFilter() { return {}; }
#endif

}  // namespace quirelle::bridge
