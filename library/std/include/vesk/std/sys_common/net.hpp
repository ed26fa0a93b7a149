// The plumbing between the address values and the C socket calls: the C
// socket address structures, the conversion from a generic C address the
// kernel filled in, and name lookup over the C resolver.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys_common/.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "vesk/core/str/range.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/net/socket_addr.hpp"

struct addrinfo;

namespace vesk::std::sys_common::net {

using ::vesk::std::net::socket_addr::SocketAddr;
using ::vesk::std::net::socket_addr::SocketAddrV4;
using ::vesk::std::net::socket_addr::SocketAddrV6;

// ---- C socket addresses ---------------------------------------------------------
// Family AF_INET, the port in network order, the octets as stored, zero padding.
VESK_API ::sockaddr_in to_c(const SocketAddrV4& a) noexcept;
VESK_API SocketAddrV4 from_c(const ::sockaddr_in& s) noexcept;
// Family AF_INET6, the port in network order; flowinfo and scope id are
// copied as held, without byte swapping.
VESK_API ::sockaddr_in6 to_c(const SocketAddrV6& a) noexcept;
VESK_API SocketAddrV6 from_c(const ::sockaddr_in6& s) noexcept;
VESK_API ::in6_addr to_c(const ::vesk::std::net::ip_addr::Ipv6Addr& a) noexcept;

// Room for either C address and the length in use (16 or 28 bytes): what
// bind, connect and sendto are handed.
struct SocketAddrCRepr {
  union {
    ::sockaddr_in v4;
    ::sockaddr_in6 v6;
  };
  ::socklen_t len;
  const ::sockaddr* as_ptr() const noexcept { return reinterpret_cast<const ::sockaddr*>(&v4); }
};
VESK_API SocketAddrCRepr to_c_repr(const SocketAddr& a) noexcept;

// The address in a C socket address of the given length that the kernel or
// the resolver filled in. AF_INET needs 16 bytes and AF_INET6 28 (a shorter
// length panics); any other family is the "invalid argument" error.
VESK_API io::Result<SocketAddr> sockaddr_to_addr(const ::sockaddr* addr, usize len);

// ---- name lookup ----------------------------------------------------------------
// The resolver's list for a host, walked entry by entry. Entries of families
// other than IPv4 and IPv6 are skipped. Each yielded address carries the port
// the resolver stored (0, no service is asked for); port() is the one the
// caller gave, which to_socket_addrs applies. The list is freed on destruction.
class LookupHost : public core::iter_range::Iterator<LookupHost> {
 public:
  // "host:port", split at the last ':'.
  VESK_API static io::Result<LookupHost> try_from(core::str host_port);
  VESK_API static io::Result<LookupHost> try_from(::std::span<const u8> host, u16 port);
  static io::Result<LookupHost> try_from(core::str host, u16 port) {
    return try_from(::std::span<const u8>(host.as_ptr(), host.len()), port);
  }

  LookupHost(LookupHost&& o) noexcept : original_(o.original_), cur_(o.cur_), port_(o.port_) {
    o.original_ = o.cur_ = nullptr;
  }
  LookupHost(const LookupHost&) = delete;
  LookupHost& operator=(const LookupHost&) = delete;
  LookupHost& operator=(LookupHost&&) = delete;
  VESK_API ~LookupHost();

  u16 port() const noexcept { return port_; }
  VESK_API core::Option<SocketAddr> next();

 private:
  LookupHost(::addrinfo* list, u16 port) noexcept : original_(list), cur_(list), port_(port) {}
  ::addrinfo* original_;
  ::addrinfo* cur_;
  u16 port_;
};

}  // namespace vesk::std::sys_common::net
