// The strict address parser. The input is a byte span with a cursor; every
// sub-parser is atomic (on failure the cursor goes back to where it started)
// and a parse succeeds only when it consumes the whole input.
#include "vesk/std/net/parser.hpp"

#include <emmintrin.h>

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

// An IPv4 address that is exactly the n bytes at s: four fields of one to
// three digits without a leading zero, at most 255, joined by single dots.
//
// Decided without data-dependent branches: random addresses have fields of
// unpredictable lengths, and a byte loop mispredicts about twice per address.
// The (at most 15) bytes go into one vector, read by two in-bounds 8-byte
// loads that overlap. Per byte the vector gives: dot, digit, '0', and for each
// digit the value of the field up to it (with the two digits before it when
// they belong to the same field). The value of a field is the one at its last
// digit; the checks are bit operations on the byte masks.
inline __attribute__((always_inline)) bool whole_ipv4(const u8* s, usize n, u32& out) noexcept {
  if (n < 7 || n > 15) return false;
  u64 lo, hi;
  if (n >= 8) {
    __builtin_memcpy(&lo, s, 8);
    __builtin_memcpy(&hi, s + n - 8, 8);
    hi = (hi >> (8 * (15 - n))) >> 8;  // bytes 8..n-1, zero above
  } else {
    u32 a, b;
    __builtin_memcpy(&a, s, 4);
    __builtin_memcpy(&b, s + 3, 4);
    lo = u64(a) | u64(b >> 8) << 32;
    hi = 0;
  }
  const __m128i v = _mm_unpacklo_epi64(_mm_cvtsi64_si128(i64(lo)), _mm_cvtsi64_si128(i64(hi)));
  const u32 dots = u32(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
  const u32 zeros = u32(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('0'))));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  const u32 digits = u32(_mm_movemask_epi8(is_digit));
  // Digit values (0 elsewhere); the one before each byte, and the one two
  // before when the byte between is a digit too.
  const __m128i val = _mm_and_si128(d, is_digit);
  const __m128i prev1 = _mm_slli_si128(val, 1);
  const __m128i prev2 = _mm_and_si128(_mm_slli_si128(val, 2), _mm_slli_si128(is_digit, 1));
  const __m128i twice = _mm_add_epi8(prev1, prev1);
  const __m128i eight = _mm_add_epi8(_mm_add_epi8(twice, twice), _mm_add_epi8(twice, twice));
  const __m128i low2 = _mm_add_epi8(val, _mm_add_epi8(eight, twice));  // 10 * prev1 + val, at most 99
  // 100 * prev2 + low2 fits a byte only for a hundreds digit of 0, 1, or 2 with low2 <= 55.
  const __m128i h1 = _mm_cmpeq_epi8(prev2, _mm_set1_epi8(1));
  const __m128i h2 = _mm_cmpeq_epi8(prev2, _mm_set1_epi8(2));
  const __m128i field = _mm_add_epi8(
      low2, _mm_or_si128(_mm_and_si128(h1, _mm_set1_epi8(100)), _mm_and_si128(h2, _mm_set1_epi8(char(200)))));
  const __m128i over = _mm_or_si128(_mm_cmpgt_epi8(prev2, _mm_set1_epi8(2)),
                                    _mm_and_si128(h2, _mm_cmpgt_epi8(low2, _mm_set1_epi8(55))));
  const u32 overflow = u32(_mm_movemask_epi8(over));
  // With only digits and dots, a field ending before each dot and at the
  // end, and a digit first, no field is empty; four fields are counted below.
  const u32 last = digits & ~(digits >> 1);  // the last digit of a field
  u32 bad = u32((digits | dots) != (1u << n) - 1)
            | u32(last != ((dots >> 1) | 1u << (n - 1)))
            | (~digits & 1)
            | (digits & digits << 1 & digits << 2 & digits << 3)  // at most three digits
            | (zeros & ~(digits << 1) & digits >> 1)             // no leading zero
            | (overflow & last);                                 // at most 255
  alignas(16) u8 f[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(f), field);
  // Four stop bits above the 16 positions keep every count defined when a
  // malformed text has fewer fields, and show when it has more or fewer.
  u32 m = last | 0xF'0000u;
  const u32 a = f[__builtin_ctz(m) & 15];
  m &= m - 1;
  const u32 b = f[__builtin_ctz(m) & 15];
  m &= m - 1;
  const u32 c = f[__builtin_ctz(m) & 15];
  m &= m - 1;
  const u32 e = f[__builtin_ctz(m) & 15];
  m &= m - 1;
  bad |= m ^ 0xF'0000u;
  out = a << 24 | b << 16 | c << 8 | e;
  return bad == 0;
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
  // Every IPv4 text has a dot among its bytes 1 to 3; an IPv6 one of the
  // same length skips the IPv4 parse, which costs the same on any input.
  u32 bits;
  if (b.size() >= 7) {
    u32 w;
    __builtin_memcpy(&w, b.data(), 4);
    const u32 x = (w ^ 0x2E2E'2E2Eu) | 0xFF;  // a zero byte for each dot, byte 0 ignored
    if (((x - 0x0101'0101u) & ~x & 0x8080'8080u) != 0 && whole_ipv4(b.data(), b.size(), bits))
      return core::Ok(IpAddr(Ipv4Addr::from_bits(bits)));
  }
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
