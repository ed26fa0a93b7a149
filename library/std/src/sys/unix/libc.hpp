// The C library's calls that several modules of the system layer share, one
// wrapper each. Failures come back as io::Error values (the result
// convention of cvt.hpp); errno is read and written through errno.hpp only.
// No call here retries on EINTR unless it says so. The wrappers are inline:
// a call through them costs what the C call costs.
#pragma once

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <span>

#include "sys/unix/errno.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/sys/unix/fd.hpp"

namespace vesk::std::sys::unix::libc {

using ::vesk::std::os::fd::RawFd;

// Counts clamped to the most one read or write call is asked to move, and
// buffer lists to the most one readv or writev call is given.
inline usize clamp_len(usize n) noexcept { return n < fd::READ_LIMIT ? n : fd::READ_LIMIT; }
inline int clamp_iov(usize n) noexcept { return int(n < fd::max_iov() ? n : fd::max_iov()); }

namespace detail {
VESK_INLINE io::Result<usize> count(ssize_t r) {
  if (VESK_UNLIKELY(r == -1)) return core::Err(io::Error::from_raw_os_error(errno_value()));
  return core::Ok(usize(r));
}
VESK_INLINE io::Result<Unit> status(int r) {
  if (VESK_UNLIKELY(r == -1)) return core::Err(io::Error::from_raw_os_error(errno_value()));
  return core::Ok();
}
}  // namespace detail

// ---- reading and writing: one call each, counts clamped ----------------------
VESK_INLINE io::Result<usize> read(RawFd fd, ::std::span<u8> buf) {
  return detail::count(::read(fd, buf.data(), clamp_len(buf.size())));
}
VESK_INLINE io::Result<usize> readv(RawFd fd, ::std::span<io::IoSliceMut> bufs) {
  return detail::count(::readv(fd, reinterpret_cast<const struct iovec*>(bufs.data()), clamp_iov(bufs.size())));
}
VESK_INLINE io::Result<usize> pread(RawFd fd, ::std::span<u8> buf, u64 offset) {
  return detail::count(::pread(fd, buf.data(), clamp_len(buf.size()), off_t(offset)));
}
VESK_INLINE io::Result<usize> write(RawFd fd, ::std::span<const u8> buf) {
  return detail::count(::write(fd, buf.data(), clamp_len(buf.size())));
}
VESK_INLINE io::Result<usize> writev(RawFd fd, ::std::span<const io::IoSlice> bufs) {
  return detail::count(::writev(fd, reinterpret_cast<const struct iovec*>(bufs.data()), clamp_iov(bufs.size())));
}
VESK_INLINE io::Result<usize> pwrite(RawFd fd, ::std::span<const u8> buf, u64 offset) {
  return detail::count(::pwrite(fd, buf.data(), clamp_len(buf.size()), off_t(offset)));
}

// Writes every byte of buf, retrying interrupted calls. A call that accepts
// 0 bytes ends it with WriteZero "failed to write whole buffer"; any other
// failure is returned at once (bytes written before it stay written).
VESK_API io::Result<Unit> write_all(RawFd fd, ::std::span<const u8> buf);
inline io::Result<Unit> write_all(RawFd fd, core::str text) {
  return write_all(fd, ::std::span<const u8>(text.as_ptr(), text.len()));
}

// Whether the error is EBADF (a closed standard stream swallows text).
inline bool is_ebadf(const io::Error& e) noexcept {
  core::Option<i32> code = e.raw_os_error();
  return code.is_some() && code.unwrap_unchecked() == EBADF;
}

// ---- descriptors ----------------------------------------------------------------
// Closes the number; errors are ignored (the number is gone either way).
inline void close(RawFd fd) noexcept { (void)::close(fd); }
// fcntl(F_DUPFD_CLOEXEC, min): the lowest free number from min on.
inline io::Result<RawFd> dup_cloexec(RawFd fd, RawFd min) {
  int r = ::fcntl(fd, F_DUPFD_CLOEXEC, min);
  if (r == -1) return core::Err(io::Error::from_raw_os_error(errno_value()));
  return core::Ok(RawFd(r));
}
// The descriptor flags (F_GETFD) and setting them (F_SETFD).
inline io::Result<int> get_fd_flags(RawFd fd) {
  int r = ::fcntl(fd, F_GETFD);
  if (r == -1) return core::Err(io::Error::from_raw_os_error(errno_value()));
  return core::Ok(r);
}
inline io::Result<Unit> set_fd_flags(RawFd fd, int flags) { return detail::status(::fcntl(fd, F_SETFD, flags)); }
// ioctl(FIONBIO): non-blocking mode on or off.
inline io::Result<Unit> set_nonblocking(RawFd fd, bool nonblocking) {
  int v = nonblocking ? 1 : 0;
  return detail::status(::ioctl(fd, FIONBIO, &v));
}

// ---- error texts -------------------------------------------------------------
// The C library's text for an error number (strerror_r), written into buf and
// returned as a view of it without the terminating zero; None when the C
// library has none to give.
inline core::Option<::std::span<const u8>> error_text(i32 code, ::std::span<char> buf) noexcept {
  if (::strerror_r(code, buf.data(), buf.size()) < 0) return core::None;
  return core::Some(::std::span<const u8>(reinterpret_cast<const u8*>(buf.data()), ::strnlen(buf.data(), buf.size())));
}

}  // namespace vesk::std::sys::unix::libc
