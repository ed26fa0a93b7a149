// Anonymous pipes and read2.
#include "vesk/std/sys/unix/pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "sys/unix/cvt.hpp"

namespace vesk::std::sys::unix::pipe {

io::Result<Pipes> anon_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == -1) return core::Err(io::Error::last_os_error());
  return core::Ok(Pipes{AnonPipe::from_raw_fd(fds[0]), AnonPipe::from_raw_fd(fds[1])});
}

namespace {

// Reads p to its end in non-blocking mode. Ok(true): end of file; Ok(false):
// no more data for now (EAGAIN); an error otherwise.
io::Result<bool> drain(const AnonPipe& p, ::vesk::alloc::Vec<u8>& v) {
  io::Result<usize> r = p.read_to_end(v);
  if (r.is_ok()) return core::Ok(true);
  io::Error& e = r.unwrap_err_unchecked();
  if (e.raw_os_error() == core::Some(i32(EAGAIN))) return core::Ok(false);
  return core::Err(::std::move(e));
}

// `done` reached its end: read `other` to its end in blocking mode.
io::Result<Unit> finish(const AnonPipe& other, ::vesk::alloc::Vec<u8>& v) {
  io::Result<Unit> b = other.as_inner().set_nonblocking(false);
  if (b.is_err()) return b;
  VESK_TRY(other.read_to_end(v));
  return core::Ok();
}

}  // namespace

io::Result<Unit> read2(AnonPipe p1, ::vesk::alloc::Vec<u8>& v1, AnonPipe p2, ::vesk::alloc::Vec<u8>& v2) {
  // Destroyed in reverse order: the second pipe is closed first.
  AnonPipe first = ::std::move(p1);
  AnonPipe second = ::std::move(p2);
  io::Result<Unit> nb = first.as_inner().set_nonblocking(true);
  if (nb.is_err()) return nb;
  nb = second.as_inner().set_nonblocking(true);
  if (nb.is_err()) return nb;

  struct pollfd fds[2] = {{first.as_raw_fd(), POLLIN, 0}, {second.as_raw_fd(), POLLIN, 0}};
  for (;;) {
    VESK_TRY(cvt_r([&] { return ::poll(fds, 2, -1); }));
    if (fds[0].revents != 0) {
      bool d = VESK_TRY(drain(first, v1));
      if (d) return finish(second, v2);
    }
    if (fds[1].revents != 0) {
      bool d = VESK_TRY(drain(second, v2));
      if (d) return finish(first, v1);
    }
  }
}

}  // namespace vesk::std::sys::unix::pipe
