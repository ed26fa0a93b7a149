// The process's arguments and environment, and the process-wide facts the
// kernel keeps (working directory, home directory, executable path).
//
// Every access to the C library's environment goes through ENV_LOCK: lookups,
// snapshots and process spawning read-lock it, setting and removing a
// variable write-lock it, and values are copied while it is held.
#pragma once

#include "vesk/std/ffi/os_str.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/sys/unix/locks/futex_rwlock.hpp"

namespace vesk::std::sys::unix::env {

using ffi::OsStr;
using ffi::OsString;

// The calling thread's errno.
VESK_API i32 errno_value() noexcept;

// ---- arguments ------------------------------------------------------------

// Records the arguments the program's entry point received. The strings are
// neither copied nor ever freed; later reads copy them. Called once, before
// any user code runs (by start-up, or by a program's own main).
void init_args(isize argc, const char* const* argv) noexcept;
// Copies of the recorded arguments: empty before init_args; a null entry
// ends the copy early.
::vesk::alloc::Vec<OsString> args();

// ---- the environment lock ---------------------------------------------------

// The process-wide reader-writer lock guarding the C library's environment.
VESK_API locks::futex_rwlock::RwLock& env_lock() noexcept;

// Taking and releasing ENV_LOCK. These also tell a thread checker
// (valgrind's helgrind) of the ordering the lock makes: the lock is taken
// inside the shared object, where it cannot see the futex.
void env_read_lock();
void env_read_unlock();
void env_write_lock();
void env_write_unlock();

// Holds ENV_LOCK for reading while it lives.
class [[nodiscard]] EnvReadGuard {
 public:
  EnvReadGuard() { env_read_lock(); }
  EnvReadGuard(const EnvReadGuard&) = delete;
  EnvReadGuard& operator=(const EnvReadGuard&) = delete;
  ~EnvReadGuard() { env_read_unlock(); }
};

// ---- variables --------------------------------------------------------------

// A copy of the variable's value, or None (also for a key holding a NUL byte).
core::Option<OsString> getenv(OsStr key);
// setenv(key, value, 1) / unsetenv(key) under the write lock.
io::Result<Unit> setenv(OsStr key, OsStr value);
io::Result<Unit> unsetenv(OsStr key);

struct EnvPair {
  OsString key;
  OsString value;
};
// A copy of every entry, in the environment's order, taken under one read
// lock. Empty entries and entries with no '=' after their first byte are
// skipped; the key ends at the first '=' after the first byte.
::vesk::alloc::Vec<EnvPair> env_snapshot();
// The same split of one "key=value" entry: false when the entry is skipped.
VESK_API bool split_env_entry(::std::span<const u8> entry, ::std::span<const u8>& key, ::std::span<const u8>& value) noexcept;

// ---- directories and the executable ----------------------------------------

io::Result<OsString> getcwd();
io::Result<Unit> chdir(OsStr path);
core::Option<OsString> home_dir();
OsString temp_dir();
io::Result<OsString> current_exe();

// The process and its parent.
u32 getpid() noexcept;
u32 getppid() noexcept;

}  // namespace vesk::std::sys::unix::env
