// The CPU quota of the process's control group (version 1 or 2), which
// available_parallelism takes as a bound on the processors it reports.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::std::sys::unix::thread {

namespace cgroups {
// Where the quota search looks; the process's own files by default. Tests
// point these at fixture trees.
struct Roots {
  const char* proc_cgroup = "/proc/self/cgroup";
  const char* sysfs = "/sys/fs/cgroup";
  const char* mountinfo = "/proc/self/mountinfo";
};
// The CPU quota in whole processors (rounded down), or the largest usize
// when none applies. Malformed files never divide by zero or fail: what
// cannot be read or parsed counts as no limit.
VESK_API usize quota(const Roots& roots = Roots{});
}  // namespace cgroups

}  // namespace vesk::std::sys::unix::thread
