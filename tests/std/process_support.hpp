// What the child-process tests share: the start routes, small text helpers
// and the checks that every started child was waited for.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"
#include "std/seccomp.hpp"
#include "std/sync_threads.hpp"
#include "sys/unix/env.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/process.hpp"

using namespace vesk;
namespace process = vesk::std::process;
namespace env = vesk::std::env;
namespace io = vesk::std::io;
using core::str;
using process::Command;
using process::Stdio;

#ifndef VESK_PROCESS_HELPER
#error "the build passes the helper program's path"
#endif
constexpr char HELPER[] = VESK_PROCESS_HELPER;

namespace process_test {

template <class T>
alloc::String debug(const T& v) {
  return VESK_FORMAT("{:?}", v);
}
template <class T>
alloc::String display(const T& v) {
  return VESK_FORMAT("{}", v);
}
str text(const alloc::Vec<u8>& v) {
  return str::from_utf8_unchecked(reinterpret_cast<const char*>(v.as_ptr()), v.len());
}
str cs(const char* s) { return str::from_c_unchecked(s); }
// A NUL-terminated copy for C calls and failure messages; lives to the end
// of the full expression.
struct Z {
  alloc::String s;
  explicit Z(str t) : s(alloc::String::from(t)) { s.push_str(str::from_utf8_unchecked("\0", 1)); }
  const char* c() const { return s.as_str().data(); }
};
template <class T>
Z z(const T& v) {
  return Z(display(v).as_str());
}

enum class Route { Posix, Fork, Clone };
const Route ROUTES[] = {Route::Posix, Route::Fork, Route::Clone};
const char* route_name(Route r) { return r == Route::Posix ? "posix" : r == Route::Fork ? "fork" : "clone3"; }

Command& on(Command& c, Route r) {
  if (r == Route::Fork) c.pre_exec([] { return io::Result<Unit>(core::Ok()); });
  if (r == Route::Clone) c.create_pidfd(true);
  return c;
}

Command sh(const char* script) {
  Command c("/bin/sh");
  c.arg("-c").arg(cs(script));
  return c;
}

process::Output run(Command& c) {
  io::Result<process::Output> o = c.output();
  if (o.is_err()) {
    vesk_test::fail(__FILE__, __LINE__, "output() failed", z(o.unwrap_err_unchecked()).c());
    return process::Output{process::ExitStatus::from_raw(-1), {}, {}};
  }
  return ::std::move(o.unwrap_unchecked());
}

// The error of a result that must have failed.
template <class T>
io::Error err(io::Result<T> r) {
  if (r.is_ok()) {
    vesk_test::fail(__FILE__, __LINE__, "expected an error");
    return io::Error::from_raw_os_error(0);
  }
  return ::std::move(r.unwrap_err_unchecked());
}
template <class T, class E>
E err(core::Result<T, E> r) {
  return ::std::move(r.unwrap_err_unchecked());
}

// No child is left to reap: every start, failed or not, was waited for.
bool no_children() {
  int st;
  return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace process_test

using namespace process_test;

