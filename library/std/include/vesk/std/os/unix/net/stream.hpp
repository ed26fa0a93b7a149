// Unix-domain stream sockets and their listeners.
//
// A connect is made once (an interrupted connect is returned, not retried);
// accept is retried on Interrupted. Writes go through write(2) and so follow
// the process's SIGPIPE disposition (start-up ignores the signal, so a closed
// peer is a BrokenPipe error).
#pragma once

#include <utility>

#include "vesk/core/time.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/os/unix/net/addr.hpp"
#include "vesk/std/os/unix/net/ancillary.hpp"
#include "vesk/std/os/unix/net/ucred.hpp"
#include "vesk/std/sys/unix/net.hpp"

namespace vesk::std::os::unix::net {

using core::time::Duration;
using fd::BorrowedFd;
using fd::OwnedFd;
using ::vesk::std::net::Shutdown;
using sys::unix::net::Socket;

// A stream: the io Read and Write interfaces, with their defaults as members.
class UnixStream : public io::ReadExt<UnixStream>, public io::WriteExt<UnixStream> {
 public:
  VESK_API static io::Result<UnixStream> connect(Path path);
  VESK_API static io::Result<UnixStream> connect_addr(const SocketAddr& addr);
  VESK_API static io::Result<::std::pair<UnixStream, UnixStream>> pair();

  VESK_API io::Result<UnixStream> try_clone() const;
  VESK_API io::Result<SocketAddr> local_addr() const;
  VESK_API io::Result<SocketAddr> peer_addr() const;
  VESK_API io::Result<UCred> peer_cred() const;

  VESK_API io::Result<Unit> set_read_timeout(Option<Duration> d) const;
  VESK_API io::Result<Unit> set_write_timeout(Option<Duration> d) const;
  VESK_API io::Result<Option<Duration>> read_timeout() const;
  VESK_API io::Result<Option<Duration>> write_timeout() const;
  VESK_API io::Result<Unit> set_nonblocking(bool on) const;
  VESK_API io::Result<Unit> set_passcred(bool on) const;
  VESK_API io::Result<bool> passcred() const;
  VESK_API io::Result<Unit> set_mark(u32 mark) const;
  VESK_API io::Result<Option<io::Error>> take_error() const;
  VESK_API io::Result<Unit> shutdown(Shutdown how) const;
  VESK_API io::Result<usize> peek(::std::span<u8> buf) const;

  // The bytes into the buffers and the control messages into the ancillary
  // buffer (received descriptors are close-on-exec and the caller's).
  VESK_API io::Result<usize> recv_vectored_with_ancillary(::std::span<io::IoSliceMut> bufs,
                                                          SocketAncillary& ancillary) const;
  VESK_API io::Result<usize> send_vectored_with_ancillary(::std::span<const io::IoSlice> bufs,
                                                          SocketAncillary& ancillary) const;

  // The stream interfaces.
  io::Result<usize> read(::std::span<u8> buf) const { return inner_.read(buf); }
  io::Result<Unit> read_buf(io::BorrowedCursor& c) const { return inner_.read_buf(c); }
  io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const { return inner_.read_vectored(bufs); }
  bool is_read_vectored() const noexcept { return true; }
  io::Result<usize> write(::std::span<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const { return inner_.write_vectored(bufs); }
  bool is_write_vectored() const noexcept { return true; }
  io::Result<Unit> flush() const noexcept { return core::Ok(); }

  explicit UnixStream(Socket s) noexcept : inner_(::std::move(s)) {}
  explicit UnixStream(OwnedFd fd) noexcept : inner_(::std::move(fd)) {}
  static UnixStream from_raw_fd(RawFd fd, const core::Location& loc = VESK_CALLER) {
    return UnixStream(Socket::from_raw_fd(fd, loc));
  }
  RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return inner_.as_fd(loc); }
  OwnedFd into_owned_fd() noexcept { return inner_.into_inner().into_inner(); }
  const Socket& socket() const noexcept { return inner_; }

  // UnixStream { fd: .., local: .., peer: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  Socket inner_;
};

class UnixListener;

// accept for each item, for ever.
class Incoming : public core::iter_range::Iterator<Incoming> {
 public:
  explicit Incoming(const UnixListener& l) noexcept : listener_(&l) {}
  inline Option<io::Result<UnixStream>> next();
  // Never ends: (largest machine word, unbounded).
  ::std::pair<usize, Option<usize>> size_hint() const noexcept { return {usize(-1), core::None}; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  const UnixListener* listener_;
};

class UnixListener {
 public:
  // socket, bind, listen with the kernel's largest backlog.
  VESK_API static io::Result<UnixListener> bind(Path path);
  VESK_API static io::Result<UnixListener> bind_addr(const SocketAddr& addr);

  VESK_API io::Result<::std::pair<UnixStream, SocketAddr>> accept() const;
  VESK_API io::Result<UnixListener> try_clone() const;
  VESK_API io::Result<SocketAddr> local_addr() const;
  VESK_API io::Result<Unit> set_nonblocking(bool on) const;
  VESK_API io::Result<Option<io::Error>> take_error() const;
  Incoming incoming() const noexcept { return Incoming(*this); }

  explicit UnixListener(Socket s) noexcept : inner_(::std::move(s)) {}
  explicit UnixListener(OwnedFd fd) noexcept : inner_(::std::move(fd)) {}
  static UnixListener from_raw_fd(RawFd fd, const core::Location& loc = VESK_CALLER) {
    return UnixListener(Socket::from_raw_fd(fd, loc));
  }
  RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return inner_.as_fd(loc); }
  OwnedFd into_owned_fd() noexcept { return inner_.into_inner().into_inner(); }

  // UnixListener { fd: .., local: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  Socket inner_;
};

inline Option<io::Result<UnixStream>> Incoming::next() {
  auto r = listener_->accept();
  if (r.is_err()) return core::Some(io::Result<UnixStream>(core::Err(::std::move(r.unwrap_err_unchecked()))));
  return core::Some(io::Result<UnixStream>(core::Ok(::std::move(r.unwrap_unchecked().first))));
}

}  // namespace vesk::std::os::unix::net
