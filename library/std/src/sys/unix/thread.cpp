#include "sys/unix/thread.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "sys/unix/cvt.hpp"
#include "sys/unix/errno.hpp"
#include "sys/unix/small_c_string.hpp"
#include "sys/unix/stack_overflow.hpp"
#include "vesk/alloc/alloc.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/panicking.hpp"
#include "vesk/std/path.hpp"
#include "vesk/std/sys/unix/fd.hpp"

namespace vesk::std::sys::unix::thread {

namespace {

constinit ::std::atomic<usize> PAGE_SIZE{0};

// The attribute calls must succeed; anything else is the equality-assertion
// panic with the returned number.
void assert_eq_int(int got, int want, const core::Location& loc = VESK_CALLER) {
  if (got != want) core::panicking::assert_failed(core::panicking::AssertKind::Eq, got, want, nullptr, loc);
}
void assert_zero(int r, const core::Location& loc = VESK_CALLER) { assert_eq_int(r, 0, loc); }

// The first frame of every thread the library starts: its alternate signal
// stack first, so that an overflow anywhere after this is reported; then the
// function object, run (which frees it); then the alternate stack goes
// again. A panic cannot leave this frame into the C library.
void* thread_start(void* p) {
  stack_overflow::Handler handler = stack_overflow::Handler::new_();
  core::any::DynAny payload;
  if (std::panicking::catch_call(
          [](void* s) {
            ThreadStart* start = static_cast<ThreadStart*>(s);
            start->run(start);
          },
          p, &payload))
    core::panicking::panic_no_unwind();
  return nullptr;
}

}  // namespace

usize page_size() noexcept {
  usize p = PAGE_SIZE.load(::std::memory_order_relaxed);
  return p != 0 ? p : usize(::sysconf(_SC_PAGESIZE));
}

void record_page_size() noexcept { PAGE_SIZE.store(usize(::sysconf(_SC_PAGESIZE)), ::std::memory_order_relaxed); }

io::Result<Thread> Thread::new_(usize stack, ThreadStart* start) {
  // Until the thread owns the function object, a failure here destroys it,
  // once and without running it: also when an attribute call fails its
  // assertion and the panic leaves, since a scope would otherwise wait for a
  // thread that never comes.
  struct Unstarted {
    ThreadStart* start;
    ~Unstarted() {
      if (start != nullptr) start->drop(start);
    }
  } unstarted{start};

  ::pthread_attr_t attr;
  assert_zero(::pthread_attr_init(&attr));
  usize size = stack > MIN_STACK_SIZE ? stack : MIN_STACK_SIZE;
  int r = ::pthread_attr_setstacksize(&attr, size);
  if (r == EINVAL) {
    // Not a size the C library takes as it is: round up to whole pages,
    // without wrapping past the top of the address space.
    usize page = page_size();
    usize rounded = size > ~usize(0) - (page - 1) ? ~usize(0) - (page - 1) : size + (page - 1);
    rounded &= ~(page - 1);
    assert_zero(::pthread_attr_setstacksize(&attr, rounded));
  } else {
    assert_zero(r);
  }
  pthread_t native;
  int created = ::pthread_create(&native, &attr, &thread_start, start);
  if (created == 0) unstarted.start = nullptr;  // the new thread has it now
  assert_zero(::pthread_attr_destroy(&attr));
  if (created != 0) return core::Err(io::Error::from_raw_os_error(created));
  return core::Ok(Thread(usize(native)));
}

void Thread::set_name(core::ffi::CStr name) {
  // The kernel keeps 15 bytes and the terminating zero.
  char cut[16];
  const char* p = name.as_ptr();
  if (name.count_bytes() > 15) {
    ::memcpy(cut, p, 15);
    cut[15] = 0;
    p = cut;
  }
  (void)::pthread_setname_np(::pthread_self(), p);
}

void Thread::join(const core::Location& loc) {
  pthread_t native = pthread_t(into_id());
  int r = ::pthread_join(native, nullptr);
  if (r != 0) {
    io::Error e = io::Error::from_raw_os_error(r);
    const core::str pieces[] = {"failed to join thread: "};
    const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(e)};
    core::panicking::panic_fmt(core::fmt::Arguments::new_v1(pieces, args), loc);
  }
}

void Thread::detach(usize id) noexcept { (void)::pthread_detach(pthread_t(id)); }

void yield_now() noexcept { (void)::sched_yield(); }

void sleep(core::time::Duration d) {
  u64 secs = d.as_secs();
  long nsecs = long(d.subsec_nanos());
  while (secs > 0 || nsecs > 0) {
    constexpr u64 kMaxSecs = u64(INT64_MAX);
    ::timespec ts;
    ts.tv_sec = time_t(secs < kMaxSecs ? secs : kMaxSecs);
    ts.tv_nsec = nsecs;
    secs -= u64(ts.tv_sec);
    if (::nanosleep(&ts, &ts) == -1) {
      int e = libc::errno_value();
      assert_eq_int(e, EINTR);
      secs += u64(ts.tv_sec);
      nsecs = ts.tv_nsec;
    } else {
      nsecs = 0;
    }
  }
}

io::Result<core::num::NonZero<usize>> available_parallelism() {
  usize quota = cgroups::quota();
  if (quota == 0) quota = 1;
  ::cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    usize count = usize(CPU_COUNT(&set));
    if (count != 0) return core::Ok(core::num::NonZero<usize>::new_unchecked(count < quota ? count : quota));
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n == -1) return core::Err(io::Error::last_os_error());
  if (n == 0) return core::Err(io::Error::from_static_message(&io::error::messages::UNKNOWN_PARALLELISM));
  return core::Ok(core::num::NonZero<usize>::new_unchecked(usize(n)));
}

namespace guard {

core::Option<GuardRange> current() {
  ::pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return core::None;
  usize guard_size = 0;
  assert_zero(::pthread_attr_getguardsize(&attr, &guard_size));
  if (guard_size == 0) guard_size = page_size();
  void* stack_addr = nullptr;
  usize stack_size = 0;
  assert_zero(::pthread_attr_getstack(&attr, &stack_addr, &stack_size));
  assert_zero(::pthread_attr_destroy(&attr));
  usize low = reinterpret_cast<usize>(stack_addr);
  return core::Some(GuardRange{low - guard_size, low});
}

}  // namespace guard

// ---- control-group CPU quota -----------------------------------------------
// Paths here are raw bytes: the kernel's files hold whatever bytes the
// control-group names have.

namespace cgroups {

namespace {

using Bytes = ::std::span<const u8>;
using path::Path;
using path::PathBuf;

Bytes bytes_of(const char* s) noexcept { return Bytes(reinterpret_cast<const u8*>(s), ::strlen(s)); }
bool eq(Bytes a, const char* b) noexcept {
  Bytes w = bytes_of(b);
  return a.size() == w.size() && ::memcmp(a.data(), w.data(), a.size()) == 0;
}
Path path_of(Bytes b) noexcept { return Path::from_bytes(b); }
Path path_of(const char* s) noexcept { return Path::from_bytes(bytes_of(s)); }

// Splits at a separator; `rest` is what follows the pieces taken so far,
// and `done` tells that the last piece has been taken.
struct Splitter {
  Bytes rest;
  u8 sep;
  bool done = false;
  core::Option<Bytes> next() {
    if (done) return core::None;
    const void* hit = ::memchr(rest.data(), sep, rest.size());
    if (hit == nullptr) {
      done = true;
      return core::Some(rest);
    }
    usize n = usize(static_cast<const u8*>(hit) - rest.data());
    Bytes piece = rest.first(n);
    rest = rest.subspan(n + 1);
    return core::Some(piece);
  }
};

// Whether one of the ','-separated items is "cpu".
bool lists_cpu(Bytes items) {
  Splitter sp{items, ','};
  for (core::Option<Bytes> it = sp.next(); it.is_some(); it = sp.next())
    if (eq(it.unwrap_unchecked(), "cpu")) return true;
  return false;
}

bool is_space(u8 c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
Bytes trim(Bytes b) noexcept {
  while (!b.empty() && is_space(b.front())) b = b.subspan(1);
  while (!b.empty() && is_space(b.back())) b = b.first(b.size() - 1);
  return b;
}

// An unsigned decimal machine word, or None.
core::Option<usize> parse_usize(Bytes b) {
  auto s = core::text::from_utf8(b);
  if (s.is_err()) return core::None;
  auto v = core::num::from_str_radix<usize>(s.unwrap_unchecked(), 10);
  if (v.is_err()) return core::None;
  return core::Some(v.unwrap_unchecked());
}

// The whole file, or None when it cannot be opened or read.
core::Option<alloc::Vec<u8>> read_file(Path p) {
  io::Result<int> opened = small_c_string::run_path_with_cstr(p.as_bytes(), [](const core::ffi::CStr& c) {
    return cvt_r([&] { return ::open(c.as_ptr(), O_RDONLY | O_CLOEXEC); });
  });
  if (opened.is_err()) return core::None;
  fd::FileDesc f = fd::FileDesc::from_raw_fd(opened.unwrap_unchecked());
  alloc::Vec<u8> buf = alloc::Vec<u8>::with_capacity(128);
  for (;;) {
    auto r = f.read_to_end(buf);
    if (r.is_ok()) return core::Some(::std::move(buf));
    if (r.unwrap_err_unchecked().kind() != io::ErrorKind::Interrupted) return core::None;
  }
}

usize min(usize a, usize b) noexcept { return a < b ? a : b; }

// From the group's directory up to the root of the hierarchy: the smallest
// "cpu.max" limit ÷ period. "max" (no limit) does not parse and sets none.
usize quota_v2(const Roots& roots, Bytes group) {
  usize quota = ~usize(0);
  Path root = path_of(roots.sysfs);
  PathBuf path = root.join(path_of(group));
  path.push("cgroup.controllers");
  // Not a version-2 hierarchy here (or it cannot be told): no limit.
  if (!path.as_path().exists()) return quota;
  path.pop();
  while (path.as_path().starts_with(root)) {
    path.push("cpu.max");
    core::Option<alloc::Vec<u8>> text = read_file(path);
    if (text.is_some()) {
      alloc::Vec<u8>& t = text.unwrap_unchecked();
      Bytes all(t.data(), t.len());
      if (all.empty()) break;  // no first line
      Splitter lines{all, '\n'};
      Splitter items{lines.next().unwrap_unchecked(), ' '};
      core::Option<Bytes> limit = items.next();
      core::Option<Bytes> period = items.next();
      if (limit.is_none() || period.is_none()) break;
      core::Option<usize> l = parse_usize(limit.unwrap_unchecked());
      core::Option<usize> p = parse_usize(period.unwrap_unchecked());
      // A period of 0, which no kernel writes, is no usable limit.
      if (l.is_some() && p.is_some() && p.unwrap_unchecked() != 0)
        quota = min(quota, l.unwrap_unchecked() / p.unwrap_unchecked());
    }
    path.pop();
    if (!path.pop()) break;
  }
  return quota;
}

struct Mount {
  PathBuf mount;  // the mount point
  PathBuf dir;    // the group's directory under it
};

// The version-1 "cpu" controller's mount from the mount table, with the
// group's path inside that mount.
core::Option<Mount> find_mountpoint(const Roots& roots, Bytes group) {
  core::Option<alloc::Vec<u8>> text = read_file(path_of(roots.mountinfo));
  if (text.is_none()) return core::None;
  alloc::Vec<u8>& t = text.unwrap_unchecked();
  Splitter lines{Bytes(t.data(), t.len()), '\n'};
  for (core::Option<Bytes> raw = lines.next(); raw.is_some(); raw = lines.next()) {
    // The piece after the last line feed is the end of the file, not a line.
    if (lines.done && raw.unwrap_unchecked().empty()) break;
    Bytes line = trim(raw.unwrap_unchecked());
    // Items counted from the front (root, mount point) and from the back
    // (super-block options, file-system type); the middle is not kept.
    constexpr usize kFront = 5, kBack = 3;
    Bytes front[kFront], back[kBack];
    usize n = 0;
    Splitter sp{line, ' '};
    for (core::Option<Bytes> it = sp.next(); it.is_some(); it = sp.next(), ++n) {
      if (n < kFront) front[n] = it.unwrap_unchecked();
      back[0] = back[1];
      back[1] = back[2];
      back[2] = it.unwrap_unchecked();
    }
    // The five from the front and three more from the back, or the search
    // ends.
    if (n < kFront + kBack) return core::None;
    Bytes root = front[3], mount_point = front[4];
    Bytes options = back[2], fs_type = back[0];
    if (!eq(fs_type, "cgroup") || !lists_cpu(options)) continue;
    if (!root.empty() && root[0] == '/') root = root.subspan(1);
    // A bind mount of another part of the tree does not hold the group.
    auto rest = path_of(group).strip_prefix(path_of(root));
    if (rest.is_err()) continue;
    Path mp = path_of(mount_point);
    return core::Some(Mount{mp.to_path_buf(), mp.join(rest.unwrap_unchecked())});
  }
  return core::None;
}

core::Option<usize> read_number(PathBuf& dir, const char* file) {
  dir.push(path_of(file));
  core::Option<alloc::Vec<u8>> text = read_file(dir);
  dir.pop();
  if (text.is_none()) return core::None;
  alloc::Vec<u8>& t = text.unwrap_unchecked();
  return parse_usize(trim(Bytes(t.data(), t.len())));
}

// From the group's directory up to the mount point: the smallest
// quota ÷ period. A quota of -1 (unlimited) does not parse and sets none.
usize quota_v1(const Roots& roots, Bytes group) {
  usize quota = ~usize(0);
  Path sysfs = path_of(roots.sysfs);
  core::Option<Mount> found;
  for (const char* sub : {"cpu", "cpu,cpuacct"}) {
    PathBuf mount = sysfs.join(path_of(sub));
    PathBuf dir = mount.as_path().join(path_of(group));
    if (dir.as_path().exists()) {
      found = core::Some(Mount{::std::move(mount), ::std::move(dir)});
      break;
    }
  }
  if (found.is_none()) {
    found = find_mountpoint(roots, group);
    if (found.is_some() && !found.unwrap_unchecked().dir.as_path().exists()) found = core::None;
  }
  if (found.is_none()) return quota;
  Mount& m = found.unwrap_unchecked();
  while (m.dir.as_path().starts_with(m.mount)) {
    core::Option<usize> q = read_number(m.dir, "cpu.cfs_quota_us");
    core::Option<usize> p = read_number(m.dir, "cpu.cfs_period_us");
    // A period of 0, which no kernel writes, is no usable limit.
    if (q.is_some() && p.is_some() && p.unwrap_unchecked() != 0)
      quota = min(quota, q.unwrap_unchecked() / p.unwrap_unchecked());
    if (!m.dir.pop()) break;
  }
  return quota;
}

enum class Version { V1, V2 };

}  // namespace

usize quota(const Roots& roots) {
  usize none = ~usize(0);
  core::Option<alloc::Vec<u8>> text = read_file(path_of(roots.proc_cgroup));
  if (text.is_none()) return none;
  alloc::Vec<u8>& t = text.unwrap_unchecked();

  struct Finding {
    Bytes group;
    Version version;
  };
  core::Option<Finding> finding;
  Splitter lines{Bytes(t.data(), t.len()), '\n'};
  for (core::Option<Bytes> line = lines.next(); line.is_some(); line = lines.next()) {
    // Three fields at most: hierarchy, controllers, path (which may hold ':').
    Splitter fields{line.unwrap_unchecked(), ':'};
    (void)fields.next();
    core::Option<Bytes> controllers = fields.next();
    if (controllers.is_none()) continue;
    Version version;
    if (controllers.unwrap_unchecked().empty()) {
      version = Version::V2;
    } else if (core::text::from_utf8(controllers.unwrap_unchecked()).is_ok() &&
               lists_cpu(controllers.unwrap_unchecked())) {
      version = Version::V1;
    } else {
      continue;
    }
    if (finding.is_some() && version == Version::V2) continue;
    if (fields.done) {
      finding = core::None;
      continue;
    }
    Bytes path = fields.rest;
    // An empty path, which no kernel writes, names no group: the line is
    // passed over rather than cut.
    if (path.empty()) continue;
    finding = core::Some(Finding{path.subspan(1), version});
  }
  if (finding.is_none()) return none;
  Finding f = finding.unwrap_unchecked();
  return f.version == Version::V2 ? quota_v2(roots, f.group) : quota_v1(roots, f.group);
}

}  // namespace cgroups

}  // namespace vesk::std::sys::unix::thread
