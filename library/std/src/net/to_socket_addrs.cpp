// Socket address lists from addresses, pairs and texts.
#include "vesk/std/net/to_socket_addrs.hpp"

#include "vesk/std/sys_common/net.hpp"

namespace vesk::std::net::socket_addr {
namespace {

using ::vesk::alloc::Vec;

// Turns an address, a host and port pair, a text or a span of addresses into one iterator type
// over a vector of addresses. Literal addresses are tried first and become a list of one; only
// text that does not parse goes on to a host lookup, whose results are gathered into the same kind
// of list.
io::Result<SocketAddrs> one(const SocketAddr& a) {
  Vec<SocketAddr> v = Vec<SocketAddr>::with_capacity(1);
  v.push(a);
  return core::Ok(::std::move(v).into_iter());
}

// Every address the lookup yields, with the lookup's port.
io::Result<SocketAddrs> resolved(io::Result<sys_common::net::LookupHost> r) {
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  sys_common::net::LookupHost& lh = r.unwrap_unchecked();
  Vec<SocketAddr> v = Vec<SocketAddr>::new_();
  for (;;) {
    // A lookup that yields nothing still gives Ok with an empty iterator, so an empty list must be
    // told apart from an error by the caller.
    core::Option<SocketAddr> a = lh.next();
    if (a.is_none()) break;
    SocketAddr s = a.unwrap_unchecked();
    s.set_port(lh.port());
    v.push(s);
  }
  return core::Ok(::std::move(v).into_iter());
}

}  // namespace

io::Error no_addresses_error() noexcept {
  return VESK_CONST_IO_ERROR(io::ErrorKind::InvalidInput, "could not resolve to any addresses");
}

io::Result<SocketAddrs> to_socket_addrs(const SocketAddr& a) { return one(a); }

io::Result<SocketAddrs> to_socket_addrs(const ::std::pair<str, u16>& a) {
  auto v4 = Ipv4Addr::from_str(a.first);
  if (v4.is_ok()) return one(SocketAddr(SocketAddrV4(v4.unwrap_unchecked(), a.second)));
  auto v6 = Ipv6Addr::from_str(a.first);
  if (v6.is_ok()) return one(SocketAddr(SocketAddrV6(v6.unwrap_unchecked(), a.second, 0, 0)));
  return resolved(sys_common::net::LookupHost::try_from(a.first, a.second));
}

io::Result<SocketAddrs> to_socket_addrs(str s) {
  auto parsed = SocketAddr::from_str(s);
  if (parsed.is_ok()) return one(parsed.unwrap_unchecked());
  return resolved(sys_common::net::LookupHost::try_from(s));
}

io::Result<SocketAddrs> to_socket_addrs(::std::span<const SocketAddr> s) {
  return core::Ok(Vec<SocketAddr>::from_slice(s).into_iter());
}

}  // namespace vesk::std::net::socket_addr
