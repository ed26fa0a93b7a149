#include "sys/unix/thread.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "vesk/std/sys/unix/fd.hpp"
#include "vesk/alloc/alloc.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/panicking.hpp"
#include "sys/unix/stack_overflow.hpp"

namespace vesk::std::sys::unix::thread {

namespace {

constinit ::std::atomic<usize> PAGE_SIZE{0};

// The attribute calls must succeed; anything else is the equality-assertion
// panic with the returned number.
void assert_eq_int(int got, int want, const core::Location& loc = VESK_CALLER) {
  if (got != want) core::panicking::assert_failed(core::panicking::AssertKind::Eq, got, want, nullptr, loc);
}
void assert_zero(int r, const core::Location& loc = VESK_CALLER) { assert_eq_int(r, 0, loc); }

struct StartBox {
  void* data;
  void (*start)(void*);
};

// The first frame of every thread the library starts: its alternate signal
// stack first, so that an overflow anywhere after this is reported; then the
// function object, run and freed; then the alternate stack goes again. A
// panic cannot leave this frame into the C library.
void* thread_start(void* p) {
  stack_overflow::Handler handler = stack_overflow::Handler::new_();
  StartBox box = *static_cast<StartBox*>(p);
  alloc::dealloc(reinterpret_cast<u8*>(p), alloc::Layout::of<StartBox>());
  core::any::DynAny payload;
  if (std::panicking::catch_call([](void* b) { static_cast<StartBox*>(b)->start(static_cast<StartBox*>(b)->data); },
                                 &box, &payload))
    core::panicking::panic_no_unwind();
  return nullptr;
}

}  // namespace

usize page_size() noexcept {
  usize p = PAGE_SIZE.load(::std::memory_order_relaxed);
  return p != 0 ? p : usize(::sysconf(_SC_PAGESIZE));
}

void record_page_size() noexcept { PAGE_SIZE.store(usize(::sysconf(_SC_PAGESIZE)), ::std::memory_order_relaxed); }

io::Result<Thread> Thread::new_(usize stack, void* data, void (*start)(void*), void (*drop)(void*)) {
  alloc::Layout layout = alloc::Layout::of<StartBox>();
  auto* box = reinterpret_cast<StartBox*>(alloc::alloc(layout));
  if (box == nullptr) {
    drop(data);
    alloc::handle_alloc_error(layout);
  }
  *box = StartBox{data, start};
  // Until the thread owns the box, a failure here destroys it, once and
  // without running it: also when an attribute call fails its assertion and
  // the panic leaves, since a scope would otherwise wait for a thread that
  // never comes.
  struct Unstarted {
    StartBox* box;
    void (*drop)(void*);
    ~Unstarted() {
      if (box == nullptr) return;
      void* data = box->data;
      alloc::dealloc(box, alloc::Layout::of<StartBox>());
      drop(data);
    }
  } unstarted{box, drop};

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
  int created = ::pthread_create(&native, &attr, &thread_start, box);
  if (created == 0) unstarted.box = nullptr;  // the new thread has it now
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
      int e = errno;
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

Bytes bytes_of(const char* s) noexcept { return Bytes(reinterpret_cast<const u8*>(s), ::strlen(s)); }
bool eq(Bytes a, Bytes b) noexcept { return a.size() == b.size() && ::memcmp(a.data(), b.data(), a.size()) == 0; }
bool eq(Bytes a, const char* b) noexcept { return eq(a, bytes_of(b)); }

// Splits at a separator, at most `limit` pieces (the last one keeps the rest).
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

// A path being walked: pushed onto and popped like a path buffer.
struct Path {
  alloc::Vec<u8> b;

  static Path from(Bytes s) {
    Path p;
    p.b.extend_from_slice(s);
    return p;
  }
  // Joins a relative part (an absolute one replaces the path).
  void push(Bytes part) {
    if (!part.empty() && part[0] == '/')
      b.clear();
    else if (!b.is_empty() && b[b.len() - 1] != '/')
      b.push(u8('/'));
    b.extend_from_slice(part);
  }
  // Drops the last component; false when there is none left to drop.
  bool pop() {
    usize n = b.len();
    while (n > 1 && b[n - 1] == '/') --n;
    usize cut = n;
    while (cut > 0 && b[cut - 1] != '/') --cut;
    if (cut == 0 || (cut == 1 && n == 1)) return false;  // relative single name, or the root
    while (cut > 1 && b[cut - 1] == '/') --cut;
    b.truncate(cut);
    return true;
  }
  // Whether the path's leading components are those of prefix.
  bool starts_with(Bytes prefix) const {
    Splitter a{Bytes(b.data(), b.len()), '/'}, p{prefix, '/'};
    for (;;) {
      core::Option<Bytes> pc = p.next();
      while (pc.is_some() && (pc.unwrap_unchecked().empty() || eq(pc.unwrap_unchecked(), "."))) pc = p.next();
      if (pc.is_none()) return true;
      core::Option<Bytes> ac = a.next();
      while (ac.is_some() && (ac.unwrap_unchecked().empty() || eq(ac.unwrap_unchecked(), "."))) ac = a.next();
      if (ac.is_none() || !eq(ac.unwrap_unchecked(), pc.unwrap_unchecked())) return false;
    }
  }
  // The path with a terminating zero, for the C library.
  alloc::Vec<u8> c_path() const {
    alloc::Vec<u8> c = alloc::Vec<u8>::with_capacity(b.len() + 1);
    c.extend_from_slice(Bytes(b.data(), b.len()));
    c.push(0);
    return c;
  }
};

// The whole file, or None when it cannot be opened or read.
core::Option<alloc::Vec<u8>> read_file(const char* path) {
  int raw = ::open(path, O_RDONLY | O_CLOEXEC);
  if (raw < 0) return core::None;
  fd::FileDesc f = fd::FileDesc::from_raw_fd(raw);
  alloc::Vec<u8> buf = alloc::Vec<u8>::with_capacity(128);
  for (;;) {
    auto r = f.read_to_end(buf);
    if (r.is_ok()) return core::Some(::std::move(buf));
    if (r.unwrap_err_unchecked().kind() != io::ErrorKind::Interrupted) return core::None;
  }
}
core::Option<alloc::Vec<u8>> read_file(const Path& p) {
  return read_file(reinterpret_cast<const char*>(p.c_path().data()));
}

// stat: Some(true) exists, Some(false) does not, None cannot tell.
core::Option<bool> exists(const Path& p) {
  struct ::stat st;
  if (::stat(reinterpret_cast<const char*>(p.c_path().data()), &st) == 0) return core::Some(true);
  if (errno == ENOENT) return core::Some(false);
  return core::None;
}

usize min(usize a, usize b) noexcept { return a < b ? a : b; }

enum class Version { V1, V2 };

usize quota_v2(const Roots& roots, Bytes group) {
  usize quota = ~usize(0);
  Bytes root = bytes_of(roots.sysfs);
  Path path = Path::from(root);
  path.push(group);
  path.push(bytes_of("cgroup.controllers"));
  core::Option<bool> there = exists(path);
  if (there.is_none() || !there.unwrap_unchecked()) return quota;
  path.pop();
  while (path.starts_with(root)) {
    path.push(bytes_of("cpu.max"));
    core::Option<alloc::Vec<u8>> text = read_file(path);
    if (text.is_some()) {
      alloc::Vec<u8>& t = text.unwrap_unchecked();
      Bytes all(t.data(), t.len());
      if (all.empty()) return quota;  // no line
      Splitter lines{all, '\n'};
      Splitter items{lines.next().unwrap_unchecked(), ' '};
      core::Option<Bytes> limit = items.next();
      core::Option<Bytes> period = items.next();
      if (limit.is_none() || period.is_none()) return quota;
      core::Option<usize> l = parse_usize(limit.unwrap_unchecked());
      core::Option<usize> p = parse_usize(period.unwrap_unchecked());
      // "max" (no limit) does not parse; a period of 0 is no usable limit.
      if (l.is_some() && p.is_some() && p.unwrap_unchecked() != 0)
        quota = min(quota, l.unwrap_unchecked() / p.unwrap_unchecked());
    }
    path.pop();
    if (!path.pop()) break;
  }
  return quota;
}

// Whether `prefix` is made of the leading whole components of `path`; the
// rest of the path after it.
core::Option<Bytes> strip_components(Bytes path, Bytes prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix = prefix.first(prefix.size() - 1);
  if (prefix.empty()) return core::Some(path);
  if (path.size() < prefix.size() || ::memcmp(path.data(), prefix.data(), prefix.size()) != 0) return core::None;
  Bytes rest = path.subspan(prefix.size());
  if (!rest.empty() && rest[0] != '/') return core::None;
  while (!rest.empty() && rest[0] == '/') rest = rest.subspan(1);
  return core::Some(rest);
}

struct Mount {
  Path dir;    // the mount point joined with the group's path inside it
  Path mount;  // the mount point
};

// The version-1 "cpu" controller's mount from the mount table.
core::Option<Mount> find_mountpoint(const Roots& roots, Bytes group) {
  core::Option<alloc::Vec<u8>> text = read_file(roots.mountinfo);
  if (text.is_none()) return core::None;
  alloc::Vec<u8>& t = text.unwrap_unchecked();
  Splitter lines{Bytes(t.data(), t.len()), '\n'};
  for (core::Option<Bytes> raw = lines.next(); raw.is_some(); raw = lines.next()) {
    Bytes line = trim(raw.unwrap_unchecked());
    if (line.empty() && lines.done) break;  // the end of the file
    // Items, counted from the front and from the back.
    constexpr usize kMax = 64;
    Bytes items[kMax];
    usize n = 0;
    Splitter sp{line, ' '};
    for (core::Option<Bytes> it = sp.next(); it.is_some(); it = sp.next()) {
      if (n == kMax) {  // keep the last ones: they are counted from the back
        for (usize i = 5; i + 1 < kMax; ++i) items[i] = items[i + 1];
        n = kMax - 1;
      }
      items[n++] = it.unwrap_unchecked();
    }
    if (n < 8) return core::None;  // too few items: the search ends
    Bytes root = items[3], mount_point = items[4];
    Bytes options = items[n - 1], fs_type = items[n - 3];
    if (!eq(fs_type, "cgroup")) continue;
    bool cpu = false;
    Splitter opts{options, ','};
    for (core::Option<Bytes> o = opts.next(); o.is_some(); o = opts.next())
      cpu = cpu || eq(o.unwrap_unchecked(), "cpu");
    if (!cpu) continue;
    if (!root.empty() && root[0] == '/') root = root.subspan(1);
    core::Option<Bytes> rest = strip_components(group, root);
    if (rest.is_none()) continue;  // a bind mount of another part of the tree
    Mount m{Path::from(mount_point), Path::from(mount_point)};
    m.dir.push(rest.unwrap_unchecked());
    return core::Some(::std::move(m));
  }
  return core::None;
}

core::Option<usize> read_number(Path& dir, const char* file) {
  dir.push(bytes_of(file));
  core::Option<alloc::Vec<u8>> text = read_file(dir);
  dir.pop();
  if (text.is_none()) return core::None;
  alloc::Vec<u8>& t = text.unwrap_unchecked();
  return parse_usize(trim(Bytes(t.data(), t.len())));
}

usize quota_v1(const Roots& roots, Bytes group) {
  usize quota = ~usize(0);
  core::Option<Mount> found;
  for (const char* sub : {"cpu", "cpu,cpuacct"}) {
    Path mount = Path::from(bytes_of(roots.sysfs));
    mount.push(bytes_of(sub));
    Path dir = Path::from(Bytes(mount.b.data(), mount.b.len()));
    dir.push(group);
    core::Option<bool> there = exists(dir);
    if (there.is_some() && there.unwrap_unchecked()) {
      found = core::Some(Mount{::std::move(dir), ::std::move(mount)});
      break;
    }
  }
  if (found.is_none()) {
    found = find_mountpoint(roots, group);
    if (found.is_some()) {
      core::Option<bool> there = exists(found.unwrap_unchecked().dir);
      if (there.is_none() || !there.unwrap_unchecked()) found = core::None;
    }
  }
  if (found.is_none()) return quota;
  Mount& m = found.unwrap_unchecked();
  Bytes mount(m.mount.b.data(), m.mount.b.len());
  while (m.dir.starts_with(mount)) {
    core::Option<usize> q = read_number(m.dir, "cpu.cfs_quota_us");
    core::Option<usize> p = read_number(m.dir, "cpu.cfs_period_us");
    if (q.is_some() && p.is_some() && p.unwrap_unchecked() != 0)
      quota = min(quota, q.unwrap_unchecked() / p.unwrap_unchecked());
    if (!m.dir.pop()) break;
  }
  return quota;
}

}  // namespace

usize quota(const Roots& roots) {
  usize none = ~usize(0);
  core::Option<alloc::Vec<u8>> text = read_file(roots.proc_cgroup);
  if (text.is_none()) return none;
  alloc::Vec<u8>& t = text.unwrap_unchecked();

  struct Finding {
    Bytes group;
    Version version;
  };
  core::Option<Finding> finding;
  Splitter lines{Bytes(t.data(), t.len()), '\n'};
  for (core::Option<Bytes> line = lines.next(); line.is_some(); line = lines.next()) {
    Splitter fields{line.unwrap_unchecked(), ':'};
    (void)fields.next();
    core::Option<Bytes> controllers = fields.next();
    if (controllers.is_none()) continue;
    Version version;
    if (controllers.unwrap_unchecked().empty()) {
      version = Version::V2;
    } else {
      bool cpu = false;
      if (core::text::from_utf8(controllers.unwrap_unchecked()).is_ok()) {
        Splitter items{controllers.unwrap_unchecked(), ','};
        for (core::Option<Bytes> c = items.next(); c.is_some(); c = items.next())
          cpu = cpu || eq(c.unwrap_unchecked(), "cpu");
      }
      if (!cpu) continue;
      version = Version::V1;
    }
    // A version-1 "cpu" line names its controller: it wins over version 2.
    if (finding.is_some() && version == Version::V2) continue;
    // The rest of the line, unsplit: group names may hold ':'.
    Bytes rest = fields.rest;
    if (fields.done) {
      finding = core::None;
      continue;
    }
    // An empty path (never written by a kernel) names no group: skipped.
    if (rest.empty()) continue;
    finding = core::Some(Finding{rest.subspan(1), version});
  }
  if (finding.is_none()) return none;
  Finding f = finding.unwrap_unchecked();
  return f.version == Version::V2 ? quota_v2(roots, f.group) : quota_v1(roots, f.group);
}

}  // namespace cgroups

}  // namespace vesk::std::sys::unix::thread
