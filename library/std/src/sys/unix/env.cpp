/*
 * Hands out the program's arguments, its environment and a few process facts as owned copies, so
 * that results do not point into C library storage. Start-up stores the argument count and pointer
 * once, and args() reads them later. Environment calls first turn their strings into C strings,
 * then hold ENV_LOCK through a guard for the C library call and any copying. home_dir and temp_dir
 * go through getenv, so they take the read lock too and must not be called by a thread that holds
 * the write lock. Calls that fill a buffer of unknown size retry with a larger one.
 */
#include "sys/unix/env.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sys/unix/cvt.hpp"
#include "sys/unix/errno.hpp"
#include "sys/unix/hg_annotate.hpp"
#include "sys/unix/small_c_string.hpp"

extern "C" char** environ;

namespace vesk::std::sys::unix::env {

using small_c_string::run_with_cstr;

i32 errno_value() noexcept { return libc::errno_value(); }

// ---- arguments ------------------------------------------------------------

namespace {
// Written once before user code runs, read afterwards; relaxed atomics keep
// a racing read well defined all the same.
isize ARGC = 0;
// Null doubles as the mark that no arguments have been recorded yet.
const char* const* ARGV = nullptr;

// s must not be null, since strlen reads it at once. The terminating zero byte is not copied.
OsString copy_c_string(const char* s) {
  usize n = ::strlen(s);
  return OsString::from_vec(::vesk::alloc::Vec<u8>::from_slice(::std::span<const u8>(reinterpret_cast<const u8*>(s), n)));
}
}  // namespace

VESK_HOT void init_args(isize argc, const char* const* argv) noexcept {
  __atomic_store_n(&ARGC, argc, __ATOMIC_RELAXED);
  // Stored last, with release order: a reader whose acquire load sees this pointer also sees the
  // count stored before it.
  __atomic_store_n(&ARGV, argv, __ATOMIC_RELEASE);
}

::vesk::alloc::Vec<OsString> args() {
  const char* const* argv = __atomic_load_n(&ARGV, __ATOMIC_ACQUIRE);
  isize argc = argv == nullptr ? 0 : __atomic_load_n(&ARGC, __ATOMIC_RELAXED);
  // A negative count becomes 0; cast directly, it would ask for an enormous capacity.
  usize n = argc < 0 ? 0 : usize(argc);
  ::vesk::alloc::Vec<OsString> out = ::vesk::alloc::Vec<OsString>::with_capacity(n);
  for (usize i = 0; i < n; ++i) {
    // Another library may have rewritten the array; a null entry ends it.
    if (argv[i] == nullptr) break;
    out.push(copy_c_string(argv[i]));
  }
  return out;
}

// ---- the environment lock ---------------------------------------------------

namespace {
constinit locks::futex_rwlock::RwLock ENV_LOCK;

// Not copyable, because a second guard would release the write lock twice.
class EnvWriteGuard {
 public:
  EnvWriteGuard() { env_write_lock(); }
  EnvWriteGuard(const EnvWriteGuard&) = delete;
  EnvWriteGuard& operator=(const EnvWriteGuard&) = delete;
  ~EnvWriteGuard() { env_write_unlock(); }
};
}  // namespace

locks::futex_rwlock::RwLock& env_lock() noexcept { return ENV_LOCK; }

// Happens-before marks around the lock for helgrind: release marks "before",
// acquire "after", on the lock's address. Outside valgrind each is a few
// instructions that do nothing.
void env_read_lock() {
  ENV_LOCK.read();
  VESK_HG_HAPPENS_AFTER(&ENV_LOCK);
}
void env_read_unlock() {
  // The mark comes before the unlock: afterwards, another thread could take the lock and set its
  // own mark first.
  VESK_HG_HAPPENS_BEFORE(&ENV_LOCK);
  ENV_LOCK.read_unlock();
}
void env_write_lock() {
  ENV_LOCK.write();
  VESK_HG_HAPPENS_AFTER(&ENV_LOCK);
}
void env_write_unlock() {
  VESK_HG_HAPPENS_BEFORE(&ENV_LOCK);
  ENV_LOCK.write_unlock();
}

// ---- variables --------------------------------------------------------------

core::Option<OsString> getenv(OsStr key) {
  io::Result<core::Option<OsString>> r = run_with_cstr(key.as_bytes(), [](const core::ffi::CStr& k) {
    // getenv returns a pointer into the environment itself, which a later setenv may overwrite or
    // free. The copy in the return statement is finished before g is destroyed.
    EnvReadGuard g;
    const char* v = ::getenv(k.as_ptr());
    if (v == nullptr) return io::Result<core::Option<OsString>>(core::Ok(core::Option<OsString>(core::None)));
    return io::Result<core::Option<OsString>>(core::Ok(core::Some(copy_c_string(v))));
  });
  if (r.is_err()) return core::None;  // a key with a NUL byte names no variable
  return ::std::move(r.unwrap_unchecked());
}

io::Result<Unit> setenv(OsStr key, OsStr value) {
  return run_with_cstr(key.as_bytes(), [&](const core::ffi::CStr& k) {
    return run_with_cstr(value.as_bytes(), [&](const core::ffi::CStr& v) -> io::Result<Unit> {
      // Both strings are converted by now, so a NUL byte in either fails without taking the lock
      // or touching the environment.
      EnvWriteGuard g;
      VESK_TRY(cvt(::setenv(k.as_ptr(), v.as_ptr(), 1)));
      return core::Ok();
    });
  });
}

io::Result<Unit> unsetenv(OsStr key) {
  return run_with_cstr(key.as_bytes(), [&](const core::ffi::CStr& k) -> io::Result<Unit> {
    EnvWriteGuard g;
    VESK_TRY(cvt(::unsetenv(k.as_ptr())));
    return core::Ok();
  });
}

// key and value are views into entry, written only when the result is true. "A=b=c" splits into
// "A" and "b=c", and "=C:=x" into "=C:" and "x", while "=x" is skipped.
bool split_env_entry(::std::span<const u8> entry, ::std::span<const u8>& key, ::std::span<const u8>& value) noexcept {
  if (entry.empty()) return false;
  // The search starts at the second byte: a leading '=' belongs to the key.
  const void* eq = entry.size() > 1 ? ::memchr(entry.data() + 1, '=', entry.size() - 1) : nullptr;
  if (eq == nullptr) return false;
  usize at = usize(static_cast<const u8*>(eq) - entry.data());
  key = entry.subspan(0, at);
  value = entry.subspan(at + 1);
  return true;
}

::vesk::alloc::Vec<EnvPair> env_snapshot() {
  ::vesk::alloc::Vec<EnvPair> out;
  // Held for the whole walk, since setenv may move the array as well as the strings that k and v
  // point into.
  EnvReadGuard g;
  char** e = environ;
  if (e == nullptr) return out;
  for (; *e != nullptr; ++e) {
    ::std::span<const u8> entry(reinterpret_cast<const u8*>(*e), ::strlen(*e));
    ::std::span<const u8> k, v;
    if (!split_env_entry(entry, k, v)) continue;
    out.push(EnvPair{OsString::from_vec(::vesk::alloc::Vec<u8>::from_slice(k)), OsString::from_vec(::vesk::alloc::Vec<u8>::from_slice(v))});
  }
  return out;
}

// ---- directories and the executable ----------------------------------------

io::Result<OsString> getcwd() {
  ::vesk::alloc::Vec<u8> buf = ::vesk::alloc::Vec<u8>::with_capacity(512);
  for (;;) {
    char* p = reinterpret_cast<char*>(buf.as_mut_ptr());
    if (::getcwd(p, buf.capacity()) != nullptr) {
      // The capacity has to cover the zero byte too, so 512 bytes hold a path of up to 511. The
      // length leaves that byte out.
      buf.set_len(::strlen(p));
      buf.shrink_to_fit();
      return core::Ok(OsString::from_vec(::std::move(buf)));
    }
    int e = libc::errno_value();
    if (e != ERANGE) return core::Err(io::Error::from_raw_os_error(e));
    // Too small: count the whole buffer as used and ask for one more byte,
    // which doubles the capacity.
    buf.set_len(buf.capacity());
    buf.reserve(1);
    // Back to empty before the retry; the first round goes from a capacity of 512 to 1024.
    buf.set_len(0);
  }
}

io::Result<Unit> chdir(OsStr path) {
  return small_c_string::run_path_with_cstr(path.as_bytes(), [](const core::ffi::CStr& p) -> io::Result<Unit> {
    // The working directory belongs to the process, so this changes how relative paths resolve in
    // its other threads too.
    VESK_TRY(cvt(::chdir(p.as_ptr())));
    return core::Ok();
  });
}

core::Option<OsString> home_dir() {
  core::Option<OsString> home = getenv(OsStr("HOME"));
  // A HOME that is set but empty is still returned; the password database is asked only when it is
  // unset.
  if (home.is_some()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no figure to suggest.
  usize amt = size < 0 ? 512 : usize(size);
  ::vesk::alloc::Vec<u8> buf = ::vesk::alloc::Vec<u8>::with_capacity(amt);
  struct passwd pw;
  struct passwd* result = nullptr;
  int r = ::getpwuid_r(::getuid(), &pw, reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity(), &result);
  // A user with no entry gives r == 0 with a null result, so both have to be checked.
  if (r != 0 || result == nullptr) return core::None;
  // pw_dir points into buf, so it is copied before buf is freed on return.
  return core::Some(copy_c_string(pw.pw_dir));
}

OsString temp_dir() {
  core::Option<OsString> t = getenv(OsStr("TMPDIR"));
  // As with HOME, an empty value counts as set.
  if (t.is_some()) return ::std::move(t.unwrap_unchecked());
  return OsString::from(core::str("/tmp"));
}

io::Result<OsString> current_exe() {
  ::vesk::alloc::Vec<u8> buf = ::vesk::alloc::Vec<u8>::with_capacity(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity());
    if (n < 0) {
      io::Error e = io::Error::last_os_error();
      if (e.kind() == io::ErrorKind::NotFound)
        return core::Err(io::Error::from_static_message(&io::error::messages::NO_PROC_SELF_EXE));
      return core::Err(::std::move(e));
    }
    // readlink cuts a long path without an error and adds no zero byte, so a full buffer proves
    // nothing. With a capacity of 256, a result of 255 is complete, while 256 leads to another
    // try.
    if (usize(n) < buf.capacity()) {
      buf.set_len(usize(n));
      buf.shrink_to_fit();
      return core::Ok(OsString::from_vec(::std::move(buf)));
    }
    // Possibly cut short: try again with more room.
    buf.reserve(buf.capacity() + 1);
  }
}

u32 getpid() noexcept { return u32(::getpid()); }
u32 getppid() noexcept { return u32(::getppid()); }

}  // namespace vesk::std::sys::unix::env
