// What a start prepares before the child exists, and the sequence the child
// runs up to exec.
#pragma once

#include "vesk/std/sys/unix/process.hpp"

namespace vesk::std::sys::unix::process::child {

// One standard stream as the child receives it: fd -1 inherits; otherwise
// fd is dup2'd onto the stream's number. `owned`, when set, is the same
// descriptor and closes with this record (in the parent after the start).
struct ChildStdio {
  RawFd fd = -1;
  core::Option<FileDesc> owned;
  void set_owned(FileDesc f) noexcept {
    fd = f.as_raw_fd();
    owned = core::Some(::std::move(f));
  }
};

struct Prepared {
  ChildStdio fds[3];
  StdioPipes ours;
};

// A changed environment: "key=value" strings and the null-terminated array
// over them.
struct EnvArray {
  Vec<CString> strings;
  Vec<const char*> ptrs;
};

// Everything the child sequence reads, as plain pointers into storage that
// outlives the start.
struct Plan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;  // null: keep the environment
  RawFd fds[3] = {-1, -1, -1};
  const u32* groups = nullptr;
  usize ngroups = 0;
  bool has_groups = false;
  core::Option<u32> gid;
  core::Option<u32> uid;
  const char* cwd = nullptr;
  core::Option<i32> pgroup;
  bool reset_sigpipe = true;
  const PreExec* closures = nullptr;
  usize nclosures = 0;
};

// Runs the sequence up to exec and returns only with the error. In a forked
// or cloned child (in_child) the set-id calls are raw system calls; for an
// exec of the current process they are the C library's, which apply them to
// every thread.
io::Error run(const Plan& plan, bool in_child) noexcept;

// Bytes shown as a list of numbers.
struct ByteList {
  ::std::span<const u8> bytes;
  friend bool operator==(const ByteList& a, const ByteList& b) noexcept {
    return a.bytes.size() == b.bytes.size() &&
           (a.bytes.empty() || __builtin_memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) == 0);
  }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::std::sys::unix::process::child
