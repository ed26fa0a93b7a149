// The descriptor wrapper through which files, sockets, pipes and process
// descriptors read and write. No call here retries on EINTR.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <span>

#include "vesk/alloc/vec.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/os/fd/owned.hpp"

namespace vesk::std::sys::unix::fd {

using os::fd::BorrowedFd;
using os::fd::OwnedFd;
using os::fd::RawFd;

// The most bytes one read or write call is asked to move.
inline constexpr usize READ_LIMIT = 0x7FFF'FFFF'FFFF'FFFFull;
// The most buffers one readv or writev call is given (UIO_MAXIOV).
constexpr usize max_iov() noexcept { return 1024; }

class FileDesc {
 public:
  explicit FileDesc(OwnedFd fd) noexcept : fd_(::std::move(fd)) {}
  static FileDesc from_inner(OwnedFd fd) noexcept { return FileDesc(::std::move(fd)); }
  // Takes ownership of the number; panics on -1.
  static FileDesc from_raw_fd(RawFd fd, const core::Location& loc = VESK_CALLER) {
    return FileDesc(OwnedFd::from_raw_fd(fd, loc));
  }
  const OwnedFd& as_inner() const noexcept { return fd_; }
  OwnedFd into_inner() noexcept { return ::std::move(fd_); }
  RawFd as_raw_fd() const noexcept { return fd_.as_raw_fd(); }
  RawFd into_raw_fd() noexcept { return fd_.into_raw_fd(); }
  BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return fd_.as_fd(loc); }

  VESK_API io::Result<usize> read(::std::span<u8> buf) const;
  VESK_API io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const;
  VESK_API io::Result<usize> read_at(::std::span<u8> buf, u64 offset) const;
  // Reads into the unfilled part of the cursor's buffer.
  VESK_API io::Result<Unit> read_buf(io::BorrowedCursor& cursor) const;
  VESK_API io::Result<usize> read_to_end(::vesk::alloc::Vec<u8>& buf) const;
  VESK_API io::Result<usize> write(::std::span<const u8> buf) const;
  VESK_API io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const;
  VESK_API io::Result<usize> write_at(::std::span<const u8> buf, u64 offset) const;
  // A descriptor holds nothing back.
  io::Result<Unit> flush() const noexcept { return core::Ok(); }
  bool is_read_vectored() const noexcept { return true; }
  bool is_write_vectored() const noexcept { return true; }

  VESK_API io::Result<bool> get_cloexec() const;
  VESK_API io::Result<Unit> set_cloexec() const;
  VESK_API io::Result<Unit> set_nonblocking(bool nonblocking) const;
  // A new descriptor for the same open file: 3 or above, close-on-exec.
  VESK_API io::Result<FileDesc> duplicate() const;

  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  OwnedFd fd_;
};

}  // namespace vesk::std::sys::unix::fd
