// The shared C-library wrappers that are not worth inlining.
#include "sys/unix/libc.hpp"

namespace vesk::std::sys::unix::libc {

// Each pass drops only the prefix the kernel accepted: with 10 bytes offered and 4 taken, the next
// call offers 6. An empty buf succeeds without a call.
io::Result<Unit> write_all(RawFd fd, ::std::span<const u8> buf) {
  while (!buf.empty()) {
    ssize_t n = ::write(fd, buf.data(), clamp_len(buf.size()));
    if (n > 0) {
      buf = buf.subspan(usize(n));
    } else if (n == 0) {
      return core::Err(io::Error::from_static_message(&io::error::messages::FAILED_TO_WRITE));
    } else {
      i32 e = errno_value();
      // EINTR falls through and the same bytes are offered again.
      if (e != EINTR) return core::Err(io::Error::from_raw_os_error(e));
    }
  }
  return core::Ok();
}

}  // namespace vesk::std::sys::unix::libc
