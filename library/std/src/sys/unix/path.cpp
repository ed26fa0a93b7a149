// The parts of paths that ask the kernel: the working directory for
// absolute, and the never-failing type queries.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/unix/cvt.hpp"
#include "sys/unix/small_c_string.hpp"
#include "vesk/std/path.hpp"

namespace vesk::std::path {

namespace {

// The working directory, read with a buffer that grows until it fits.
io::Result<PathBuf> working_dir() {
  alloc::Vec<u8> buf = alloc::Vec<u8>::with_capacity(512);
  for (;;) {
    if (::getcwd(reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity()) != nullptr) {
      buf.set_len(__builtin_strlen(reinterpret_cast<const char*>(buf.as_ptr())));
      buf.shrink_to_fit();
      return core::Ok(PathBuf::from_vec(::std::move(buf)));
    }
    int e = errno;
    if (e != ERANGE) return core::Err(io::Error::from_raw_os_error(e));
    buf.reserve(buf.capacity() + 1);
  }
}

// st_mode of the path, following links or not; 0 on any error.
u32 mode_of(Path p, bool follow) noexcept {
  struct stat st;
  io::Result<int> r = sys::unix::small_c_string::run_path_with_cstr(p.as_bytes(), [&](const core::ffi::CStr& c) {
    return sys::unix::cvt(follow ? ::stat(c.as_ptr(), &st) : ::lstat(c.as_ptr(), &st));
  });
  return r.is_ok() ? u32(st.st_mode) : 0;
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
    io::Result<PathBuf> cwd = working_dir();
    if (cwd.is_err()) return core::Err(::std::move(cwd.unwrap_err_unchecked()));
    out = ::std::move(cwd.unwrap_unchecked());
  }
  for (auto c = comps.next(); c.is_some(); c = comps.next()) out.push(c.unwrap_unchecked().as_path());
  if (!b.empty() && b.back() == '/') out.push(Path());
  return core::Ok(::std::move(out));
}

}  // namespace vesk::std::path
