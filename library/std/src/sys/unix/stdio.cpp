// The raw standard streams, with the clamps of FileDesc.
#include "vesk/std/sys/unix/stdio.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include "vesk/std/sys/unix/fd.hpp"

namespace vesk::std::sys::unix::stdio {

namespace {
inline usize clamp(usize n) noexcept { return n < fd::READ_LIMIT ? n : fd::READ_LIMIT; }
inline int clamp_iov(usize n) noexcept { return int(n < fd::max_iov() ? n : fd::max_iov()); }
inline io::Result<usize> count(ssize_t r) {
  if (VESK_UNLIKELY(r == -1)) return core::Err(io::Error::last_os_error());
  return core::Ok(usize(r));
}
io::Result<usize> write_to(int fd, ::std::span<const u8> buf) {
  return count(::write(fd, buf.data(), clamp(buf.size())));
}
io::Result<usize> writev_to(int fd, ::std::span<const io::IoSlice> bufs) {
  return count(::writev(fd, reinterpret_cast<const struct iovec*>(bufs.data()), clamp_iov(bufs.size())));
}
}  // namespace

io::Result<usize> Stdin::read(::std::span<u8> buf) const { return count(::read(0, buf.data(), clamp(buf.size()))); }
io::Result<usize> Stdin::read_vectored(::std::span<io::IoSliceMut> bufs) const {
  return count(::readv(0, reinterpret_cast<const struct iovec*>(bufs.data()), clamp_iov(bufs.size())));
}
io::Result<usize> Stdout::write(::std::span<const u8> buf) const { return write_to(1, buf); }
io::Result<usize> Stdout::write_vectored(::std::span<const io::IoSlice> bufs) const { return writev_to(1, bufs); }
io::Result<usize> Stderr::write(::std::span<const u8> buf) const { return write_to(2, buf); }
io::Result<usize> Stderr::write_vectored(::std::span<const io::IoSlice> bufs) const { return writev_to(2, bufs); }

}  // namespace vesk::std::sys::unix::stdio
