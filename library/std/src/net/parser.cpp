// The strict address parser. The input is a byte span with a cursor; every
// sub-parser is atomic (on failure the cursor goes back to where it started)
// and a parse succeeds only when it consumes the whole input.
#include "vesk/std/net/parser.hpp"

#include "vesk/std/net/socket_addr.hpp"

namespace vesk::std::net {
namespace {

using ip_addr::IpAddr;
using ip_addr::Ipv4Addr;
using ip_addr::Ipv6Addr;
using parser::AddrKind;
using socket_addr::SocketAddr;
using socket_addr::SocketAddrV4;
using socket_addr::SocketAddrV6;

class Parser {
 public:
  Parser(const u8* p, usize n) noexcept : p_(p), end_(p + n) {}
  bool at_end() const noexcept { return p_ == end_; }

  // A number of the radix with at most max_digits digits (0: no limit),
  // fitting below or at max; with no leading zero allowed, "0" alone is the
  // only number that starts with '0'.
  template <class T>
  bool read_number(u32 radix, u32 max_digits, bool allow_zero_prefix, T max, T& out) noexcept {
    const u8* start = p_;
    u64 v = 0;
    u32 digits = 0;
    while (p_ != end_) {
      u32 d = digit(*p_, radix);
      if (d >= radix) break;
      ++digits;
      if (max_digits != 0 && digits > max_digits) return back(start);
      v = v * radix + d;
      if (v > u64(max)) return back(start);
      ++p_;
    }
    if (digits == 0) return back(start);
    if (!allow_zero_prefix && digits > 1 && *start == '0') return back(start);
    out = T(v);
    return true;
  }

  bool read_char(u8 c) noexcept {
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool read_ipv4(Ipv4Addr& out) noexcept {
    const u8* start = p_;
    u8 o[4];
    for (int i = 0; i < 4; ++i) {
      if (i > 0 && !read_char('.')) return back(start);
      if (!read_number<u8>(10, 3, false, 255, o[i])) return back(start);
    }
    out = Ipv4Addr(o[0], o[1], o[2], o[3]);
    return true;
  }

  // Reads groups into slots [0, size); returns how many were filled and
  // whether the reading ended with an embedded IPv4 address.
  usize read_groups(u16* slots, usize size, bool& ipv4_tail) noexcept {
    ipv4_tail = false;
    for (usize i = 0; i < size; ++i) {
      if (i + 1 < size) {
        const u8* start = p_;
        Ipv4Addr v4;
        if ((i == 0 || read_char(':')) && read_ipv4(v4)) {
          auto o = v4.octets();
          slots[i] = u16(o[0] << 8 | o[1]);
          slots[i + 1] = u16(o[2] << 8 | o[3]);
          ipv4_tail = true;
          return i + 2;
        }
        p_ = start;
      }
      const u8* start = p_;
      u16 g;
      if ((i == 0 || read_char(':')) && read_number<u16>(16, 4, true, 0xFFFF, g)) {
        slots[i] = g;
        continue;
      }
      p_ = start;
      return i;
    }
    return size;
  }

  bool read_ipv6(Ipv6Addr& out) noexcept {
    const u8* start = p_;
    u16 head[8] = {};
    bool v4;
    usize n = read_groups(head, 8, v4);
    if (n == 8) {
      out = Ipv6Addr(head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
      return true;
    }
    if (v4) return back(start);
    if (!(read_char(':') && read_char(':'))) return back(start);
    u16 tail[7] = {};
    usize m = read_groups(tail, 7 - n, v4);
    for (usize i = 0; i < m; ++i) head[8 - m + i] = tail[i];
    out = Ipv6Addr(head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
    return true;
  }

  bool read_ip(IpAddr& out) noexcept {
    Ipv4Addr a;
    if (read_ipv4(a)) return out = a, true;
    Ipv6Addr b;
    if (read_ipv6(b)) return out = b, true;
    return false;
  }

  bool read_port(u16& port) noexcept {
    const u8* start = p_;
    if (read_char(':') && read_number<u16>(10, 0, true, 0xFFFF, port)) return true;
    return back(start);
  }
  bool read_scope_id(u32& scope) noexcept {
    const u8* start = p_;
    if (read_char('%') && read_number<u32>(10, 0, true, 0xFFFF'FFFFu, scope)) return true;
    return back(start);
  }

  bool read_socket_v4(SocketAddrV4& out) noexcept {
    const u8* start = p_;
    Ipv4Addr ip;
    u16 port;
    if (read_ipv4(ip) && read_port(port)) return out = SocketAddrV4(ip, port), true;
    return back(start);
  }
  bool read_socket_v6(SocketAddrV6& out) noexcept {
    const u8* start = p_;
    Ipv6Addr ip;
    u32 scope = 0;
    u16 port;
    if (!read_char('[') || !read_ipv6(ip)) return back(start);
    if (!read_scope_id(scope)) scope = 0;
    if (!read_char(']') || !read_port(port)) return back(start);
    out = SocketAddrV6(ip, port, 0, scope);
    return true;
  }
  bool read_socket(SocketAddr& out) noexcept {
    SocketAddrV4 a{Ipv4Addr(), 0};
    if (read_socket_v4(a)) return out = a, true;
    SocketAddrV6 b{Ipv6Addr(), 0, 0, 0};
    if (read_socket_v6(b)) return out = b, true;
    return false;
  }

 private:
  static u32 digit(u8 c, u32 radix) noexcept {
    u32 d = u32(c) - '0';
    if (d < 10) return d;
    if (radix <= 10) return 99;
    u32 l = (u32(c) | 0x20) - 'a';
    return l < radix - 10 ? l + 10 : 99;
  }
  bool back(const u8* start) noexcept {
    p_ = start;
    return false;
  }
  const u8* p_;
  const u8* end_;
};

// ---- whole-input parsers for Ipv4Addr and Ipv6Addr ------------------------------
// The same grammar as the Parser's sub-parsers, for the case where the
// address must be the whole input: then every place where a sub-parser would
// give back its input ends the parse, so one forward pass decides.

// An IPv4 address that is exactly the n bytes at s, in one forward pass:
// four fields of one to three digits without a leading zero, at most 255,
// joined by single dots.
bool whole_ipv4(const u8* s, usize n, u32& out) noexcept {
  if (n < 7 || n > 15) return false;
  const u8* p = s;
  const u8* e = s + n;
  u32 bits = 0;
  for (int k = 0; k < 4; ++k) {
    if (k != 0) {
      if (p == e || *p != '.') return false;
      ++p;
    }
    if (p == e) return false;
    u32 d = u32(*p) - '0';
    if (d > 9) return false;
    u32 v = d;
    ++p;
    if (p != e && (d = u32(*p) - '0') <= 9) {
      if (v == 0) return false;  // no leading zero
      v = v * 10 + d;
      ++p;
      if (p != e && (d = u32(*p) - '0') <= 9) {
        v = v * 10 + d;
        ++p;
        if (v > 255) return false;
      }
    }
    bits = bits << 8 | v;
  }
  if (p != e) return false;
  out = bits;
  return true;
}

// The value of a hexadecimal digit, 16 for anything else.
constexpr ::std::array<u8, 256> make_hex_table() noexcept {
  ::std::array<u8, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = 16;
  for (int i = 0; i < 10; ++i) t['0' + i] = u8(i);
  for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = u8(10 + i);
  return t;
}
constexpr ::std::array<u8, 256> HEX = make_hex_table();

constexpr int FAIL = -1;

// Groups into slots [0, size) from p, as the Parser reads them, for an
// address that must end the input. Returns the count, or FAIL where the
// whole parse can no longer succeed. An embedded IPv4 address, when it
// parses, runs to the end of the input.
int whole_groups(const u8*& p, const u8* e, u16* slots, int size, bool& ipv4_tail) noexcept {
  ipv4_tail = false;
  for (int i = 0; i < size; ++i) {
    const u8* q = p;
    if (i > 0) {
      if (q == e || *q != ':') return i;
      ++q;
    }
    u32 v = 0;
    usize k = 0;
    const usize room = usize(e - q) < 5 ? usize(e - q) : 5;
    for (; k < room; ++k) {
      const u32 d = HEX[q[k]];
      if (d >= 16) break;
      v = v << 4 | d;
    }
    if (k < usize(e - q) && q[k] == '.') {
      // Only an IPv4 address can go on from here.
      u32 bits;
      if (i + 1 >= size || !whole_ipv4(q, usize(e - q), bits)) return FAIL;
      slots[i] = u16(bits >> 16);
      slots[i + 1] = u16(bits);
      ipv4_tail = true;
      p = e;
      return i + 2;
    }
    if (k == 0 || k > 4) return i;
    slots[i] = u16(v);
    p = q + k;
  }
  return size;
}

bool whole_ipv6(const u8* s, usize n, u16 out[8]) noexcept {
  const u8* p = s;
  const u8* e = s + n;
  bool v4;
  const int head = whole_groups(p, e, out, 8, v4);
  if (head == FAIL) return false;
  if (head == 8) return p == e;
  if (v4) return false;
  if (e - p < 2 || p[0] != ':' || p[1] != ':') return false;
  p += 2;
  u16 tail[7];
  const int m = whole_groups(p, e, tail, 7 - head, v4);
  if (m == FAIL || p != e) return false;
  for (int i = head; i < 8 - m; ++i) out[i] = 0;
  for (int i = 0; i < m; ++i) out[8 - m + i] = tail[i];
  return true;
}

template <class T, class F>
core::Result<T, parser::AddrParseError> parse_all(::std::span<const u8> b, AddrKind kind, T init, F read) noexcept {
  Parser p(b.data(), b.size());
  T v = init;
  if ((p.*read)(v) && p.at_end()) return core::Ok(v);
  return core::Err(parser::AddrParseError(kind));
}

}  // namespace

namespace ip_addr {
core::Result<Ipv4Addr, AddrParseError> Ipv4Addr::parse_ascii(::std::span<const u8> b) noexcept {
  // No IPv4 text is longer than 255.255.255.255 (whole_ipv4 refuses it).
  u32 bits;
  if (whole_ipv4(b.data(), b.size(), bits)) return core::Ok(Ipv4Addr::from_bits(bits));
  return core::Err(AddrParseError(AddrKind::Ipv4));
}
core::Result<Ipv6Addr, AddrParseError> Ipv6Addr::parse_ascii(::std::span<const u8> b) noexcept {
  u16 s[8];
  if (whole_ipv6(b.data(), b.size(), s)) return core::Ok(Ipv6Addr(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]));
  return core::Err(AddrParseError(AddrKind::Ipv6));
}
// An IPv4 address, else an IPv6 address: a text that begins with a whole
// IPv4 address can never be an IPv6 one.
core::Result<IpAddr, AddrParseError> IpAddr::parse_ascii(::std::span<const u8> b) noexcept {
  u32 bits;
  if (whole_ipv4(b.data(), b.size(), bits)) return core::Ok(IpAddr(Ipv4Addr::from_bits(bits)));
  u16 s[8];
  if (whole_ipv6(b.data(), b.size(), s))
    return core::Ok(IpAddr(Ipv6Addr(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7])));
  return core::Err(AddrParseError(AddrKind::Ip));
}
}  // namespace ip_addr

namespace socket_addr {
core::Result<SocketAddrV4, AddrParseError> SocketAddrV4::parse_ascii(::std::span<const u8> b) noexcept {
  return parse_all(b, AddrKind::SocketV4, SocketAddrV4(Ipv4Addr(), 0), &Parser::read_socket_v4);
}
core::Result<SocketAddrV6, AddrParseError> SocketAddrV6::parse_ascii(::std::span<const u8> b) noexcept {
  return parse_all(b, AddrKind::SocketV6, SocketAddrV6(Ipv6Addr(), 0, 0, 0), &Parser::read_socket_v6);
}
core::Result<SocketAddr, AddrParseError> SocketAddr::parse_ascii(::std::span<const u8> b) noexcept {
  return parse_all(b, AddrKind::Socket, SocketAddr(SocketAddrV4(Ipv4Addr(), 0)), &Parser::read_socket);
}
}  // namespace socket_addr

namespace parser {
str addr_kind_name(AddrKind k) noexcept {
  switch (k) {
    case AddrKind::Ip: return "Ip";
    case AddrKind::Ipv4: return "Ipv4";
    case AddrKind::Ipv6: return "Ipv6";
    case AddrKind::Socket: return "Socket";
    case AddrKind::SocketV4: return "SocketV4";
    case AddrKind::SocketV6: return "SocketV6";
  }
  return "Ip";
}
str AddrParseError::description() const noexcept {
  switch (kind_) {
    case AddrKind::Ip: return "invalid IP address syntax";
    case AddrKind::Ipv4: return "invalid IPv4 address syntax";
    case AddrKind::Ipv6: return "invalid IPv6 address syntax";
    case AddrKind::Socket: return "invalid socket address syntax";
    case AddrKind::SocketV4: return "invalid IPv4 socket address syntax";
    case AddrKind::SocketV6: return "invalid IPv6 socket address syntax";
  }
  return "invalid IP address syntax";
}
core::fmt::Result AddrParseError::fmt_display(core::fmt::Formatter& f) const { return f.write_str(description()); }
core::fmt::Result AddrParseError::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("AddrParseError", core::fmt::DynDebug::of(kind_));
}
}  // namespace parser

}  // namespace vesk::std::net
