// UDP sockets over the socket wrapper.
#include "vesk/std/net/udp.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include "sys/unix/socket_calls.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/std/sys_common/net.hpp"

namespace vesk::std::net::udp {
namespace {

// Binds UDP sockets, moves datagrams and sets broadcast, multicast and TTL options, nearly all by
// forwarding to the wrapped socket. A socket can name a destination on each send, or first be
// connected to one peer and then use the plain send. Option getters turn the kernel's int into a
// u32 or a bool and pass errors on, while group membership calls first pack their addresses into
// the C request structs.
io::Result<u32> as_u32(io::Result<int> r) {
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(u32(r.unwrap_unchecked()));
}
io::Result<bool> as_bool(io::Result<int> r) {
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(r.unwrap_unchecked() != 0);
}

::ip_mreq mreq_v4(const Ipv4Addr& group, const Ipv4Addr& interface) noexcept {
  ::ip_mreq m;
  const auto g = group.octets();
  const auto i = interface.octets();
  __builtin_memcpy(&m.imr_multiaddr, g.data(), 4);
  __builtin_memcpy(&m.imr_interface, i.data(), 4);
  return m;
}
::ipv6_mreq mreq_v6(const Ipv6Addr& group, u32 interface) noexcept {
  ::ipv6_mreq m;
  m.ipv6mr_multiaddr = sys_common::net::to_c(group);
  // IPv6 names the interface by index in host order, not by address as IPv4 does; 0 lets the
  // system choose.
  m.ipv6mr_interface = interface;
  return m;
}

}  // namespace

io::Error no_send_addresses_error() noexcept {
  return VESK_CONST_IO_ERROR(io::ErrorKind::InvalidInput, "no addresses to send data to");
}

io::Result<UdpSocket> UdpSocket::bind_one(const SocketAddr& addr) {
  Socket sock = VESK_TRY(Socket::new_for(addr, SOCK_DGRAM));
  auto repr = sys_common::net::to_c_repr(addr);
  // On failure this returns early and the local socket is closed; a UDP socket needs no listen
  // step after it.
  VESK_TRY(sys::unix::net::bind(sock.as_raw_fd(), repr.as_ptr(), repr.len));
  return core::Ok(UdpSocket(::std::move(sock)));
}

// One call takes one datagram; if the buffer is shorter, the rest of that datagram is lost.
io::Result<::std::pair<usize, SocketAddr>> UdpSocket::recv_from(::std::span<u8> buf) const {
  return inner_.recv_from(buf, 0);
}
io::Result<::std::pair<usize, SocketAddr>> UdpSocket::peek_from(::std::span<u8> buf) const {
  // MSG_PEEK leaves the datagram queued, so the next receive returns the same one.
  return inner_.recv_from(buf, MSG_PEEK);
}
io::Result<usize> UdpSocket::send_to_addr(::std::span<const u8> buf, const SocketAddr& dst) const {
  return inner_.send_to(buf, dst);
}
// Fails until the socket has been connected to a peer.
io::Result<SocketAddr> UdpSocket::peer_addr() const { return inner_.peer_addr(); }
io::Result<SocketAddr> UdpSocket::local_addr() const { return inner_.socket_addr(); }
io::Result<UdpSocket> UdpSocket::try_clone() const {
  auto d = VESK_TRY(inner_.duplicate());
  return core::Ok(UdpSocket(::std::move(d)));
}

// The bool converts to the int 1 or 0 that the option expects.
io::Result<Unit> UdpSocket::set_broadcast(bool on) const { return inner_.set_int(SOL_SOCKET, SO_BROADCAST, on); }
io::Result<bool> UdpSocket::broadcast() const { return as_bool(inner_.get_int(SOL_SOCKET, SO_BROADCAST)); }
io::Result<Unit> UdpSocket::set_multicast_loop_v4(bool on) const {
  return inner_.set_int(IPPROTO_IP, IP_MULTICAST_LOOP, on);
}
io::Result<bool> UdpSocket::multicast_loop_v4() const { return as_bool(inner_.get_int(IPPROTO_IP, IP_MULTICAST_LOOP)); }
// Applies only to outgoing IPv4 multicast; unicast packets follow set_ttl instead.
io::Result<Unit> UdpSocket::set_multicast_ttl_v4(u32 ttl) const {
  return inner_.set_int(IPPROTO_IP, IP_MULTICAST_TTL, int(ttl));
}
io::Result<u32> UdpSocket::multicast_ttl_v4() const { return as_u32(inner_.get_int(IPPROTO_IP, IP_MULTICAST_TTL)); }
io::Result<Unit> UdpSocket::set_multicast_loop_v6(bool on) const {
  return inner_.set_int(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, on);
}
io::Result<bool> UdpSocket::multicast_loop_v6() const {
  return as_bool(inner_.get_int(IPPROTO_IPV6, IPV6_MULTICAST_LOOP));
}
io::Result<Unit> UdpSocket::set_ttl(u32 ttl) const { return inner_.set_int(IPPROTO_IP, IP_TTL, int(ttl)); }
io::Result<u32> UdpSocket::ttl() const { return as_u32(inner_.get_int(IPPROTO_IP, IP_TTL)); }

io::Result<Unit> UdpSocket::join_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& interface) const {
  const ::ip_mreq m = mreq_v4(group, interface);
  // The kernel reads the request during the call, so a local struct is enough.
  return inner_.set_raw(IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}
// Group and interface should match those given to the join, since together they identify the
// membership to drop.
io::Result<Unit> UdpSocket::leave_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& interface) const {
  const ::ip_mreq m = mreq_v4(group, interface);
  return inner_.set_raw(IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
}
io::Result<Unit> UdpSocket::join_multicast_v6(const Ipv6Addr& group, u32 interface) const {
  const ::ipv6_mreq m = mreq_v6(group, interface);
  return inner_.set_raw(IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &m, sizeof m);
}
// Builds the same request as the join, so the same group and interface index select the
// membership.
io::Result<Unit> UdpSocket::leave_multicast_v6(const Ipv6Addr& group, u32 interface) const {
  const ::ipv6_mreq m = mreq_v6(group, interface);
  return inner_.set_raw(IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &m, sizeof m);
}

// Works on the existing socket and sends nothing: it records the default peer for send and makes
// the kernel drop datagrams from other sources. Calling it again replaces the peer.
io::Result<Unit> UdpSocket::connect_one(const SocketAddr& addr) const {
  auto repr = sys_common::net::to_c_repr(addr);
  return sys::unix::net::connect_retrying(inner_.as_raw_fd(), repr.as_ptr(), repr.len);
}
// Needs connect_one first, since no destination is passed.
io::Result<usize> UdpSocket::send(::std::span<const u8> buf) const { return inner_.send(buf); }
// A result of 0 can be an empty datagram; unlike on a TCP stream it does not mean the peer has
// finished.
io::Result<usize> UdpSocket::recv(::std::span<u8> buf) const { return inner_.read(buf); }

core::fmt::Result UdpSocket::fmt_debug(core::fmt::Formatter& f) const {
  core::fmt::DebugStruct d = f.debug_struct("UdpSocket");
  auto local = local_addr();
  // The address is left out when it can't be read, while the descriptor is printed regardless.
  if (local.is_ok()) d.field("addr", local.unwrap_unchecked());
  const RawFd fd = as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

}  // namespace vesk::std::net::udp
