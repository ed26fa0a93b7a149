// The parts of paths that ask the kernel: the working directory for
// absolute (through the environment module), and the never-failing type
// queries (through the file module's stat and lstat).
#include <sys/stat.h>

#include "vesk/std/env.hpp"
#include "vesk/std/path.hpp"
#include "vesk/std/sys/unix/fs.hpp"

namespace vesk::std::path {

namespace {

// st_mode of the path, following links or not; 0 on any error.
u32 mode_of(Path p, bool follow) noexcept {
  io::Result<sys::unix::fs::FileAttr> a = follow ? sys::unix::fs::stat(p) : sys::unix::fs::lstat(p);
  return a.is_ok() ? u32(a.unwrap_unchecked().st.st_mode) : 0;
}

}  // namespace

bool Path::exists() const noexcept { return mode_of(*this, true) != 0; }
bool Path::is_file() const noexcept { return (mode_of(*this, true) & S_IFMT) == S_IFREG; }
bool Path::is_dir() const noexcept { return (mode_of(*this, true) & S_IFMT) == S_IFDIR; }
bool Path::is_symlink() const noexcept { return (mode_of(*this, false) & S_IFMT) == S_IFLNK; }

io::Result<PathBuf> absolute(Path path) {
  core::Result<Path, StripPrefixError> stripped = path.strip_prefix(".");
  Components comps = stripped.is_ok() ? stripped.unwrap_unchecked().components() : path.components();
  ::std::span<const u8> b = path.as_bytes();
  PathBuf out;
  if (path.is_absolute()) {
    if (b.size() >= 2 && b[1] == '/' && !(b.size() >= 3 && b[2] == '/')) {
      (void)comps.next();
      out = PathBuf::from(Path("//"));
    }
  } else {
    OsString cwd = VESK_TRY(env::current_dir());
    out = PathBuf(::std::move(cwd));
  }
  for (auto c = comps.next(); c.is_some(); c = comps.next()) out.push(c.unwrap_unchecked().as_path());
  if (!b.empty() && b.back() == '/') out.push(Path());
  return core::Ok(::std::move(out));
}

}  // namespace vesk::std::path
