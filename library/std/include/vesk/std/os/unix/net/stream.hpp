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
using sys::unix::net::Socket;
using ::vesk::std::net::Shutdown;

// A stream: the io Read and Write interfaces, with their defaults as members.
class UnixStream : public sys::unix::net::SocketStream<UnixStream, sys::unix::net::WriteCall::Write> {
 public:
  using SocketStream::SocketStream;

  VESK_API static io::Result<UnixStream> connect(Path path);
  VESK_API static io::Result<UnixStream> connect_addr(const SocketAddr& addr);
  VESK_API static io::Result<::std::pair<UnixStream, UnixStream>> pair();

  VESK_API io::Result<UnixStream> try_clone() const;
  VESK_API io::Result<SocketAddr> local_addr() const;
  VESK_API io::Result<SocketAddr> peer_addr() const;
  VESK_API io::Result<UCred> peer_cred() const;

  VESK_API io::Result<Unit> set_passcred(bool on) const;
  VESK_API io::Result<bool> passcred() const;
  VESK_API io::Result<Unit> set_mark(u32 mark) const;

  // The bytes into the buffers and the control messages into the ancillary
  // buffer (received descriptors are close-on-exec and the caller's).
  VESK_API io::Result<usize> recv_vectored_with_ancillary(::std::span<io::IoSliceMut> bufs,
                                                          SocketAncillary& ancillary) const;
  VESK_API io::Result<usize> send_vectored_with_ancillary(::std::span<const io::IoSlice> bufs,
                                                          SocketAncillary& ancillary) const;

  // UnixStream { fd: .., local: .., peer: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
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

class UnixListener : public sys::unix::net::SocketType<UnixListener> {
 public:
  using SocketType::SocketType;

  // socket, bind, listen with the kernel's largest backlog.
  VESK_API static io::Result<UnixListener> bind(Path path);
  VESK_API static io::Result<UnixListener> bind_addr(const SocketAddr& addr);

  VESK_API io::Result<::std::pair<UnixStream, SocketAddr>> accept() const;
  VESK_API io::Result<UnixListener> try_clone() const;
  VESK_API io::Result<SocketAddr> local_addr() const;
  Incoming incoming() const noexcept { return Incoming(*this); }

  // UnixListener { fd: .., local: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

inline Option<io::Result<UnixStream>> Incoming::next() {
  auto r = listener_->accept();
  if (r.is_err()) return core::Some(io::Result<UnixStream>(core::Err(::std::move(r.unwrap_err_unchecked()))));
  return core::Some(io::Result<UnixStream>(core::Ok(::std::move(r.unwrap_unchecked().first))));
}

}  // namespace vesk::std::os::unix::net
