// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "bridge/memory.h"

namespace quirelle::bridge {
namespace {

// The shift fits in an int, and the result is widened to 64 bits.
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// The figures fit min(8192, max(quarter, min(3072, three quarters))) in MB, with 0 mapped to 192.
// For example, 8 GiB gives a quarter of 2048, raised to the 3072 floor; 2 GiB gives a floor capped
// at three quarters, 1536. 16 GiB gives 4096, and 32 GiB hits the 8192 ceiling. The extra 123456
// bytes on 24 GiB change nothing.
TEST(WebProcessMemoryBudget, AQuarterOfTheMachineWithinAFloorForBigBooksAndACeiling) {
  // machine, limit in MB
  const std::pair<std::uint64_t, unsigned> cases[] = {
      {0, 192},                 // unknown: the smallest machine's
      {1 * kGiB, 768},          // three quarters: the kernel's killer stays behind
      {2 * kGiB, 1536},
      {4 * kGiB, 3072},         // the floor a 300 MB book needs
      {8 * kGiB, 3072},
      {16 * kGiB, 4096},
      {24 * kGiB, 6144},
      {32 * kGiB, 8192},
      {256 * kGiB, 8192},       // the ceiling
      {24 * kGiB + 123456, 6144},
  };
  for (const auto& [machine, limit] : cases) {
    const WebProcessMemoryBudget b = WebProcessMemoryBudgetFor(machine);
    // Failures print the machine size in MB.
    EXPECT_EQ(b.limit_mb, limit) << machine / kMiB << " MB";
    // The engine's order: 0 < conservative < strict < 1 (the kill mark).
    EXPECT_GT(b.conservative, 0);
    EXPECT_LT(b.conservative, b.strict);
    EXPECT_LT(b.strict, 1);
    // The poll interval must be positive and at most two seconds.
    EXPECT_GT(b.poll_seconds, 0);
    EXPECT_LE(b.poll_seconds, 2) << "a bomb's overshoot grows with the poll interval";
  }
}

// `cgroup` is the process's cgroup list, `mountinfo` the mount table, `files` the readable control
// files, and `limit` the expected bytes, with 0 meaning no limit found.
struct CgroupCase {
  const char* what;
  std::string cgroup;
  std::string mountinfo;
  std::map<std::string, std::string> files;
  std::uint64_t limit;
};

// A cgroup2 hierarchy rooted at "/" and mounted at /sys/fs/cgroup; the filesystem type follows the
// " - " separator.
constexpr char kV2Mount[] = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// Version 1 puts each controller under its own mount; only the memory controller's mount matters
// here.
constexpr char kV1Mounts[] =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// A version-1 limit value that the cases expect to count as no limit (result 0).
constexpr char kUnlimitedV1[] = "9223372036854771712";

// Limits are read from the group's own directory up to the mount point, and the smallest wins;
// "max", with or without a newline, means none. The mount root is stripped from the group path,
// with \040 decoded to a space in the mount point. A group that is not under the mount root uses
// only the mount point's file, so /sys/fs/cgroupx/g is never read. Malformed lines and "-1" give
// 0.
TEST(CgroupMemoryLimit, TheSmallestLimitOfEitherHierarchyFromTheGroupUp) {
  const CgroupCase cases[] = {
      {"v2: the program's own group", "0::/user.slice/app.scope\n", kV2Mount,
       {{"/sys/fs/cgroup/user.slice/app.scope/memory.max", "2147483648"},
        {"/sys/fs/cgroup/user.slice/memory.max", "max"}},
       2 * kGiB},
      {"v2: a slice above it", "0::/user.slice/app.scope\n", kV2Mount,
       {{"/sys/fs/cgroup/user.slice/app.scope/memory.max", "max"},
        {"/sys/fs/cgroup/user.slice/memory.max", "3221225472"}},
       3 * kGiB},
      {"v2: none", "0::/user.slice\n", kV2Mount, {{"/sys/fs/cgroup/user.slice/memory.max", "max\n"}}, 0},
      {"v1: the memory controller's line", "5:cpu,cpuacct:/\n4:memory:/system.slice/x.service\n0::/\n",
       kV1Mounts,
       {{"/sys/fs/cgroup/memory/system.slice/x.service/memory.limit_in_bytes", "3221225472"},
        {"/sys/fs/cgroup/memory/system.slice/memory.limit_in_bytes", kUnlimitedV1},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", kUnlimitedV1}},
       3 * kGiB},
      {"v1: unlimited", "4:memory:/a\n", kV1Mounts,
       {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", kUnlimitedV1}}, 0},
      {"v1: a group the container cannot show, at the mount point", "4:memory:/process_api/ead68b\n", kV1Mounts,
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824"}}, 1 * kGiB},
      {"v1 and v2 both: the smaller", "4:memory:/a\n0::/b\n", std::string(kV1Mounts) +
       "40 32 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "4294967296"},
        {"/sys/fs/cgroup/unified/b/memory.max", "2147483648"}},
       2 * kGiB},
      {"a mount that shows a group below the root", "0::/docker/abc\n",
       "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/memory.max", "1073741824"}}, 1 * kGiB},
      {"a mount point with a space", "0::/g\n", "30 23 0:26 / /mnt/c\\040g rw - cgroup2 cgroup2 rw\n",
       {{"/mnt/c g/g/memory.max", "1073741824"}}, 1 * kGiB},
      {"a prefix that is not the mount's group", "0::/dockerx/g\n",
       "30 23 0:26 /docker /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/memory.max", "1073741824"}, {"/sys/fs/cgroupx/g/memory.max", "1"}}, 1 * kGiB},
      {"no memory controller mounted", "4:memory:/a\n", kV2Mount, {}, 0},
      {"garbage", "memory\n::\n4:memory:\n", kV1Mounts,
       {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "-1"}}, 0},
  };
  for (const CgroupCase& c : cases) {
    // Only paths in the case's map can be read; any other path is missing, so a wrongly built path
    // finds nothing instead of a real system file.
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
      const auto it = c.files.find(path);
      if (it == c.files.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(CgroupMemoryLimit(c.cgroup, c.mountinfo, read), c.limit) << c.what;
  }
}

}  // namespace
}  // namespace quirelle::bridge
