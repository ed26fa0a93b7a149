// IPv4 and IPv6 addresses, the either-or IpAddr, their classification
// queries (after the IANA special-purpose address registries) and the
// conversions between IPv4 and IPv4-mapped or IPv4-compatible IPv6 addresses.
// Text forms and parsing live in the library (parser.cpp, ip_addr.cpp).
#pragma once

#include <array>
#include <compare>
#include <span>

#include "vesk/core/option.hpp"
#include "vesk/core/result.hpp"
#include "vesk/std/net/parser.hpp"

namespace vesk::std::net::ip_addr {

using core::Option;
using core::str;
using parser::AddrParseError;

// The values run from 0 to 6 in order of growing scope and are not the 4-bit numbers carried in an
// address: Global is 6 here but 14 in the address. multicast_scope() does the mapping, so never
// cast between the two.
enum class Ipv6MulticastScope : u8 {
  InterfaceLocal,
  LinkLocal,
  RealmLocal,
  AdminLocal,
  SiteLocal,
  OrganizationLocal,
  Global
};
VESK_API str multicast_scope_name(Ipv6MulticastScope s) noexcept;

// Declared early because the IPv4 conversions return it by value; their bodies follow once
// Ipv6Addr is complete.
class Ipv6Addr;

// Four octets in network order: the first is the most significant.
class Ipv4Addr {
 public:
  constexpr Ipv4Addr() noexcept : o_{0, 0, 0, 0} {}
  constexpr Ipv4Addr(u8 a, u8 b, u8 c, u8 d) noexcept : o_{a, b, c, d} {}
  constexpr explicit Ipv4Addr(::std::array<u8, 4> o) noexcept : o_{o[0], o[1], o[2], o[3]} {}
  // As one 32-bit store: built byte by byte, the address would reach a
  // register through four byte stores and a wider load, which stalls.
  static constexpr Ipv4Addr from_bits(u32 v) noexcept { return __builtin_bit_cast(Ipv4Addr, __builtin_bswap32(v)); }
  constexpr u32 to_bits() const noexcept { return u32(o_[0]) << 24 | u32(o_[1]) << 16 | u32(o_[2]) << 8 | o_[3]; }
  constexpr ::std::array<u8, 4> octets() const noexcept { return {o_[0], o_[1], o_[2], o_[3]}; }

  // Only declared here, because the class is still incomplete inside its own body; the constexpr
  // definitions follow it.
  static const Ipv4Addr LOCALHOST;
  static const Ipv4Addr UNSPECIFIED;
  static const Ipv4Addr BROADCAST;

  constexpr bool is_unspecified() const noexcept { return to_bits() == 0; }
  constexpr bool is_loopback() const noexcept { return o_[0] == 127; }
  constexpr bool is_private() const noexcept {
    return o_[0] == 10 || (o_[0] == 172 && (o_[1] & 0xF0) == 16) || (o_[0] == 192 && o_[1] == 168);
  }
  constexpr bool is_link_local() const noexcept { return o_[0] == 169 && o_[1] == 254; }
  // 100.64.0.0/10, the carrier-grade NAT space.
  constexpr bool is_shared() const noexcept { return o_[0] == 100 && (o_[1] & 0xC0) == 64; }
  // 198.18.0.0/15.
  constexpr bool is_benchmarking() const noexcept { return o_[0] == 198 && (o_[1] & 0xFE) == 18; }
  // 240.0.0.0/4 without the broadcast address.
  constexpr bool is_reserved() const noexcept { return (o_[0] & 0xF0) == 240 && !is_broadcast(); }
  constexpr bool is_multicast() const noexcept { return (o_[0] & 0xF0) == 224; }
  constexpr bool is_broadcast() const noexcept { return to_bits() == 0xFFFF'FFFFu; }
  constexpr bool is_documentation() const noexcept {
    return (o_[0] == 192 && o_[1] == 0 && o_[2] == 2) || (o_[0] == 198 && o_[1] == 51 && o_[2] == 100) ||
           (o_[0] == 203 && o_[1] == 0 && o_[2] == 113);
  }
  // Reachable on the public Internet: none of the special-purpose blocks
  // that are not globally reachable (0.0.0.0/8 "this network", private,
  // shared, loopback, link-local, the IETF protocol block 192.0.0.0/24
  // except its two anycast addresses .9 and .10, documentation,
  // benchmarking, reserved and broadcast).
  constexpr bool is_global() const noexcept {
    return !(o_[0] == 0 || is_private() || is_shared() || is_loopback() || is_link_local() ||
             (o_[0] == 192 && o_[1] == 0 && o_[2] == 0 && o_[3] != 9 && o_[3] != 10) || is_documentation() ||
             is_benchmarking() || is_reserved() || is_broadcast());
  }

  // ::a.b.c.d and ::ffff:a.b.c.d.
  constexpr Ipv6Addr to_ipv6_compatible() const noexcept;
  constexpr Ipv6Addr to_ipv6_mapped() const noexcept;

  VESK_API static core::Result<Ipv4Addr, AddrParseError> parse_ascii(::std::span<const u8> b) noexcept;
  static core::Result<Ipv4Addr, AddrParseError> from_str(str s) noexcept { return parse_ascii({s.as_ptr(), s.len()}); }

  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return fmt_display(f); }

  friend constexpr bool operator==(Ipv4Addr a, Ipv4Addr b) noexcept { return a.to_bits() == b.to_bits(); }
  friend constexpr ::std::strong_ordering operator<=>(Ipv4Addr a, Ipv4Addr b) noexcept {
    return a.to_bits() <=> b.to_bits();
  }

 private:
  // from_bits() bit-casts a u32 to the whole class, so this must stay the only data member and the
  // class must stay trivially copyable.
  u8 o_[4];
};
// Defined after the class, where the type is complete; inline lets every source file that includes
// the header share one definition.
inline constexpr Ipv4Addr Ipv4Addr::LOCALHOST{127, 0, 0, 1};
inline constexpr Ipv4Addr Ipv4Addr::UNSPECIFIED{0, 0, 0, 0};
inline constexpr Ipv4Addr Ipv4Addr::BROADCAST{255, 255, 255, 255};

// Sixteen octets, read as eight big-endian 16-bit segments.
class Ipv6Addr {
 public:
  constexpr Ipv6Addr() noexcept : o_{} {}
  // Takes the segments as numbers, in the order they are written in text.
  constexpr Ipv6Addr(u16 a, u16 b, u16 c, u16 d, u16 e, u16 f, u16 g, u16 h) noexcept : o_{} {
    const u16 s[8] = {a, b, c, d, e, f, g, h};
    // High byte first, whatever the host's byte order: 0x2001 as the first segment stores 0x20 in
    // o_[0] and 0x01 in o_[1].
    for (int i = 0; i < 8; ++i) o_[2 * i] = u8(s[i] >> 8), o_[2 * i + 1] = u8(s[i]);
  }
  constexpr explicit Ipv6Addr(::std::array<u8, 16> o) noexcept : o_{} {
    for (int i = 0; i < 16; ++i) o_[i] = o[i];
  }
  constexpr explicit Ipv6Addr(::std::array<u16, 8> s) noexcept
      : Ipv6Addr(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]) {}
  static constexpr Ipv6Addr from_bits(u128 v) noexcept {
    ::std::array<u8, 16> o{};
    // Works from the last octet back, taking the low byte and shifting the rest down. The value 1
    // therefore lands in o[15] and gives ::1.
    for (int i = 15; i >= 0; --i, v >>= 8) o[i] = u8(v);
    return Ipv6Addr(o);
  }
  constexpr u128 to_bits() const noexcept {
    u128 v = 0;
    // The shift binds tighter than the or. After sixteen rounds the first octet sits in the top
    // byte, which the comparisons below rely on.
    for (int i = 0; i < 16; ++i) v = v << 8 | o_[i];
    return v;
  }
  constexpr ::std::array<u8, 16> octets() const noexcept {
    ::std::array<u8, 16> o{};
    for (int i = 0; i < 16; ++i) o[i] = o_[i];
    return o;
  }
  // i must be 0 to 7; it is not checked, and a larger one reads past the octets.
  constexpr u16 segment(int i) const noexcept { return u16(o_[2 * i] << 8 | o_[2 * i + 1]); }
  constexpr ::std::array<u16, 8> segments() const noexcept {
    return {segment(0), segment(1), segment(2), segment(3), segment(4), segment(5), segment(6), segment(7)};
  }

  static const Ipv6Addr LOCALHOST;
  static const Ipv6Addr UNSPECIFIED;

  constexpr bool is_unspecified() const noexcept { return to_bits() == 0; }
  constexpr bool is_loopback() const noexcept { return to_bits() == 1; }
  // ff00::/8.
  constexpr bool is_multicast() const noexcept { return o_[0] == 0xFF; }
  // fc00::/7.
  constexpr bool is_unique_local() const noexcept { return (o_[0] & 0xFE) == 0xFC; }
  // Everything outside ff00::/8, so :: and ::1 count as unicast too.
  constexpr bool is_unicast() const noexcept { return !is_multicast(); }
  // fe80::/10.
  constexpr bool is_unicast_link_local() const noexcept { return o_[0] == 0xFE && (o_[1] & 0xC0) == 0x80; }
  // 2001:db8::/32 and 3fff::/20.
  constexpr bool is_documentation() const noexcept {
    // A /20 fixes the first segment and the top four bits of the second, hence the limit 0x1000:
    // 3fff:fff:: is inside, 3fff:1000:: is not.
    return (segment(0) == 0x2001 && segment(1) == 0x0DB8) || (segment(0) == 0x3FFF && segment(1) < 0x1000);
  }
  // 2001:2::/48.
  constexpr bool is_benchmarking() const noexcept { return segment(0) == 0x2001 && segment(1) == 2 && segment(2) == 0; }
  // Tests fewer blocks than is_global(): the discard address 100::1 is true here and false there.
  constexpr bool is_unicast_global() const noexcept {
    return is_unicast() && !is_loopback() && !is_unicast_link_local() && !is_unique_local() && !is_unspecified() &&
           !is_documentation() && !is_benchmarking();
  }
  // The scope field of a multicast address, when it names one of the scopes.
  constexpr Option<Ipv6MulticastScope> multicast_scope() const noexcept {
    if (!is_multicast()) return core::None;
    // The low four bits of the second octet hold the scope and the high four hold flags, which are
    // masked off. ff15:: has 0x15, so 5, SiteLocal.
    switch (o_[1] & 0x0F) {
      case 1: return core::Some(Ipv6MulticastScope::InterfaceLocal);
      case 2: return core::Some(Ipv6MulticastScope::LinkLocal);
      case 3: return core::Some(Ipv6MulticastScope::RealmLocal);
      case 4: return core::Some(Ipv6MulticastScope::AdminLocal);
      case 5: return core::Some(Ipv6MulticastScope::SiteLocal);
      case 8: return core::Some(Ipv6MulticastScope::OrganizationLocal);
      case 14: return core::Some(Ipv6MulticastScope::Global);
      // 0, 6, 7, 9 to 13 and 15 name no scope in the enum.
      default: return core::None;
    }
  }
  // Multicast: of global scope. Unicast: outside every special-purpose block
  // that is not globally reachable (unspecified, loopback, IPv4-mapped,
  // 64:ff9b:1::/48, the discard blocks 100::/64 and 100:0:0:1::/64, the IETF
  // protocol block 2001::/23 except its globally reachable members,
  // documentation, 5f00::/16, unique local and link-local).
  constexpr bool is_global() const noexcept {
    if (is_multicast()) {
      // A multicast address whose scope is None counts as not global, and is_some() must be tested
      // before the unchecked unwrap.
      auto s = multicast_scope();
      return s.is_some() && s.unwrap_unchecked() == Ipv6MulticastScope::Global;
    }
    const auto s = segments();
    const u128 bits = to_bits();
    // 2001:1:: as a number; the next line adds 1, 2 and 3 to match the single addresses 2001:1::1
    // to 2001:1::3.
    constexpr u128 ietf = u128(0x2001'0001) << 96;
    // Looks at the second segment onward without checking the first, so it means something only
    // together with the s[0] == 0x2001 test below. The blocks are 2001:3::/32, 2001:4:112::/48 and
    // 2001:20:: through 2001:3f:ffff and so on.
    const bool ietf_global = bits == (ietf | 1) || bits == (ietf | 2) || bits == (ietf | 3) || (s[1] == 3) ||
                             (s[1] == 4 && s[2] == 0x112) || (s[1] >= 0x20 && s[1] <= 0x3F);
    return !(is_unspecified() || is_loopback() ||
             (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0xFFFF) ||
             (s[0] == 0x64 && s[1] == 0xFF9B && s[2] == 1) ||
             (s[0] == 0x100 && s[1] == 0 && s[2] == 0 && (s[3] == 0 || s[3] == 1)) ||
             (s[0] == 0x2001 && s[1] < 0x200 && !ietf_global) || is_documentation() || s[0] == 0x5F00 ||
             is_unique_local() || is_unicast_link_local());
  }

  // ::ffff:a.b.c.d gives a.b.c.d.
  constexpr Option<Ipv4Addr> to_ipv4_mapped() const noexcept {
    for (int i = 0; i < 10; ++i)
      if (o_[i] != 0) return core::None;
    if (o_[10] != 0xFF || o_[11] != 0xFF) return core::None;
    return core::Some(Ipv4Addr(o_[12], o_[13], o_[14], o_[15]));
  }
  // IPv4-mapped or IPv4-compatible (::a.b.c.d, which includes :: and ::1).
  constexpr Option<Ipv4Addr> to_ipv4() const noexcept {
    for (int i = 0; i < 10; ++i)
      if (o_[i] != 0) return core::None;
    // Both octets must agree: 00 00 is the compatible form and ff ff the mapped one, while a mix
    // such as 00 ff gives None. ::1 passes and becomes 0.0.0.1.
    if (!((o_[10] == 0 && o_[11] == 0) || (o_[10] == 0xFF && o_[11] == 0xFF))) return core::None;
    return core::Some(Ipv4Addr(o_[12], o_[13], o_[14], o_[15]));
  }

  VESK_API static core::Result<Ipv6Addr, AddrParseError> parse_ascii(::std::span<const u8> b) noexcept;
  static core::Result<Ipv6Addr, AddrParseError> from_str(str s) noexcept { return parse_ascii({s.as_ptr(), s.len()}); }

  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return fmt_display(f); }

  friend constexpr bool operator==(const Ipv6Addr& a, const Ipv6Addr& b) noexcept { return a.to_bits() == b.to_bits(); }
  friend constexpr ::std::strong_ordering operator<=>(const Ipv6Addr& a, const Ipv6Addr& b) noexcept {
    return a.to_bits() <=> b.to_bits();
  }

 private:
  u8 o_[16];
};
inline constexpr Ipv6Addr Ipv6Addr::LOCALHOST{0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr Ipv6Addr Ipv6Addr::UNSPECIFIED{0, 0, 0, 0, 0, 0, 0, 0};

constexpr Ipv6Addr Ipv4Addr::to_ipv6_compatible() const noexcept {
  return Ipv6Addr(::std::array<u8, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, o_[0], o_[1], o_[2], o_[3]});
}
constexpr Ipv6Addr Ipv4Addr::to_ipv6_mapped() const noexcept {
  return Ipv6Addr(::std::array<u8, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, o_[0], o_[1], o_[2], o_[3]});
}

// Either an IPv4 or an IPv6 address. IPv4 addresses order before IPv6 ones.
class IpAddr {
 public:
  // Not explicit, so either address type can be passed where an IpAddr is expected.
  constexpr IpAddr(Ipv4Addr a) noexcept : v6_(false), v4_(a) {}
  constexpr IpAddr(Ipv6Addr a) noexcept : v6_(true), a6_(a) {}
  static constexpr IpAddr V4(Ipv4Addr a) noexcept { return IpAddr(a); }
  static constexpr IpAddr V6(Ipv6Addr a) noexcept { return IpAddr(a); }

  constexpr bool is_ipv4() const noexcept { return !v6_; }
  constexpr bool is_ipv6() const noexcept { return v6_; }
  // The member, or null for the other family.
  constexpr const Ipv4Addr* as_v4() const noexcept { return v6_ ? nullptr : &v4_; }
  // The pointer leads into this object, so it must not outlive it or be used after an assignment
  // that changes the family.
  constexpr const Ipv6Addr* as_v6() const noexcept { return v6_ ? &a6_ : nullptr; }

  // This and the queries below ask the stored family only; a mapped IPv6 address is judged by the
  // IPv6 rules.
  constexpr bool is_unspecified() const noexcept { return v6_ ? a6_.is_unspecified() : v4_.is_unspecified(); }
  constexpr bool is_loopback() const noexcept { return v6_ ? a6_.is_loopback() : v4_.is_loopback(); }
  constexpr bool is_multicast() const noexcept { return v6_ ? a6_.is_multicast() : v4_.is_multicast(); }
  constexpr bool is_documentation() const noexcept { return v6_ ? a6_.is_documentation() : v4_.is_documentation(); }
  constexpr bool is_benchmarking() const noexcept { return v6_ ? a6_.is_benchmarking() : v4_.is_benchmarking(); }
  constexpr bool is_global() const noexcept { return v6_ ? a6_.is_global() : v4_.is_global(); }
  // An IPv4-mapped IPv6 address becomes the IPv4 address; anything else stays.
  constexpr IpAddr to_canonical() const noexcept {
    if (v6_) {
      auto m = a6_.to_ipv4_mapped();
      if (m.is_some()) return IpAddr(m.unwrap_unchecked());
    }
    return *this;
  }

  VESK_API static core::Result<IpAddr, AddrParseError> parse_ascii(::std::span<const u8> b) noexcept;
  static core::Result<IpAddr, AddrParseError> from_str(str s) noexcept { return parse_ascii({s.as_ptr(), s.len()}); }

  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return v6_ ? a6_.fmt_display(f) : v4_.fmt_display(f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return fmt_display(f); }

  friend constexpr bool operator==(const IpAddr& a, const IpAddr& b) noexcept {
    return a.v6_ == b.v6_ && (a.v6_ ? a.a6_ == b.a6_ : a.v4_ == b.v4_);
  }
  friend constexpr ::std::strong_ordering operator<=>(const IpAddr& a, const IpAddr& b) noexcept {
    if (a.v6_ != b.v6_) return a.v6_ ? ::std::strong_ordering::greater : ::std::strong_ordering::less;
    return a.v6_ ? a.a6_ <=> b.a6_ : a.v4_ <=> b.v4_;
  }

 private:
  // Says which union member is alive. The constructors set both together, and every access to the
  // union must check it first.
  bool v6_;
  union {
    Ipv4Addr v4_;
    Ipv6Addr a6_;
  };
};

}  // namespace vesk::std::net::ip_addr

namespace vesk::core::fmt {
template <>
struct Debug<::vesk::std::net::ip_addr::Ipv6MulticastScope> {
  static Result fmt(const ::vesk::std::net::ip_addr::Ipv6MulticastScope& s, Formatter& f) {
    return f.write_str(::vesk::std::net::ip_addr::multicast_scope_name(s));
  }
};
}  // namespace vesk::core::fmt
