// Socket addresses: an IP address with a port (and, for IPv6, the flow
// information and scope id, held in host order). They order by address and
// then port only; flowinfo and scope id take no part in the order.
#pragma once

#include "vesk/std/net/ip_addr.hpp"

namespace vesk::std::net::socket_addr {

using core::str;
using ip_addr::IpAddr;
using ip_addr::Ipv4Addr;
using ip_addr::Ipv6Addr;
using parser::AddrParseError;

// An IPv4 address with a port. Any port is accepted, 0 included.
class SocketAddrV4 {
 public:
  constexpr SocketAddrV4(Ipv4Addr ip, u16 port) noexcept : ip_(ip), port_(port) {}
  // Same as the constructor; the underscore is there because new is a keyword.
  static constexpr SocketAddrV4 new_(Ipv4Addr ip, u16 port) noexcept { return {ip, port}; }
  constexpr const Ipv4Addr& ip() const noexcept { return ip_; }
  constexpr void set_ip(Ipv4Addr ip) noexcept { ip_ = ip; }
  constexpr u16 port() const noexcept { return port_; }
  constexpr void set_port(u16 p) noexcept { port_ = p; }

  VESK_API static core::Result<SocketAddrV4, AddrParseError> parse_ascii(::std::span<const u8> b) noexcept;
  // Hands the bytes of s to parse_ascii(), so both entry points accept the same text and fail with
  // the same error.
  static core::Result<SocketAddrV4, AddrParseError> from_str(str s) noexcept {
    return parse_ascii({s.as_ptr(), s.len()});
  }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return fmt_display(f); }

  friend constexpr bool operator==(const SocketAddrV4& a, const SocketAddrV4& b) noexcept {
    return a.ip_ == b.ip_ && a.port_ == b.port_;
  }
  friend constexpr ::std::strong_ordering operator<=>(const SocketAddrV4& a, const SocketAddrV4& b) noexcept {
    if (auto c = a.ip_ <=> b.ip_; c != 0) return c;
    return a.port_ <=> b.port_;
  }

 private:
  Ipv4Addr ip_;
  u16 port_;
};

class SocketAddrV6 {
 public:
  // flowinfo and scope_id are stored as given, with no range check.
  constexpr SocketAddrV6(Ipv6Addr ip, u16 port, u32 flowinfo, u32 scope_id) noexcept
      : ip_(ip), port_(port), flowinfo_(flowinfo), scope_id_(scope_id) {}
  static constexpr SocketAddrV6 new_(Ipv6Addr ip, u16 port, u32 flowinfo, u32 scope_id) noexcept {
    return {ip, port, flowinfo, scope_id};
  }
  constexpr const Ipv6Addr& ip() const noexcept { return ip_; }
  // Leaves port, flowinfo and scope id alone, so a scope id meant for the old address stays with
  // the new one.
  constexpr void set_ip(Ipv6Addr ip) noexcept { ip_ = ip; }
  constexpr u16 port() const noexcept { return port_; }
  constexpr void set_port(u16 p) noexcept { port_ = p; }
  constexpr u32 flowinfo() const noexcept { return flowinfo_; }
  constexpr void set_flowinfo(u32 v) noexcept { flowinfo_ = v; }
  constexpr u32 scope_id() const noexcept { return scope_id_; }
  constexpr void set_scope_id(u32 v) noexcept { scope_id_ = v; }

  VESK_API static core::Result<SocketAddrV6, AddrParseError> parse_ascii(::std::span<const u8> b) noexcept;
  static core::Result<SocketAddrV6, AddrParseError> from_str(str s) noexcept {
    return parse_ascii({s.as_ptr(), s.len()});
  }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return fmt_display(f); }

  // Equality sees every field; the order sees address and port only, so two
  // addresses that differ in scope id alone are equivalent but not equal.
  friend constexpr bool operator==(const SocketAddrV6& a, const SocketAddrV6& b) noexcept {
    return a.ip_ == b.ip_ && a.port_ == b.port_ && a.flowinfo_ == b.flowinfo_ && a.scope_id_ == b.scope_id_;
  }
  // Weak, because equivalent addresses can be unequal. A std::set or std::map with the default
  // order keeps just one of two addresses that differ only in scope id or flowinfo.
  friend constexpr ::std::weak_ordering operator<=>(const SocketAddrV6& a, const SocketAddrV6& b) noexcept {
    if (auto c = a.ip_ <=> b.ip_; c != 0) return c;
    return a.port_ <=> b.port_;
  }

 private:
  Ipv6Addr ip_;
  u16 port_;
  u32 flowinfo_;
  u32 scope_id_;
};

// Either kind of socket address, held as a tagged union like IpAddr. IPv4 addresses order before
// IPv6 ones, whatever their ports.
class SocketAddr {
 public:
  constexpr SocketAddr(SocketAddrV4 a) noexcept : v6_(false), v4_(a) {}
  constexpr SocketAddr(SocketAddrV6 a) noexcept : v6_(true), a6_(a) {}
  static constexpr SocketAddr V4(SocketAddrV4 a) noexcept { return SocketAddr(a); }
  static constexpr SocketAddr V6(SocketAddrV6 a) noexcept { return SocketAddr(a); }
  // An IPv6 address gets flowinfo 0 and scope id 0.
  constexpr SocketAddr(IpAddr ip, u16 port) noexcept : SocketAddr(make(ip, port)) {}
  static constexpr SocketAddr new_(IpAddr ip, u16 port) noexcept { return SocketAddr(ip, port); }

  constexpr bool is_ipv4() const noexcept { return !v6_; }
  constexpr bool is_ipv6() const noexcept { return v6_; }
  // Null for the other family. The pointer leads into this object, and a set_ip() that switches
  // family makes it unusable.
  constexpr const SocketAddrV4* as_v4() const noexcept { return v6_ ? nullptr : &v4_; }
  constexpr const SocketAddrV6* as_v6() const noexcept { return v6_ ? &a6_ : nullptr; }

  // Returns a copy, so changing it does not touch this address; use set_ip() for that.
  constexpr IpAddr ip() const noexcept { return v6_ ? IpAddr(a6_.ip()) : IpAddr(v4_.ip()); }
  // Same family: the address only. Other family: SocketAddr::new_(ip, port).
  constexpr void set_ip(IpAddr ip) noexcept {
    // Within a family the other fields survive: fe80::1 with scope id 3 set to fe80::2 keeps the
    // 3. A switch to the other family rebuilds the whole value and keeps only the port, so going
    // to IPv4 and back leaves flowinfo and scope id at 0. port() is read from the old member
    // before the assignment replaces it.
    if (ip.is_ipv4() && !v6_)
      v4_.set_ip(*ip.as_v4());
    else if (ip.is_ipv6() && v6_)
      a6_.set_ip(*ip.as_v6());
    else
      *this = make(ip, port());
  }
  constexpr u16 port() const noexcept { return v6_ ? a6_.port() : v4_.port(); }
  constexpr void set_port(u16 p) noexcept { v6_ ? a6_.set_port(p) : v4_.set_port(p); }

  VESK_API static core::Result<SocketAddr, AddrParseError> parse_ascii(::std::span<const u8> b) noexcept;
  static core::Result<SocketAddr, AddrParseError> from_str(str s) noexcept {
    return parse_ascii({s.as_ptr(), s.len()});
  }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return v6_ ? a6_.fmt_display(f) : v4_.fmt_display(f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return fmt_display(f); }

  // The family is checked first so that only the live member is read; for IPv6, flowinfo and scope
  // id count too.
  friend constexpr bool operator==(const SocketAddr& a, const SocketAddr& b) noexcept {
    return a.v6_ == b.v6_ && (a.v6_ ? a.a6_ == b.a6_ : a.v4_ == b.v4_);
  }
  // Weak because the IPv6 order is; the strong IPv4 result converts to it.
  friend constexpr ::std::weak_ordering operator<=>(const SocketAddr& a, const SocketAddr& b) noexcept {
    if (a.v6_ != b.v6_) return a.v6_ ? ::std::weak_ordering::greater : ::std::weak_ordering::less;
    if (a.v6_) return a.a6_ <=> b.a6_;
    return a.v4_ <=> b.v4_;
  }

 private:
  // Builds the value for the constructor and for set_ip(). Testing the family first guarantees
  // that the pointer dereferenced in each branch is not null.
  static constexpr SocketAddr make(IpAddr ip, u16 port) noexcept {
    if (ip.is_ipv4()) return SocketAddr(SocketAddrV4(*ip.as_v4(), port));
    return SocketAddr(SocketAddrV6(*ip.as_v6(), port, 0, 0));
  }
  // Names the live union member. Change the family only by assigning a whole SocketAddr, as
  // set_ip() does, so that tag and member stay in step.
  bool v6_;
  union {
    SocketAddrV4 v4_;
    SocketAddrV6 a6_;
  };
};

}  // namespace vesk::std::net::socket_addr
