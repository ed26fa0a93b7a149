// UDP sockets: datagrams to and from any address, or to and from the one
// peer a connect names.
#pragma once

#include <type_traits>

#include "vesk/core/time.hpp"
#include "vesk/std/net/tcp.hpp"
#include "vesk/std/net/to_socket_addrs.hpp"
#include "vesk/std/sys/unix/net.hpp"

namespace vesk::std::net::udp {

using core::Option;
using core::str;
using core::time::Duration;
using ip_addr::Ipv4Addr;
using ip_addr::Ipv6Addr;
using os::fd::BorrowedFd;
using os::fd::OwnedFd;
using os::fd::RawFd;
using socket_addr::SocketAddr;
using sys::unix::net::Socket;
using tcp::AddrSource;

// The InvalidInput error "no addresses to send data to".
VESK_API io::Error no_send_addresses_error() noexcept;

class UdpSocket : public sys::unix::net::SocketTimeouts<UdpSocket> {
 public:
  using SocketTimeouts::SocketTimeouts;

  // socket and bind, for each address in order.
  template <AddrSource A>
  static io::Result<UdpSocket> bind(const A& addr) {
    return socket_addr::each_addr(addr, [](const SocketAddr& a) { return bind_one(a); });
  }
  static io::Result<UdpSocket> bind(str addr) { return bind<str>(addr); }
  static io::Result<UdpSocket> bind(str host, u16 port) {
    return bind<::std::pair<str, u16>>(::std::pair<str, u16>(host, port));
  }
  VESK_API static io::Result<UdpSocket> bind_one(const SocketAddr& addr);

  VESK_API io::Result<::std::pair<usize, SocketAddr>> recv_from(::std::span<u8> buf) const;
  VESK_API io::Result<::std::pair<usize, SocketAddr>> peek_from(::std::span<u8> buf) const;
  // To the first address the destination gives.
  template <AddrSource A>
  io::Result<usize> send_to(::std::span<const u8> buf, const A& dst) const {
    auto addrs = to_socket_addrs(dst);
    if (addrs.is_err()) return core::Err(::std::move(addrs.unwrap_err_unchecked()));
    Option<SocketAddr> first = addrs.unwrap_unchecked().next();
    if (first.is_none()) return core::Err(no_send_addresses_error());
    return send_to_addr(buf, first.unwrap_unchecked());
  }
  io::Result<usize> send_to(::std::span<const u8> buf, str dst) const { return send_to<str>(buf, dst); }
  VESK_API io::Result<usize> send_to_addr(::std::span<const u8> buf, const SocketAddr& dst) const;

  VESK_API io::Result<SocketAddr> peer_addr() const;
  VESK_API io::Result<SocketAddr> local_addr() const;
  VESK_API io::Result<UdpSocket> try_clone() const;

  VESK_API io::Result<Unit> set_broadcast(bool on) const;
  VESK_API io::Result<bool> broadcast() const;
  VESK_API io::Result<Unit> set_multicast_loop_v4(bool on) const;
  VESK_API io::Result<bool> multicast_loop_v4() const;
  VESK_API io::Result<Unit> set_multicast_ttl_v4(u32 ttl) const;
  VESK_API io::Result<u32> multicast_ttl_v4() const;
  VESK_API io::Result<Unit> set_multicast_loop_v6(bool on) const;
  VESK_API io::Result<bool> multicast_loop_v6() const;
  VESK_API io::Result<Unit> set_ttl(u32 ttl) const;
  VESK_API io::Result<u32> ttl() const;
  // Group membership: the group and the local interface's address (IPv4)
  // or index (IPv6, 0 lets the kernel choose).
  VESK_API io::Result<Unit> join_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& interface) const;
  VESK_API io::Result<Unit> join_multicast_v6(const Ipv6Addr& group, u32 interface) const;
  VESK_API io::Result<Unit> leave_multicast_v4(const Ipv4Addr& group, const Ipv4Addr& interface) const;
  VESK_API io::Result<Unit> leave_multicast_v6(const Ipv6Addr& group, u32 interface) const;

  // Connects to each address in order until one succeeds (connect is
  // retried on Interrupted).
  template <AddrSource A>
  io::Result<Unit> connect(const A& addr) const {
    return socket_addr::each_addr(addr, [this](const SocketAddr& a) { return connect_one(a); });
  }
  io::Result<Unit> connect(str addr) const { return connect<str>(addr); }
  VESK_API io::Result<Unit> connect_one(const SocketAddr& addr) const;
  VESK_API io::Result<usize> send(::std::span<const u8> buf) const;
  VESK_API io::Result<usize> recv(::std::span<u8> buf) const;

  // UdpSocket { addr: .., fd: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::std::net::udp

namespace vesk::std::net {
using udp::UdpSocket;
}  // namespace vesk::std::net
