// Files and paths against the C library in the same process:
//   - fs::read of a 100 MiB file against fstat + malloc + read;
//   - fs::copy of 1 GiB against a copy_file_range loop and a 128 KiB
//     read/write loop (the faster of the two is the bar);
//   - read_dir over 100,000 entries (name and file type of each) against a
//     readdir loop;
//   - remove_dir_all of 100,000 files in 1,000 directories against rm -rf;
//   - Path::components and component-wise comparison over 1,000,000 paths
//     of about 40 bytes and 5 components, in nanoseconds per path, beside a
//     plain split at "/" with memchr and a memcmp for scale.
// Sections: read copy list remove paths (arguments choose; default all).
// Everything works in a directory under $TMPDIR (default /tmp), removed at
// the end. Operations that need a fresh tree or file are timed one by one
// (set-up untimed), alternating sides, best of several rounds.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bench.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/std/fs.hpp"

using namespace vesk;
namespace fs = vesk::std::fs;
using fs::Path;

namespace {

// Holds the mkdtemp template first and the real directory name afterwards; at() must not be used
// before main has created it.
char base[256];

// Builds a path under base in one of four static buffers used in rotation. A result stays valid
// through the next three calls and is overwritten by the fourth, so one expression can hold two
// paths, but a longer-lived path needs a copy. The shared counter makes this for one thread only.
const char* at(const char* name) {
  static char bufs[4][512];
  static int next = 0;
  char* b = bufs[next++ % 4];
  snprintf(b, 512, "%s/%s", base, name);
  return b;
}
Path path_of(const char* p) { return Path(core::str::from_c_unchecked(p)); }

// The monotonic clock is not set back by time changes. A double holds whole nanoseconds exactly up
// to 2^53, about 104 days on this clock.
double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Writes whole 1 MiB chunks, so a size that is not a multiple of 1 MiB is rounded up; 100 MiB
// takes 100 writes. A short or failed write aborts rather than leaving a smaller file to be
// measured.
void make_file(const char* p, size_t size) {
  int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  static char chunk[1 << 20];
  for (size_t i = 0; i < sizeof chunk; ++i) chunk[i] = char(i * 131 + 7);
  for (size_t done = 0; done < size; done += sizeof chunk)
    if (write(fd, chunk, sizeof chunk) != ssize_t(sizeof chunk)) abort();
  close(fd);
}

// C peers.
size_t c_read_whole(const char* p) {
  int fd = open(p, O_RDONLY | O_CLOEXEC);
  struct stat st;
  fstat(fd, &st);
  size_t cap = size_t(st.st_size);
  // The spare byte lets the read loop ask for one byte more than the file size. It also keeps
  // buf[0] inside the allocation for an empty file.
  char* buf = static_cast<char*>(malloc(cap + 1));
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, buf + got, cap + 1 - got);
    if (n <= 0) break;
    got += size_t(n);
    // Reached only if the file grew after fstat; the result is then cap + 1 and the rest is left
    // unread.
    if (got == cap + 1) break;
  }
  close(fd);
  bench::keep(buf[0]);
  free(buf);
  return got;
}

void c_copy_cfr(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  struct stat st;
  fstat(in, &st);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode);
  for (;;) {
    // Null offsets make the kernel use and advance both file positions, so the next call continues
    // where this one stopped. One call may copy less than the 1 GiB asked for, hence the loop
    // until it returns 0.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n <= 0) break;
  }
  close(in);
  close(out);
}

void c_copy_rw(const char* from, const char* to) {
  static char buf[128 * 1024];
  int in = open(from, O_RDONLY | O_CLOEXEC);
  struct stat st;
  fstat(in, &st);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode);
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) break;
    // write may accept only part of the block. If 65536 of 131072 bytes go out, off becomes 65536
    // and the next write sends the remaining half.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, size_t(n - off));
      if (w <= 0) abort();
      off += w;
    }
  }
  close(in);
  close(out);
}

// Creates dirs directories of empty files, so the cost of removing them later is in names and
// inodes, not data. With 1000 and 100 it makes dir0000 to dir0999 and 100,000 files.
void make_tree(const char* root, int dirs, int files_per_dir) {
  mkdir(root, 0755);
  char p[600];
  for (int d = 0; d < dirs; ++d) {
    snprintf(p, sizeof p, "%s/dir%04d", root, d);
    mkdir(p, 0755);
    // Files are created relative to this descriptor, which spares resolving the full path for each
    // one.
    int dfd = open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int f = 0; f < files_per_dir; ++f) {
      char name[32];
      snprintf(name, sizeof name, "file%05d", f);
      close(openat(dfd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    close(dfd);
  }
}

// Best of rounds, each side timed once per round after its own set-up.
template <class Setup, class A, class B>
void one_by_one(bench::Table& t, const char* name, int rounds, Setup setup, A ours, B peer) {
  // Larger than any real timing, so the first round replaces both values.
  double best_a = 1e300, best_b = 1e300;
  // The clock starts after setup returns, which keeps building a tree or flushing the disk out of
  // the figure.
  auto time_one = [&](auto& op) {
    setup();
    double t0 = now_ns();
    op();
    return now_ns() - t0;
  };
  // An even number of rounds gives both sides the same number of first turns; the callers pass 6
  // and 4.
  for (int r = 0; r < rounds; ++r) {
    // Each side goes first in every other round.
    double ta, tb;
    if (r % 2 == 0) {
      ta = time_one(ours);
      tb = time_one(peer);
    } else {
      tb = time_one(peer);
      ta = time_one(ours);
    }
    if (ta < best_a) best_a = ta;
    if (tb < best_b) best_b = tb;
  }
  t.result(name, best_a, best_b);
}

}  // namespace

// Names of the sections to run (all when none is given).
bool wanted(int argc, char** argv, const char* section) {
  if (argc < 2) return true;
  // A name that matches no section selects nothing, and main then just creates and removes its
  // directory.
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], section) == 0) return true;
  return false;
}

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. If the name is too long for base, the cut removes the
  // trailing X characters and mkdtemp fails, which ends the program with 1.
  snprintf(base, sizeof base, "%s/vesk-bench-fs-XXXXXX", tmp != nullptr && *tmp ? tmp : "/tmp");
  if (mkdtemp(base) == nullptr) return 1;

  if (wanted(argc, argv, "read")) {
    make_file(at("r100"), 100u << 20);
    bench::Table t("whole-file read of 100 MiB", "fs::read", "fstat+malloc+read");
    t.row(
        "read 100 MiB",
        [&](uint64_t n) {
          // Both sides format the path through at() on each iteration, so that small cost is
          // common to them.
          for (uint64_t i = 0; i < n; ++i) bench::keep(fs::read(path_of(at("r100"))).unwrap().len());
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) bench::keep(c_read_whole(at("r100")));
        });
    unlink(at("r100"));
  }

  if (wanted(argc, argv, "copy")) {
    make_file(at("c1g"), 1u << 30);
    // No output file, and no dirty pages left from the run before.
    auto fresh = [] {
      // Before the first run there is no output file; the failed unlink is harmless and its result
      // is ignored.
      unlink(at("c1g.out"));
      sync();
    };
    bench::Table t("copy of 1 GiB (destination removed before each run)", "fs::copy", "C loop");
    one_by_one(
        t, "copy vs copy_file_range loop", 6, fresh, [] { bench::keep(fs::copy(path_of(at("c1g")), path_of(at("c1g.out"))).unwrap()); },
        [] { c_copy_cfr(at("c1g"), at("c1g.out")); });
    // fs::copy is timed afresh here, so each peer is compared with runs that alternated with its
    // own.
    one_by_one(
        t, "copy vs 128 KiB read/write loop", 6, fresh,
        [] { bench::keep(fs::copy(path_of(at("c1g")), path_of(at("c1g.out"))).unwrap()); },
        [] { c_copy_rw(at("c1g"), at("c1g.out")); });
    unlink(at("c1g.out"));
    unlink(at("c1g"));
  }

  if (wanted(argc, argv, "list")) {
    const char* dir = at("list");
    mkdir(dir, 0755);
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 100000; ++i) {
      char name[32];
      snprintf(name, sizeof name, "entry-%06d", i);
      close(openat(dfd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    close(dfd);
    char list_dir[512];
    // The loops below outlive the rotation in at(), so the name is copied into a buffer of its
    // own.
    snprintf(list_dir, sizeof list_dir, "%s", dir);
    bench::Table t("listing 100,000 entries (name length and file type of each)", "read_dir", "readdir");
    t.row(
        "list 100k",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            usize sum = 0;
            fs::ReadDir rd = fs::read_dir(path_of(list_dir)).unwrap();
            // next() yields an optional Result: the outer unwrap takes the item, the inner one the
            // entry. Each name has 12 bytes and each entry is a regular file, so a full pass adds
            // 100,000 * 13 = 1,300,000.
            for (auto e = rd.next(); e.is_some(); e = rd.next()) {
              const fs::DirEntry& d = e.unwrap_unchecked().unwrap_unchecked();
              sum += d.file_name_ref().len() + (d.file_type().unwrap_unchecked().is_file() ? 1 : 0);
            }
            bench::keep(sum);
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            usize sum = 0;
            DIR* d = opendir(list_dir);
            while (struct dirent* e = readdir(d)) {
              // readdir also returns "." and "..", which must not enter the sum. A name such as
              // ".a" passes this test and is counted.
              if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
              sum += strlen(e->d_name) + (e->d_type == DT_REG ? 1 : 0);
            }
            closedir(d);
            bench::keep(sum);
          }
        });
  }

  if (wanted(argc, argv, "remove")) {
    bench::Table t("removing 100,000 files in 1,000 directories", "remove_dir_all", "rm -rf");
    char cmd[600];
    // at("tree") gives the same text on each call, so the command can be built once. The peer's
    // time includes starting the shell and rm.
    snprintf(cmd, sizeof cmd, "rm -rf %s", at("tree"));
    one_by_one(
        t, "remove tree", 4,
        [] {
          // The tree is rebuilt before each side of each round, eight times in all, and flushed so
          // that pending writes do not run into the timed removal.
          make_tree(at("tree"), 1000, 100);
          sync();
        },
        [] { fs::remove_dir_all(path_of(at("tree"))).unwrap(); },
        [&] {
          if (system(cmd) != 0) abort();
        });
  }

  if (wanted(argc, argv, "paths")) {
    // 1,000,000 paths like "/usr/lib/pkgname123/share/file456.txt".
    constexpr usize N = 1000000;
    // Each path is 38 bytes long, so 48 per path is enough to avoid growing the buffer while it is
    // filled.
    alloc::Vec<char> text = alloc::Vec<char>::with_capacity(N * 48);
    // Path i occupies text from start[i] up to start[i + 1]; N paths therefore need N + 1 offsets.
    alloc::Vec<u32> start = alloc::Vec<u32>::with_capacity(N + 1);
    for (usize i = 0; i < N; ++i) {
      char p[64];
      // The package number repeats every 977 paths, but neighbours always differ in it: path 976
      // has pkg00976 and path 977 has pkg00000.
      int len = snprintf(p, sizeof p, "/usr/lib/pkg%05u/share/file%06u.txt", unsigned(i % 977), unsigned(i));
      start.push(u32(text.len()));
      text.extend_from_slice({p, size_t(len)});
    }
    // Closing offset that gives the last path its end; without it nth(N - 1) would read past the
    // vector.
    start.push(u32(text.len()));
    // Views path i inside text without copying it. The index must be below N, and text must not
    // grow while a view is in use.
    auto nth = [&](usize i) {
      const char* b = text.as_ptr() + start.as_slice()[i];
      usize n = start.as_slice()[i + 1] - start.as_slice()[i];
      return Path::from_bytes({reinterpret_cast<const u8*>(b), n});
    };
    bench::Table t("paths of about 40 bytes and 5 components, per path", "Path", "memchr split");
    // One operation is one path; the paths are taken in turn.
    t.row(
        "components, front to back",
        [&](uint64_t n) {
          usize sum = 0;
          for (uint64_t k = 0, i = 0; k < n; ++k, i = i + 1 == N ? 0 : i + 1) {
            auto c = nth(i).components();
            for (auto x = c.next(); x.is_some(); x = c.next()) sum += x.unwrap_unchecked().as_os_str().len();
          }
          bench::keep(sum);
        },
        [&](uint64_t n) {
          usize sum = 0;
          for (uint64_t k = 0, i = 0; k < n; ++k, i = i + 1 == N ? 0 : i + 1) {
            const char* b = text.as_ptr() + start.as_slice()[i];
            const char* e = text.as_ptr() + start.as_slice()[i + 1];
            while (b < e) {
              // The leading slash yields an empty first piece. The lengths are 0, 3, 3, 8, 5 and
              // 14, so each path adds 33: its 38 bytes less 5 slashes.
              const char* s = static_cast<const char*>(memchr(b, '/', size_t(e - b)));
              // The last piece has no slash after it and runs to the end; b then moves past e and
              // the loop stops.
              if (s == nullptr) s = e;
              sum += size_t(s - b);
              b = s + 1;
            }
          }
          bench::keep(sum);
        });
    t.row(
        "compare with the next path (component order)",
        [&](uint64_t n) {
          usize less = 0;
          // The index wraps one step earlier than in the components row because each step also
          // reads path i + 1. The last pair is 999998 and 999999.
          for (uint64_t k = 0, i = 0; k < n; ++k, i = i + 2 >= N ? 0 : i + 1) less += (nth(i) < nth(i + 1)) ? 1 : 0;
          bench::keep(less);
        },
        [&](uint64_t n) {
          usize less = 0;
          for (uint64_t k = 0, i = 0; k < n; ++k, i = i + 2 >= N ? 0 : i + 1) {
            const char* a = text.as_ptr() + start.as_slice()[i];
            const char* b = text.as_ptr() + start.as_slice()[i + 1];
            usize la = start.as_slice()[i + 1] - start.as_slice()[i];
            usize lb = start.as_slice()[i + 2] - start.as_slice()[i + 1];
            // This is plain byte order, with length deciding a tie. It can differ from component
            // order: "/a-b" sorts before "/a/b" by bytes but after it by components. The
            // fixed-width names here avoid such cases.
            int c = memcmp(a, b, la < lb ? la : lb);
            less += (c < 0 || (c == 0 && la < lb)) ? 1 : 0;
          }
          bench::keep(less);
        });
    t.row(
        "equality with the next path",
        [&](uint64_t n) {
          usize eq = 0;
          for (uint64_t k = 0, i = 0; k < n; ++k, i = i + 2 >= N ? 0 : i + 1) eq += (nth(i) == nth(i + 1)) ? 1 : 0;
          bench::keep(eq);
        },
        [&](uint64_t n) {
          usize eq = 0;
          for (uint64_t k = 0, i = 0; k < n; ++k, i = i + 2 >= N ? 0 : i + 1) {
            usize la = start.as_slice()[i + 1] - start.as_slice()[i];
            usize lb = start.as_slice()[i + 2] - start.as_slice()[i + 1];
            // All lengths are equal, so memcmp always runs; neighbours differ within the package
            // digits, so eq stays 0.
            eq += (la == lb && memcmp(text.as_ptr() + start.as_slice()[i], text.as_ptr() + start.as_slice()[i + 1], la) == 0) ? 1 : 0;
          }
          bench::keep(eq);
        });
  }

  char cmd[600];
  // Removes whatever the sections left under base. The exit status reports this cleanup, not the
  // measurements.
  snprintf(cmd, sizeof cmd, "rm -rf %s", base);
  return system(cmd) == 0 ? 0 : 1;
}
