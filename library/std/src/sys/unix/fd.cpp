// FileDesc: single calls with clamped counts, close-on-exec and blocking mode.
#include "vesk/std/sys/unix/fd.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "sys/unix/cvt.hpp"

namespace vesk::std::sys::unix::fd {

namespace fmt = core::fmt;

static_assert(sizeof(io::IoSlice) == sizeof(struct iovec) && alignof(io::IoSlice) == alignof(struct iovec));
static_assert(sizeof(io::IoSliceMut) == sizeof(struct iovec));

namespace {
inline usize clamp(usize n) noexcept { return n < READ_LIMIT ? n : READ_LIMIT; }
inline int clamp_iov(usize n) noexcept { return int(n < max_iov() ? n : max_iov()); }
inline io::Result<usize> count(ssize_t r) {
  if (VESK_UNLIKELY(r == -1)) return core::Err(io::Error::last_os_error());
  return core::Ok(usize(r));
}
}  // namespace

io::Result<usize> FileDesc::read(::std::span<u8> buf) const {
  return count(::read(as_raw_fd(), buf.data(), clamp(buf.size())));
}

io::Result<usize> FileDesc::read_vectored(::std::span<io::IoSliceMut> bufs) const {
  return count(::readv(as_raw_fd(), reinterpret_cast<const struct iovec*>(bufs.data()), clamp_iov(bufs.size())));
}

io::Result<usize> FileDesc::read_at(::std::span<u8> buf, u64 offset) const {
  return count(::pread(as_raw_fd(), buf.data(), clamp(buf.size()), off_t(offset)));
}

io::Result<Unit> FileDesc::read_buf(io::BorrowedCursor& cursor) const {
  ssize_t r = ::read(as_raw_fd(), cursor.as_mut(), clamp(cursor.capacity()));
  if (VESK_UNLIKELY(r == -1)) return core::Err(io::Error::last_os_error());
  cursor.advance(usize(r));
  return core::Ok();
}

io::Result<usize> FileDesc::read_to_end(::vesk::alloc::Vec<u8>& buf) const { return io::default_read_to_end(*this, buf); }

io::Result<usize> FileDesc::write(::std::span<const u8> buf) const {
  return count(::write(as_raw_fd(), buf.data(), clamp(buf.size())));
}

io::Result<usize> FileDesc::write_vectored(::std::span<const io::IoSlice> bufs) const {
  return count(::writev(as_raw_fd(), reinterpret_cast<const struct iovec*>(bufs.data()), clamp_iov(bufs.size())));
}

io::Result<usize> FileDesc::write_at(::std::span<const u8> buf, u64 offset) const {
  return count(::pwrite(as_raw_fd(), buf.data(), clamp(buf.size()), off_t(offset)));
}

io::Result<bool> FileDesc::get_cloexec() const {
  int flags = ::fcntl(as_raw_fd(), F_GETFD);
  if (flags == -1) return core::Err(io::Error::last_os_error());
  return core::Ok((flags & FD_CLOEXEC) != 0);
}

io::Result<Unit> FileDesc::set_cloexec() const {
  int flags = ::fcntl(as_raw_fd(), F_GETFD);
  if (flags == -1) return core::Err(io::Error::last_os_error());
  if (flags & FD_CLOEXEC) return core::Ok();
  if (::fcntl(as_raw_fd(), F_SETFD, flags | FD_CLOEXEC) == -1) return core::Err(io::Error::last_os_error());
  return core::Ok();
}

io::Result<Unit> FileDesc::set_nonblocking(bool nonblocking) const {
  int v = nonblocking ? 1 : 0;
  if (::ioctl(as_raw_fd(), FIONBIO, &v) == -1) return core::Err(io::Error::last_os_error());
  return core::Ok();
}

io::Result<FileDesc> FileDesc::duplicate() const {
  io::Result<OwnedFd> r = fd_.try_clone();
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(FileDesc(::std::move(r.unwrap_unchecked())));
}

fmt::Result FileDesc::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("FileDesc", fmt::DynDebug::of(fd_));
}

}  // namespace vesk::std::sys::unix::fd
