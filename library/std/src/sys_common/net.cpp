// C socket addresses and name lookup.
#include "vesk/std/sys_common/net.hpp"

#include "sys/unix/cvt.hpp"
#include "sys/unix/socket_calls.hpp"
#include "sys/unix/small_c_string.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/num/mod.hpp"

namespace vesk::std::sys_common::net {

using ::vesk::std::net::ip_addr::Ipv4Addr;
using ::vesk::std::net::ip_addr::Ipv6Addr;
namespace messages = io::error::messages;
namespace unix = ::vesk::std::sys::unix;

::sockaddr_in to_c(const SocketAddrV4& a) noexcept {
  ::sockaddr_in s;
  // Zeroing first also clears the sin_zero padding, which no later line sets, so no leftover stack
  // bytes remain in the result.
  __builtin_memset(&s, 0, sizeof s);
  s.sin_family = AF_INET;
  // The C struct holds the port in network byte order: port 80, 0x0050, is stored as 0x5000 on a
  // little-endian machine, giving the bytes 00 50.
  s.sin_port = __builtin_bswap16(a.port());
  const auto o = a.ip().octets();
  __builtin_memcpy(&s.sin_addr, o.data(), 4);
  return s;
}

SocketAddrV4 from_c(const ::sockaddr_in& s) noexcept {
  ::std::array<u8, 4> o;
  __builtin_memcpy(o.data(), &s.sin_addr, 4);
  return SocketAddrV4(Ipv4Addr(o), __builtin_bswap16(s.sin_port));
}

::in6_addr to_c(const Ipv6Addr& a) noexcept {
  ::in6_addr r;
  const auto o = a.octets();
  __builtin_memcpy(&r, o.data(), 16);
  return r;
}

::sockaddr_in6 to_c(const SocketAddrV6& a) noexcept {
  ::sockaddr_in6 s;
  __builtin_memset(&s, 0, sizeof s);
  s.sin6_family = AF_INET6;
  s.sin6_port = __builtin_bswap16(a.port());
  // Unlike the port, the flow information is not swapped; from_c copies it back the same way, so a
  // round trip keeps its value.
  s.sin6_flowinfo = a.flowinfo();
  s.sin6_addr = to_c(a.ip());
  s.sin6_scope_id = a.scope_id();
  return s;
}

SocketAddrV6 from_c(const ::sockaddr_in6& s) noexcept {
  ::std::array<u8, 16> o;
  __builtin_memcpy(o.data(), &s.sin6_addr, 16);
  return SocketAddrV6(Ipv6Addr(o), __builtin_bswap16(s.sin6_port), s.sin6_flowinfo, s.sin6_scope_id);
}

SocketAddrCRepr to_c_repr(const SocketAddr& a) noexcept {
  SocketAddrCRepr r;
  if (a.is_ipv4()) {
    r.v4 = to_c(*a.as_v4());
    r.len = sizeof(::sockaddr_in);
  } else {
    r.v6 = to_c(*a.as_v6());
    r.len = sizeof(::sockaddr_in6);
  }
  return r;
}

// The family is read before len is checked, so the caller must supply at least that field. A
// length too short for a known family panics, while an unknown family is an ordinary error.
io::Result<SocketAddr> sockaddr_to_addr(const ::sockaddr* addr, usize len) {
  switch (addr->sa_family) {
    case AF_INET: {
      if (!(len >= sizeof(::sockaddr_in)))
        core::panicking::panic("assertion failed: len as usize >= mem::size_of::<c::sockaddr_in>()");
      ::sockaddr_in s;
      __builtin_memcpy(&s, addr, sizeof s);
      return core::Ok(SocketAddr(from_c(s)));
    }
    case AF_INET6: {
      if (!(len >= sizeof(::sockaddr_in6)))
        core::panicking::panic("assertion failed: len as usize >= mem::size_of::<c::sockaddr_in6>()");
      ::sockaddr_in6 s;
      __builtin_memcpy(&s, addr, sizeof s);
      return core::Ok(SocketAddr(from_c(s)));
    }
    default: return core::Err(io::Error::from_static_message(&messages::INVALID_ARGUMENT));
  }
}

// Splits at the last colon, so a host may itself contain colons: "::1:80" gives host "::1" and
// port 80. For "localhost:80" the scan stops at colon = 10, one past the separator; the port
// starts at byte 10 and the host is the first 9 bytes.
io::Result<LookupHost> LookupHost::try_from(core::str host_port) {
  const u8* p = host_port.as_ptr();
  usize colon = host_port.len();
  while (colon > 0 && p[colon - 1] != ':') --colon;
  if (colon == 0) return core::Err(io::Error::from_static_message(&messages::INVALID_SOCKET_ADDRESS));
  auto port = core::num::from_str_radix<u16>(core::str::from_utf8_unchecked(p + colon, host_port.len() - colon), 10);
  if (port.is_err()) return core::Err(io::Error::from_static_message(&messages::INVALID_PORT));
  return try_from(::std::span<const u8>(p, colon - 1), port.unwrap_unchecked());
}

io::Result<LookupHost> LookupHost::try_from(::std::span<const u8> host, u16 port) {
  return unix::small_c_string::run_with_cstr(host, [&](const core::ffi::CStr& c) -> io::Result<LookupHost> {
    ::addrinfo hints;
    __builtin_memset(&hints, 0, sizeof hints);
    // One socket type keeps getaddrinfo from listing each address once per type. The family stays
    // 0 (AF_UNSPEC), so both IPv4 and IPv6 results are accepted.
    hints.ai_socktype = SOCK_STREAM;
    ::addrinfo* res = nullptr;
    int code = unix::net::getaddrinfo(c.as_ptr(), &hints, &res);
    // The LookupHost takes over the list, and its destructor frees it.
    if (code == 0) return core::Ok(LookupHost(res, port));
    // For this code the real cause is in errno, so it is read before another call can overwrite
    // it.
    if (code == EAI_SYSTEM) return core::Err(io::Error::last_os_error());
    ::vesk::alloc::String msg = ::vesk::alloc::String::from("failed to lookup address information: ");
    core::str text = unix::net::gai_error_text(code);
    // The C library's texts are ASCII; anything else is shown lossily
    // rather than trusted as UTF-8.
    auto lossy = ::vesk::alloc::String::from_utf8_lossy(::std::span<const u8>(text.as_ptr(), text.len()));
    msg.push_str(lossy.as_str());
    return core::Err(io::Error::new_(io::ErrorKind::Uncategorized, ::std::move(msg)));
  });
}

LookupHost::~LookupHost() {
  // Frees from the head of the list, since next() moves cur_ along and leaves it null at the end.
  if (original_ != nullptr) unix::net::freeaddrinfo(original_);
}

core::Option<SocketAddr> LookupHost::next() {
  while (cur_ != nullptr) {
    const ::addrinfo* e = cur_;
    // Advancing before the checks lets a skipped entry, one with no address or an unsupported
    // family, move the loop on.
    cur_ = cur_->ai_next;
    if (e->ai_addr == nullptr) continue;
    auto a = sockaddr_to_addr(e->ai_addr, usize(e->ai_addrlen));
    if (a.is_ok()) return core::Some(a.unwrap_unchecked());
  }
  return core::None;
}

}  // namespace vesk::std::sys_common::net
