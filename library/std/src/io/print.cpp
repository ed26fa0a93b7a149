#include "vesk/std/io/print.hpp"

#include "vesk/std/io/error.hpp"

#include <errno.h>
#include <unistd.h>

namespace vesk::std::io {
namespace {

// Writes all of text; the errno of a failure, EBADF counting as success.
int write_all(int fd, core::str text) {
  const u8* p = text.as_ptr();
  usize left = text.len();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF ? 0 : errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= usize(n);
  }
  return 0;
}

void print_to(int fd, core::str label, const core::fmt::Arguments& args) {
  int err;
  if (core::Option<core::str> s = args.as_str(); s.is_some()) {
    err = write_all(fd, s.unwrap_unchecked());
  } else {
    ::vesk::alloc::String text = ::vesk::alloc::fmt::format(args);
    err = write_all(fd, text.as_str());
  }
  if (err == 0) return;
  io::Error e = io::Error::from_raw_os_error(err);
  VESK_PANIC("failed printing to {}: {}", label, e);
}

}  // namespace

void _print(const core::fmt::Arguments& args) { print_to(1, "stdout", args); }
void _eprint(const core::fmt::Arguments& args) { print_to(2, "stderr", args); }

}  // namespace vesk::std::io
