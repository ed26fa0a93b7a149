// Unix-domain datagram sockets.
#pragma once

#include <tuple>
#include <utility>

#include "vesk/std/os/unix/net/stream.hpp"

namespace vesk::std::os::unix::net {

// Sends and receives whole datagrams between Unix-domain sockets, named by path or by SocketAddr.
// A socket starts from bind, unbound or pair; connect then fixes the peer that send uses, while
// send_to names a destination per call. Calls take the socket by const reference, so state such as
// the peer lives in the kernel.
class UnixDatagram : public sys::unix::net::SocketTimeouts<UnixDatagram> {
 public:
  using SocketTimeouts::SocketTimeouts;

  VESK_API static io::Result<UnixDatagram> bind(Path path);
  // An address holding only the family makes Linux pick an abstract name.
  VESK_API static io::Result<UnixDatagram> bind_addr(const SocketAddr& addr);
  VESK_API static io::Result<UnixDatagram> unbound();
  // Both ends are unnamed and already connected to each other, so send works at once.
  VESK_API static io::Result<::std::pair<UnixDatagram, UnixDatagram>> pair();
  // Made once, not retried on Interrupted.
  VESK_API io::Result<Unit> connect(Path path) const;
  VESK_API io::Result<Unit> connect_addr(const SocketAddr& addr) const;

  // The duplicate shares the kernel socket, so options set or a shutdown made through one show in
  // the other.
  VESK_API io::Result<UnixDatagram> try_clone() const;
  VESK_API io::Result<SocketAddr> local_addr() const;
  VESK_API io::Result<SocketAddr> peer_addr() const;

  // Bytes beyond the buffer are lost: a 100-byte datagram read into 60 bytes loses 40. A count of
  // 0 can be an empty datagram.
  VESK_API io::Result<::std::pair<usize, SocketAddr>> recv_from(::std::span<u8> buf) const;
  VESK_API io::Result<::std::pair<usize, SocketAddr>> peek_from(::std::span<u8> buf) const;
  VESK_API io::Result<usize> recv(::std::span<u8> buf) const;
  // The count, whether the datagram was cut to the buffers (MSG_TRUNC) and,
  // for the _from form, the sender.
  VESK_API io::Result<::std::tuple<usize, bool, SocketAddr>> recv_vectored_with_ancillary_from(
      ::std::span<io::IoSliceMut> bufs, SocketAncillary& ancillary) const;
  // The bool concerns the payload; ancillary.truncated() reports lost control data separately.
  VESK_API io::Result<::std::pair<usize, bool>> recv_vectored_with_ancillary(::std::span<io::IoSliceMut> bufs,
                                                                             SocketAncillary& ancillary) const;

  VESK_API io::Result<usize> send_to(::std::span<const u8> buf, Path path) const;
  VESK_API io::Result<usize> send_to_addr(::std::span<const u8> buf, const SocketAddr& addr) const;
  VESK_API io::Result<usize> send(::std::span<const u8> buf) const;
  VESK_API io::Result<usize> send_vectored_with_ancillary_to(::std::span<const io::IoSlice> bufs,
                                                             SocketAncillary& ancillary, Path path) const;
  VESK_API io::Result<usize> send_vectored_with_ancillary(::std::span<const io::IoSlice> bufs,
                                                          SocketAncillary& ancillary) const;

  // Must be on at the receiver for SCM_CREDENTIALS messages to arrive.
  VESK_API io::Result<Unit> set_passcred(bool on) const;
  VESK_API io::Result<bool> passcred() const;
  VESK_API io::Result<Unit> set_mark(u32 mark) const;
  VESK_API io::Result<Unit> shutdown(Shutdown how) const;

  // UnixDatagram { fd: .., local: .., peer: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::std::os::unix::net
