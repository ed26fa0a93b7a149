// available_parallelism: the affinity mask against Python and nproc, and the
// control-group CPU quota over fixture trees and over a tmpfs mounted on the
// real /sys/fs/cgroup in a private mount namespace.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"
#include "sys/unix/cgroups.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vthread = vesk::std::thread;
namespace cg = vesk::std::sys::unix::thread::cgroups;
using vesk::usize;

namespace {

// The expected value when no limit applies. As the largest usize it never lowers a minimum:
// check_here compares the affinity count with it and keeps the count.
constexpr usize NONE = ~usize(0);

// Runs a shell command and reads the number it prints; -1 if it fails.
long run_number(const char* cmd) {
  FILE* p = popen(cmd, "r");
  if (p == nullptr) return -1;
  long n = -1;
  // A parse failure does not return here, so the stream still reaches pclose.
  if (fscanf(p, "%ld", &n) != 1) n = -1;
  // The command's exit status is only known now: one that prints a number and then fails still
  // gives -1.
  if (pclose(p) != 0) return -1;
  return n;
}

// Works like mkdir -p: it cuts the path at each '/' in turn, so "/tmp/x/sys" makes /tmp, /tmp/x
// and then the whole path. The results of mkdir are ignored because most prefixes already exist; a
// directory that could not be made shows up when put fails to open a file in it.
void mkdirs(const char* path) {
  char buf[1024];
  snprintf(buf, sizeof buf, "%s", path);
  // Starts after the first character so that a leading '/' is not cut into an empty path.
  for (char* p = buf + 1; *p; ++p)
    if (*p == '/') {
      *p = 0;
      mkdir(buf, 0755);
      *p = '/';
    }
  mkdir(buf, 0755);
}

// Writes root/rel (making its directories); a rel ending in '/' is only a
// directory.
void put(const char* root, const char* rel, const char* text) {
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", root, rel);
  // Never null, as the format above puts a '/' between root and rel. For a rel such as "sys/cpu/"
  // it is the final character, so mkdirs gets the full directory and no file follows.
  char* slash = strrchr(path, '/');
  *slash = 0;
  mkdirs(path);
  *slash = '/';
  if (slash[1] == 0) return;
  FILE* f = fopen(path, "w");
  if (f == nullptr) abort();
  // The text is written exactly as given, with no line feed added; the case "no trailing line
  // feed" depends on that.
  fputs(text, f);
  fclose(f);
}

// One file of a fixture. The Fixture constructor expands "@" in text, while rel goes to put
// unchanged.
struct File {
  const char* rel;  // under the fixture root; "@" stands for the fixture root
  const char* text;
};

// A fixture tree: "cgroup" is the process's cgroup file, "mountinfo" its
// mount table, "sys/" the hierarchy root; "@" in texts becomes the root path.
struct Fixture {
  char root[256];
  cg::Roots roots;
  // Members rather than constructor locals, because roots is set from them and is read by
  // cg::quota after the constructor has returned. The 300 bytes hold a full root of 255 characters
  // plus the longest suffix, "/mountinfo".
  char cgroup[300], sysfs[300], mountinfo[300];

  explicit Fixture(std::initializer_list<File> files) {
    snprintf(root, sizeof root, "/tmp/vesk-cgroup.XXXXXX");
    // mkdtemp replaces the X's inside root itself, so the paths below can only be built after this
    // call.
    if (mkdtemp(root) == nullptr) abort();
    snprintf(cgroup, sizeof cgroup, "%s/cgroup", root);
    snprintf(sysfs, sizeof sysfs, "%s/sys", root);
    snprintf(mountinfo, sizeof mountinfo, "%s/mountinfo", root);
    // Made even when the case lists no files, so "missing file" runs against an empty hierarchy
    // rather than an absent one.
    mkdirs(sysfs);
    roots.proc_cgroup = cgroup;
    roots.sysfs = sysfs;
    // Set whether or not the case supplies the file, so a case without a mount table names a path
    // in its own tree and not the machine's table.
    roots.mountinfo = mountinfo;
    for (const File& f : files) {
      // Texts may name the fixture root as "@".
      char text[2048];
      usize o = 0;
      // The margin of 300 leaves room for one whole root, at most 255 characters, and the final
      // zero. Longer texts are cut off at that point.
      for (const char* c = f.text; *c && o + 300 < sizeof text; ++c) {
        if (*c == '@') {
          // snprintf returns the length without its terminator, so o lands on the zero and the
          // next character overwrites it. With the root "/tmp/vesk-cgroup.abc123", "@/mnt/ctl"
          // moves o on by 23 before "/mnt/ctl" is copied.
          o += usize(snprintf(text + o, sizeof text - o, "%s", root));
        } else {
          text[o++] = *c;
        }
      }
      text[o] = 0;
      put(root, f.rel, text);
    }
  }
  ~Fixture() {
    char cmd[300];
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", root);
    if (system(cmd) != 0) abort();
  }
};

// One row of a table: the files to lay out and the result expected of cg::quota in whole
// processors, where 0 (less than one processor) and NONE (no limit) are different answers. The
// lists refer to arrays that belong to the run_cases call, so a Case must not be kept beyond it.
struct Case {
  const char* what;
  std::initializer_list<File> files;
  usize quota;
};

void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // A fresh tree for each case, removed at the end of the iteration, so no file of one case can
    // affect the next.
    Fixture fx(c.files);
    usize got = cg::quota(fx.roots);
    if (got != c.quota) {
      // Printed before the check, so the case's name is out whatever a failing check does next.
      fprintf(stderr, "case: %s\n", c.what);
      CHECK_EQ(got, c.quota);
    }
  }
}

}  // namespace

// With no quota in the way, the count is the affinity mask's, as Python and
// nproc see it; under a narrower mask (taskset -c 0-2) too.
VESK_TEST(affinity_matches_python_and_nproc) {
  // Compares available_parallelism with the smaller of the affinity count and the quota, so it
  // also holds on a machine that has a quota: 8 processors with a quota of 2 expect 2, with NONE
  // they expect 8. The commands are children of this process and inherit its mask, so they count
  // what it may use.
  auto check_here = [] {
    usize quota = cg::quota();
    // A quota below one processor still has to give a count of at least one.
    if (quota == 0) quota = 1;
    long py = run_number("python3 -c 'import os; print(len(os.sched_getaffinity(0)))'");
    // nproc also obeys these two OpenMP variables; emptying them leaves the mask to decide.
    long np = run_number("OMP_NUM_THREADS= OMP_THREAD_LIMIT= nproc");
    CHECK(py > 0);
    CHECK_EQ(np, py);
    auto n = vthread::available_parallelism();
    CHECK(n.is_ok());
    usize want = usize(py) < quota ? usize(py) : quota;
    CHECK_EQ(n.unwrap_unchecked().get(), want);
  };
  check_here();
  long cpus = run_number("nproc --all");
  for (const char* mask : {"0", "0-2", "0,2"}) {
    // The masks name processors up to number 2, so at least three are needed. A failed nproc gives
    // -1 and ends the loop too.
    if (cpus < 3) break;
    // The mask is narrowed in a forked child, so the parent keeps its own and each mask starts
    // from the same state. "0,2" leaves a gap: the answer must be the number of processors, 2, and
    // not the highest index plus one.
    const auto& o = vesk_test::forked([&] {
      char cmd[64];
      // The pid is this process's own, since taskset runs in a child and must change the mask of
      // its caller.
      snprintf(cmd, sizeof cmd, "taskset -cp %s %d >/dev/null", mask, int(getpid()));
      CHECK_EQ(system(cmd), 0);
      check_here();
    });
    CHECK(o.exited_with(0));
    if (o.err_len != 0) fprintf(stderr, "%.*s", int(o.err_len), o.err);
    CHECK_EQ(o.err_len, usize(0));
  }
}

// Version 2: the walk from the group up to the hierarchy's root.
VESK_TEST(cgroup_v2_quotas) {
  // The result is the smallest limit / period over the levels, rounded down: levels of 3, 1 and 8
  // give 1, and 50000 / 100000 gives 0. Malformed files differ: an empty or one-item cpu.max ends
  // the walk with what was found so far, while two items that are not numbers only skip that
  // level. cgroup.controllers counts by being present, as an empty one works too.
  run_cases({
      {"limit 150000 / period 100000",
       {{"cgroup", "0::/a/b\n"}, {"sys/a/b/cgroup.controllers", "cpu\n"}, {"sys/a/b/cpu.max", "150000 100000\n"}},
       1},
      {"max sets none",
       {{"cgroup", "0::/a/b\n"}, {"sys/a/b/cgroup.controllers", ""}, {"sys/a/b/cpu.max", "max 100000\n"}},
       NONE},
      {"max below, a limit above",
       {{"cgroup", "0::/a/b\n"},
        {"sys/a/b/cgroup.controllers", ""},
        {"sys/a/b/cpu.max", "max 100000\n"},
        {"sys/a/cpu.max", "200000 100000\n"}},
       2},
      {"the smallest level wins",
       {{"cgroup", "0::/a/b\n"},
        {"sys/a/b/cgroup.controllers", ""},
        {"sys/a/b/cpu.max", "300000 100000\n"},
        {"sys/a/cpu.max", "100000 100000\n"},
        {"sys/cpu.max", "800000 100000\n"}},
       1},
      {"the root's own file counts",
       {{"cgroup", "0::/\n"}, {"sys/cgroup.controllers", ""}, {"sys/cpu.max", "400000 100000\n"}},
       4},
      {"a quota below one processor is 0",
       {{"cgroup", "0::/a\n"}, {"sys/a/cgroup.controllers", ""}, {"sys/a/cpu.max", "50000 100000\n"}},
       0},
      {"no cgroup.controllers: not version 2 here",
       {{"cgroup", "0::/a\n"}, {"sys/a/cpu.max", "100000 100000\n"}},
       NONE},
      {"period 0 is no divisor",
       {{"cgroup", "0::/a\n"}, {"sys/a/cgroup.controllers", ""}, {"sys/a/cpu.max", "150000 0\n"}},
       NONE},
      {"an empty file stops the walk",
       {{"cgroup", "0::/a/b\n"},
        {"sys/a/b/cgroup.controllers", ""},
        {"sys/a/b/cpu.max", ""},
        {"sys/a/cpu.max", "100000 100000\n"}},
       NONE},
      {"one item stops the walk",
       {{"cgroup", "0::/a/b\n"},
        {"sys/a/b/cgroup.controllers", ""},
        {"sys/a/b/cpu.max", "150000\n"},
        {"sys/a/cpu.max", "100000 100000\n"}},
       NONE},
      {"the quota so far is kept when the walk stops",
       {{"cgroup", "0::/a/b\n"},
        {"sys/a/b/cgroup.controllers", ""},
        {"sys/a/b/cpu.max", "300000 100000\n"},
        {"sys/a/cpu.max", "garbage"}},
       3},
      {"non-numbers set none and the walk goes on",
       {{"cgroup", "0::/a/b\n"},
        {"sys/a/b/cgroup.controllers", ""},
        {"sys/a/b/cpu.max", "-5 x\n"},
        {"sys/a/cpu.max", "200000 100000\n"}},
       2},
      {"a path holding ':'",
       {{"cgroup", "0::/a:b\n"}, {"sys/a:b/cgroup.controllers", ""}, {"sys/a:b/cpu.max", "300000 100000\n"}},
       3},
  });
}

// Reading the process's cgroup file: which line decides.
VESK_TEST(cgroup_file_lines) {
  // Where both versions appear they carry different quotas, 3 for version 1 and 1 for version 2,
  // so the result shows which line was used. The rejected lines have readable quotas behind them
  // as well: taking "cpuacct" for "cpu" would give 3, and reading an empty path as the root would
  // give 2, instead of NONE.
  run_cases({
      {"missing file", {}, NONE},
      {"empty file", {{"cgroup", ""}}, NONE},
      {"garbage", {{"cgroup", "hello\n\n:::\n"}}, NONE},
      {"version 1 wins over a later version 2",
       {{"cgroup", "2:cpu,cpuacct:/g\n0::/h\n"},
        {"sys/cpu/g/cpu.cfs_quota_us", "300000\n"},
        {"sys/cpu/g/cpu.cfs_period_us", "100000\n"},
        {"sys/h/cgroup.controllers", ""},
        {"sys/h/cpu.max", "100000 100000\n"}},
       3},
      {"version 1 replaces an earlier version 2",
       {{"cgroup", "0::/h\n2:cpu:/g\n"},
        {"sys/cpu/g/cpu.cfs_quota_us", "300000\n"},
        {"sys/cpu/g/cpu.cfs_period_us", "100000\n"},
        {"sys/h/cgroup.controllers", ""},
        {"sys/h/cpu.max", "100000 100000\n"}},
       3},
      {"a line without a path discards the finding",
       {{"cgroup", "2:cpu:/g\n3:cpu\n"},
        {"sys/cpu/g/cpu.cfs_quota_us", "300000\n"},
        {"sys/cpu/g/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"other controllers are passed over",
       {{"cgroup", "2:cpuacct,memory:/g\n"},
        {"sys/cpu/g/cpu.cfs_quota_us", "300000\n"},
        {"sys/cpu/g/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"an empty path is passed over",
       {{"cgroup", "0::/h\n2:cpu:\n"}, {"sys/h/cgroup.controllers", ""}, {"sys/h/cpu.max", "200000 100000\n"}},
       2},
      {"only an empty path",
       {{"cgroup", "0::\n"}, {"sys/cgroup.controllers", ""}, {"sys/cpu.max", "200000 100000\n"}},
       NONE},
      {"no trailing line feed",
       {{"cgroup", "0::/h"}, {"sys/h/cgroup.controllers", ""}, {"sys/h/cpu.max", "200000 100000"}},
       2},
  });
}

// Version 1: the candidate mounts in order, the walk up to the mount point,
// and the mount table's "cpu" controller.
VESK_TEST(cgroup_v1_quotas) {
  // The first line is a mount of another type that has to be passed over. The second has an
  // optional field, "shared:11", before the "-", so the type must be found from the separator and
  // not by a fixed position. The mount lies outside "sys", where the fixed candidates cannot find
  // it.
  const char* cpu_mount =
      "25 1 0:22 / /sys rw - sysfs sysfs rw\n"
      "30 25 0:26 / @/mnt/ctl rw,nosuid shared:11 - cgroup cgroup rw,cpu,cpuacct\n";
  // Many cases plant a quota that only a wrong step would reach. In the walk case the levels give
  // none, 4 and 1, and the 0 above the mount point would win if the walk went one level too far.
  // For a mount of "/g", the group "/g/h" is looked up as "/h" below the mount point and gives 6;
  // "/gh" must not match, or "h" would be found there.
  run_cases({
      {"quota / period",
       {{"cgroup", "3:cpu:/g\n"},
        {"sys/cpu/g/cpu.cfs_quota_us", "250000\n"},
        {"sys/cpu/g/cpu.cfs_period_us", "100000\n"}},
       2},
      {"white space around the numbers",
       {{"cgroup", "3:cpu:/g\n"},
        {"sys/cpu/g/cpu.cfs_quota_us", "  250000 \n"},
        {"sys/cpu/g/cpu.cfs_period_us", "\t100000\n\n"}},
       2},
      {"-1 is unlimited",
       {{"cgroup", "3:cpu:/g\n"}, {"sys/cpu/g/cpu.cfs_quota_us", "-1\n"}, {"sys/cpu/g/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"the walk goes up to the mount point",
       {{"cgroup", "3:cpu:/g/h\n"},
        {"sys/cpu/g/h/cpu.cfs_quota_us", "-1\n"},
        {"sys/cpu/g/h/cpu.cfs_period_us", "100000\n"},
        {"sys/cpu/g/cpu.cfs_quota_us", "400000\n"},
        {"sys/cpu/g/cpu.cfs_period_us", "100000\n"},
        {"sys/cpu/cpu.cfs_quota_us", "100000\n"},
        {"sys/cpu/cpu.cfs_period_us", "100000\n"},
        {"sys/cpu.cfs_quota_us", "0\n"},
        {"sys/cpu.cfs_period_us", "100000\n"}},
       1},
      {"period 0 is no divisor",
       {{"cgroup", "3:cpu:/g\n"}, {"sys/cpu/g/cpu.cfs_quota_us", "250000\n"}, {"sys/cpu/g/cpu.cfs_period_us", "0\n"}},
       NONE},
      {"only one of the two files", {{"cgroup", "3:cpu:/g\n"}, {"sys/cpu/g/cpu.cfs_quota_us", "250000\n"}}, NONE},
      {"cpu,cpuacct when cpu does not hold the group",
       {{"cgroup", "3:cpu,cpuacct:/g\n"},
        {"sys/cpu/", ""},
        {"sys/cpu,cpuacct/g/cpu.cfs_quota_us", "500000\n"},
        {"sys/cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"}},
       5},
      {"the first existing candidate is used",
       {{"cgroup", "3:cpu:/g\n"},
        {"sys/cpu/g/", ""},
        {"sys/cpu,cpuacct/g/cpu.cfs_quota_us", "500000\n"},
        {"sys/cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"the mount table's cpu mount",
       {{"cgroup", "3:cpu:/g\n"},
        {"mountinfo", cpu_mount},
        {"mnt/ctl/g/cpu.cfs_quota_us", "700000\n"},
        {"mnt/ctl/g/cpu.cfs_period_us", "100000\n"}},
       7},
      {"a mount of a part of the tree",
       {{"cgroup", "3:cpu:/g/h\n"},
        {"mountinfo", "30 25 0:26 /g @/mnt/ctl rw - cgroup cgroup rw,cpu\n"},
        {"mnt/ctl/h/cpu.cfs_quota_us", "600000\n"},
        {"mnt/ctl/h/cpu.cfs_period_us", "100000\n"}},
       6},
      {"a bind mount of another part is skipped",
       {{"cgroup", "3:cpu:/g\n"},
        {"mountinfo", "30 25 0:26 /other @/mnt/ctl rw - cgroup cgroup rw,cpu\n"},
        {"mnt/ctl/g/cpu.cfs_quota_us", "600000\n"},
        {"mnt/ctl/g/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"a prefix by whole components only",
       {{"cgroup", "3:cpu:/gh\n"},
        {"mountinfo", "30 25 0:26 /g @/mnt/ctl rw - cgroup cgroup rw,cpu\n"},
        {"mnt/ctl/h/cpu.cfs_quota_us", "600000\n"},
        {"mnt/ctl/h/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"not cgroup, or without cpu",
       {{"cgroup", "3:cpu:/g\n"},
        {"mountinfo",
         "30 25 0:26 / @/mnt/ctl rw - cgroup2 cgroup rw,cpu\n"
         "31 25 0:27 / @/mnt/ctl rw - cgroup cgroup rw,cpuacct\n"},
        {"mnt/ctl/g/cpu.cfs_quota_us", "600000\n"},
        {"mnt/ctl/g/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"a short line ends the search",
       {{"cgroup", "3:cpu:/g\n"},
        {"mountinfo", "1 2 3\n30 25 0:26 / @/mnt/ctl rw - cgroup cgroup rw,cpu\n"},
        {"mnt/ctl/g/cpu.cfs_quota_us", "600000\n"},
        {"mnt/ctl/g/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"an empty line ends the search",
       {{"cgroup", "3:cpu:/g\n"},
        {"mountinfo", "\n30 25 0:26 / @/mnt/ctl rw - cgroup cgroup rw,cpu\n"},
        {"mnt/ctl/g/cpu.cfs_quota_us", "600000\n"},
        {"mnt/ctl/g/cpu.cfs_period_us", "100000\n"}},
       NONE},
      {"no candidate at all", {{"cgroup", "3:cpu:/g\n"}, {"mountinfo", cpu_mount}}, NONE},
  });
}

// The real files, in a private mount namespace with a tmpfs over
// /sys/fs/cgroup: the process's own group gets a quota of 2 (version 1 or
// version 2, whichever its cgroup file names first), and a quota of 0 is
// raised to one processor.
VESK_TEST(real_files_under_a_private_tmpfs) {
  if (geteuid() != 0) {
    fprintf(stderr, "skipped: needs root for a mount namespace\n");
    return;
  }
  // A limit for a period of 100000 and the raw cg::quota it gives: 200000 is 2, 10000 rounds down
  // to 0.
  struct Real {
    const char* quota;
    usize processors;
  };
  for (Real r : {Real{"200000", 2}, Real{"10000", 0}}) {
    const char* quota = r.quota;
    // Runs in a child so that the new namespace and its tmpfs end with it; nothing has to be
    // unmounted or deleted.
    const auto& o = vesk_test::forked([quota, r] {
      // The order matters. A new namespace starts with copies of the mounts that may still
      // propagate to the old one, so they are all made private before the tmpfs goes on; otherwise
      // it could cover the machine's own /sys/fs/cgroup.
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("none", "/sys/fs/cgroup", "tmpfs", 0, nullptr) != 0) {
        fprintf(stdout, "skipped: %s\n", strerror(errno));
        // Status 0 with nothing on stderr passes the parent's checks, so a refused mount counts as
        // a skip.
        _exit(0);
      }
      // Write both forms along the group's path, as the file names it.
      char lines[4096] = {};
      // The buffer is zeroed and one byte is held back from the read, so the text stays terminated
      // for strtok.
      FILE* f = fopen("/proc/self/cgroup", "r");
      (void)!fread(lines, 1, sizeof lines - 1, f);
      fclose(f);
      for (char* line = strtok(lines, "\n"); line != nullptr; line = strtok(nullptr, "\n")) {
        // A line reads id:controllers:path, and the path may hold ':' itself, so only the first
        // two colons are searched for: "2:cpu,cpuacct:/g" gives "/g".
        char* c1 = strchr(line, ':');
        char* c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
        if (c2 == nullptr) continue;
        const char* group = c2 + 1;
        char dir[1024];
        // The group starts with '/', which doubles the slash; the path means the same.
        snprintf(dir, sizeof dir, "/sys/fs/cgroup/%s", group);
        put(dir, "cgroup.controllers", "cpu\n");
        char max[64];
        snprintf(max, sizeof max, "%s 100000\n", quota);
        put(dir, "cpu.max", max);
        // Both version 1 directories get the same quota, and every line's group gets both
        // versions' files, so the expected result does not depend on which line or candidate is
        // chosen.
        for (const char* sub : {"cpu", "cpu,cpuacct"}) {
          snprintf(dir, sizeof dir, "/sys/fs/cgroup/%s/%s", sub, group);
          put(dir, "cpu.cfs_quota_us", quota);
          put(dir, "cpu.cfs_period_us", "100000\n");
        }
      }
      // Without an argument, quota reads the real paths, which now lead into the tmpfs. This is
      // the raw value, 0 included; the raising to one is checked through available_parallelism
      // below.
      CHECK_EQ(cg::quota(), r.processors);
      usize want = r.processors == 0 ? 1 : r.processors;
      auto n = vthread::available_parallelism();
      CHECK(n.is_ok());
      long py = run_number("python3 -c 'import os; print(len(os.sched_getaffinity(0)))'");
      // The affinity mask can be tighter than the quota: on a single processor even the quota of 2
      // expects 1. If python3 cannot be run, py is -1 and the quota alone decides.
      if (py > 0 && usize(py) < want) want = usize(py);
      CHECK_EQ(n.unwrap_unchecked().get(), want);
    });
    CHECK(o.exited_with(0));
    // The child's messages are passed on before the check that there are none, so their text is
    // not lost when it fails.
    if (o.err_len != 0) fprintf(stderr, "%.*s", int(o.err_len), o.err);
    CHECK_EQ(o.err_len, usize(0));
  }
}
