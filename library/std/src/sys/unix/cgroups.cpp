// The control-group CPU quota: which group the process is in (from
// /proc/self/cgroup), where that group's hierarchy is mounted (from
// /proc/self/mountinfo), and the quota files of the group and its ancestors,
// for both the version 1 (cpu.cfs_quota_us / cpu.cfs_period_us) and the
// version 2 (cpu.max) layouts.
#include "sys/unix/cgroups.hpp"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <span>

#include "sys/unix/cvt.hpp"
#include "sys/unix/small_c_string.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/num/mod.hpp"
#include "vesk/core/option.hpp"
#include "vesk/std/path.hpp"
#include "vesk/std/sys/unix/fd.hpp"

namespace vesk::std::sys::unix::thread {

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
  alloc::Vec<u8> text = VESK_TRY(read_file(path_of(roots.mountinfo)));
  alloc::Vec<u8>& t = text;
  Splitter lines{Bytes(t.data(), t.len()), '\n'};
  for (core::Option<Bytes> raw = lines.next(); raw.is_some(); raw = lines.next()) {
    // The piece after the last line feed is the end of the file, not a line.
    if (lines.done && raw.unwrap_unchecked().empty()) break;
    Bytes line = trim(raw.unwrap_unchecked());
    // Items counted from the front (root, mount point) and from the back
    // (super-block options, file-system type); the middle is not kept.
    constexpr usize FRONT = 5, BACK = 3;
    Bytes front[FRONT], back[BACK];
    usize n = 0;
    Splitter sp{line, ' '};
    for (core::Option<Bytes> it = sp.next(); it.is_some(); it = sp.next(), ++n) {
      if (n < FRONT) front[n] = it.unwrap_unchecked();
      back[0] = back[1];
      back[1] = back[2];
      back[2] = it.unwrap_unchecked();
    }
    // The five from the front and three more from the back, or the search
    // ends.
    if (n < FRONT + BACK) return core::None;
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
