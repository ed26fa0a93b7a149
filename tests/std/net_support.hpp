// Helpers shared by the socket tests.
#pragma once

#include <fcntl.h>
#include <stdlib.h>

#include "harness.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/io/print.hpp"

namespace net_test {

// The value, or a failure naming the line and the error (then abort).
template <class T>
T ok(vesk::std::io::Result<T> r, int line = __builtin_LINE(), const char* file = __builtin_FILE()) {
  if (r.is_err()) {
    VESK_EPRINTLN("line {}: unexpected error {:?}", line, r.unwrap_err_unchecked());
    vesk_test::fail(file, line, "unexpected error");
    abort();
  }
  return ::std::move(r.unwrap_unchecked());
}

inline ::std::span<const vesk::u8> bytes(vesk::core::str s) { return {s.as_ptr(), s.len()}; }
inline bool cloexec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

}  // namespace net_test
