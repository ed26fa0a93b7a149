#include "vesk/std/io/print.hpp"

#include "sys/unix/libc.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::io {
namespace {

namespace libc = sys::unix::libc;

// Writes all of the text; EBADF (a closed stream) counts as success, any
// other failure panics.
void print_to(int fd, core::str label, const core::fmt::Arguments& args) {
  io::Result<Unit> r = core::Ok();
  if (core::Option<core::str> s = args.as_str(); s.is_some()) {
    r = libc::write_all(fd, s.unwrap_unchecked());
  } else {
    ::vesk::alloc::String text = ::vesk::alloc::fmt::format(args);
    r = libc::write_all(fd, text.as_str());
  }
  if (r.is_ok() || libc::is_ebadf(r.unwrap_err_unchecked())) return;
  VESK_PANIC("failed printing to {}: {}", label, r.unwrap_err_unchecked());
}

}  // namespace

void _print(const core::fmt::Arguments& args) { print_to(1, "stdout", args); }
void _eprint(const core::fmt::Arguments& args) { print_to(2, "stderr", args); }

}  // namespace vesk::std::io
