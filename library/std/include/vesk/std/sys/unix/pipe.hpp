// Anonymous pipes, close-on-exec from birth, and reading two of them to their
// ends at once.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include "vesk/std/sys/unix/fd.hpp"

namespace vesk::std::sys::unix::pipe {

using fd::FileDesc;
using os::fd::RawFd;

class AnonPipe {
 public:
  explicit AnonPipe(FileDesc fd) noexcept : fd_(::std::move(fd)) {}
  static AnonPipe from_raw_fd(RawFd fd, const core::Location& loc = VESK_CALLER) {
    return AnonPipe(FileDesc::from_raw_fd(fd, loc));
  }
  const FileDesc& as_inner() const noexcept { return fd_; }
  FileDesc into_inner() noexcept { return ::std::move(fd_); }
  RawFd as_raw_fd() const noexcept { return fd_.as_raw_fd(); }
  RawFd into_raw_fd() noexcept { return fd_.into_raw_fd(); }
  os::fd::BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return fd_.as_fd(loc); }

  io::Result<usize> read(::std::span<u8> buf) const { return fd_.read(buf); }
  io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const { return fd_.read_vectored(bufs); }
  io::Result<usize> read_to_end(::vesk::alloc::Vec<u8>& buf) const { return fd_.read_to_end(buf); }
  io::Result<usize> write(::std::span<const u8> buf) const { return fd_.write(buf); }
  io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const { return fd_.write_vectored(bufs); }
  io::Result<Unit> flush() const noexcept { return core::Ok(); }
  bool is_read_vectored() const noexcept { return true; }
  bool is_write_vectored() const noexcept { return true; }

 private:
  FileDesc fd_;
};

struct Pipes {
  AnonPipe read;
  AnonPipe write;
};

// One pipe2(O_CLOEXEC) call: (read end, write end).
VESK_API io::Result<Pipes> anon_pipe();

// Reads both pipes to their ends, each into its own buffer, without blocking
// on one while the other has data. Consumes and closes both pipes (the second
// first). Bytes read before an error stay in the buffers.
VESK_API io::Result<Unit> read2(AnonPipe p1, ::vesk::alloc::Vec<u8>& v1, AnonPipe p2, ::vesk::alloc::Vec<u8>& v2);

}  // namespace vesk::std::sys::unix::pipe
