// Turning addresses, (address, port) and (host, port) pairs and "host:port"
// texts into the list of socket addresses they stand for, resolving host
// names through the C resolver where one must be looked up.
//
// to_socket_addrs(x) is defined for SocketAddr, SocketAddrV4, SocketAddrV6,
// pair<IpAddr, u16>, pair<Ipv4Addr, u16>, pair<Ipv6Addr, u16>, pair<str, u16>,
// pair<String, u16>, a str alone, and a span of SocketAddr. The ToSocketAddrs
// concept names the types it accepts; the socket constructors take any of
// them.
#pragma once

#include <span>
#include <utility>

#include "vesk/alloc/string.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/net/socket_addr.hpp"

namespace vesk::std::net::socket_addr {

using SocketAddrs = ::vesk::alloc::vec::IntoIter<SocketAddr>;

VESK_API io::Result<SocketAddrs> to_socket_addrs(const SocketAddr& a);
inline io::Result<SocketAddrs> to_socket_addrs(const SocketAddrV4& a) { return to_socket_addrs(SocketAddr(a)); }
inline io::Result<SocketAddrs> to_socket_addrs(const SocketAddrV6& a) { return to_socket_addrs(SocketAddr(a)); }
inline io::Result<SocketAddrs> to_socket_addrs(const ::std::pair<IpAddr, u16>& a) {
  return to_socket_addrs(SocketAddr(a.first, a.second));
}
inline io::Result<SocketAddrs> to_socket_addrs(const ::std::pair<Ipv4Addr, u16>& a) {
  return to_socket_addrs(SocketAddr(SocketAddrV4(a.first, a.second)));
}
inline io::Result<SocketAddrs> to_socket_addrs(const ::std::pair<Ipv6Addr, u16>& a) {
  return to_socket_addrs(SocketAddr(SocketAddrV6(a.first, a.second, 0, 0)));
}
// An IPv4 text, else an IPv6 text, with the port; else the host is resolved
// and every address it gives gets the port, in the resolver's order.
VESK_API io::Result<SocketAddrs> to_socket_addrs(const ::std::pair<str, u16>& a);
inline io::Result<SocketAddrs> to_socket_addrs(const ::std::pair<::vesk::alloc::String, u16>& a) {
  return to_socket_addrs(::std::pair<str, u16>(a.first.as_str(), a.second));
}
// A socket address text, else "host:port" resolved.
VESK_API io::Result<SocketAddrs> to_socket_addrs(str s);
inline io::Result<SocketAddrs> to_socket_addrs(const ::vesk::alloc::String& s) { return to_socket_addrs(s.as_str()); }
// A copy of the addresses, in order.
VESK_API io::Result<SocketAddrs> to_socket_addrs(::std::span<const SocketAddr> s);

// The InvalidInput error "could not resolve to any addresses".
VESK_API io::Error no_addresses_error() noexcept;

template <class T>
concept ToSocketAddrs = requires(const T& t) {
  { to_socket_addrs(t) } -> ::std::same_as<io::Result<SocketAddrs>>;
};

// Runs f on each address that a resolves to, in order, until one succeeds;
// returns that success, or the last failure, or, when a resolves to no
// address at all, the InvalidInput error "could not resolve to any addresses".
template <ToSocketAddrs A, class F>
auto each_addr(const A& a, F&& f) -> decltype(f(::std::declval<const SocketAddr&>())) {
  auto addrs = to_socket_addrs(a);
  if (addrs.is_err()) return core::Err(::std::move(addrs.unwrap_err_unchecked()));
  SocketAddrs it = ::std::move(addrs.unwrap_unchecked());
  core::Option<io::Error> last;
  for (;;) {
    core::Option<SocketAddr> next = it.next();
    if (next.is_none()) break;
    auto r = f(next.unwrap_unchecked());
    if (r.is_ok()) return r;
    last = core::Some(::std::move(r.unwrap_err_unchecked()));
  }
  if (last.is_some()) return core::Err(::std::move(last.unwrap_unchecked()));
  return core::Err(no_addresses_error());
}

}  // namespace vesk::std::net::socket_addr

namespace vesk::std::net {
using socket_addr::SocketAddrs;
using socket_addr::to_socket_addrs;
using socket_addr::ToSocketAddrs;
}  // namespace vesk::std::net
