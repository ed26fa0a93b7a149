// FileDesc: single calls with clamped counts, close-on-exec and blocking mode.
#include "vesk/std/sys/unix/fd.hpp"

#include <fcntl.h>
#include <sys/uio.h>

#include "sys/unix/libc.hpp"

namespace vesk::std::sys::unix::fd {

namespace fmt = core::fmt;

// The vectored calls below pass their spans of slices on unchanged, so each slice must match the
// size and alignment of the iovec that readv and writev take; a mismatch stops the build.
static_assert(sizeof(io::IoSlice) == sizeof(struct iovec) && alignof(io::IoSlice) == alignof(struct iovec));
static_assert(sizeof(io::IoSliceMut) == sizeof(struct iovec));

io::Result<usize> FileDesc::read(::std::span<u8> buf) const { return libc::read(as_raw_fd(), buf); }

io::Result<usize> FileDesc::read_vectored(::std::span<io::IoSliceMut> bufs) const {
  return libc::readv(as_raw_fd(), bufs);
}

// pread leaves the descriptor's file position alone, so this does not disturb a sequence of plain
// reads.
io::Result<usize> FileDesc::read_at(::std::span<u8> buf, u64 offset) const {
  return libc::pread(as_raw_fd(), buf, offset);
}

io::Result<Unit> FileDesc::read_buf(io::BorrowedCursor& cursor) const {
  io::Result<usize> r = libc::read(as_raw_fd(), ::std::span<u8>(cursor.as_mut(), cursor.capacity()));
  // Leaving before advance keeps the cursor where it was on failure. A read of 0 bytes is no
  // error: it advances by 0 and returns Ok, so end of file shows only as an unmoved cursor.
  if (VESK_UNLIKELY(r.is_err())) return core::Err(::std::move(r.unwrap_err_unchecked()));
  cursor.advance(r.unwrap_unchecked());
  return core::Ok();
}

io::Result<usize> FileDesc::read_to_end(::vesk::alloc::Vec<u8>& buf) const { return io::default_read_to_end(*this, buf); }

io::Result<usize> FileDesc::write(::std::span<const u8> buf) const { return libc::write(as_raw_fd(), buf); }

io::Result<usize> FileDesc::write_vectored(::std::span<const io::IoSlice> bufs) const {
  return libc::writev(as_raw_fd(), bufs);
}

// On Linux, a descriptor opened with O_APPEND appends the data whatever the offset says.
io::Result<usize> FileDesc::write_at(::std::span<const u8> buf, u64 offset) const {
  return libc::pwrite(as_raw_fd(), buf, offset);
}

io::Result<bool> FileDesc::get_cloexec() const {
  int flags = VESK_TRY(libc::get_fd_flags(as_raw_fd()));
  return core::Ok((flags & FD_CLOEXEC) != 0);
}

io::Result<Unit> FileDesc::set_cloexec() const {
  int f = VESK_TRY(libc::get_fd_flags(as_raw_fd()));
  // Already set: the second system call is saved.
  if (f & FD_CLOEXEC) return core::Ok();
  // Or-ing into the flags just read keeps the other descriptor flags.
  return libc::set_fd_flags(as_raw_fd(), f | FD_CLOEXEC);
}

io::Result<Unit> FileDesc::set_nonblocking(bool nonblocking) const {
  return libc::set_nonblocking(as_raw_fd(), nonblocking);
}

io::Result<FileDesc> FileDesc::duplicate() const {
  // A failed clone returns above, before a second FileDesc exists.
  OwnedFd r = VESK_TRY(fd_.try_clone());
  return core::Ok(FileDesc(::std::move(r)));
}

fmt::Result FileDesc::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("FileDesc", fmt::DynDebug::of(fd_));
}

}  // namespace vesk::std::sys::unix::fd
