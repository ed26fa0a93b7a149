// Unix-domain datagram sockets.
#pragma once

#include <tuple>
#include <utility>

#include "vesk/std/os/unix/net/stream.hpp"

namespace vesk::std::os::unix::net {

class UnixDatagram {
 public:
  VESK_API static io::Result<UnixDatagram> bind(Path path);
  VESK_API static io::Result<UnixDatagram> bind_addr(const SocketAddr& addr);
  VESK_API static io::Result<UnixDatagram> unbound();
  VESK_API static io::Result<::std::pair<UnixDatagram, UnixDatagram>> pair();
  // Made once, not retried on Interrupted.
  VESK_API io::Result<Unit> connect(Path path) const;
  VESK_API io::Result<Unit> connect_addr(const SocketAddr& addr) const;

  VESK_API io::Result<UnixDatagram> try_clone() const;
  VESK_API io::Result<SocketAddr> local_addr() const;
  VESK_API io::Result<SocketAddr> peer_addr() const;

  VESK_API io::Result<::std::pair<usize, SocketAddr>> recv_from(::std::span<u8> buf) const;
  VESK_API io::Result<::std::pair<usize, SocketAddr>> peek_from(::std::span<u8> buf) const;
  VESK_API io::Result<usize> recv(::std::span<u8> buf) const;
  VESK_API io::Result<usize> peek(::std::span<u8> buf) const;
  // The count, whether the datagram was cut to the buffers (MSG_TRUNC) and,
  // for the _from form, the sender.
  VESK_API io::Result<::std::tuple<usize, bool, SocketAddr>> recv_vectored_with_ancillary_from(
      ::std::span<io::IoSliceMut> bufs, SocketAncillary& ancillary) const;
  VESK_API io::Result<::std::pair<usize, bool>> recv_vectored_with_ancillary(::std::span<io::IoSliceMut> bufs,
                                                                             SocketAncillary& ancillary) const;

  VESK_API io::Result<usize> send_to(::std::span<const u8> buf, Path path) const;
  VESK_API io::Result<usize> send_to_addr(::std::span<const u8> buf, const SocketAddr& addr) const;
  VESK_API io::Result<usize> send(::std::span<const u8> buf) const;
  VESK_API io::Result<usize> send_vectored_with_ancillary_to(::std::span<const io::IoSlice> bufs,
                                                             SocketAncillary& ancillary, Path path) const;
  VESK_API io::Result<usize> send_vectored_with_ancillary(::std::span<const io::IoSlice> bufs,
                                                          SocketAncillary& ancillary) const;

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

  explicit UnixDatagram(Socket s) noexcept : inner_(::std::move(s)) {}
  explicit UnixDatagram(OwnedFd fd) noexcept : inner_(::std::move(fd)) {}
  static UnixDatagram from_raw_fd(RawFd fd, const core::Location& loc = VESK_CALLER) {
    return UnixDatagram(Socket::from_raw_fd(fd, loc));
  }
  RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return inner_.as_fd(loc); }
  OwnedFd into_owned_fd() noexcept { return inner_.into_inner().into_inner(); }

  // UnixDatagram { fd: .., local: .., peer: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  Socket inner_;
};

}  // namespace vesk::std::os::unix::net
