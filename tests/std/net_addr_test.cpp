// IP and socket addresses: the parser's grammar on its hard edges, the
// printers (compression, the IPv4 forms, padding), accessors and setters,
// the order, the error texts and the classification queries.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "harness.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/net/mod.hpp"

using namespace vesk;
using core::str;
namespace net = vesk::std::net;
using net::AddrKind;
using net::IpAddr;
using net::Ipv4Addr;
using net::Ipv6Addr;
using net::SocketAddr;
using net::SocketAddrV4;
using net::SocketAddrV6;

namespace {

// Tags which address type a table row is for, so one table can drive six parsers that return
// different result types.
enum class T { Ip, V4, V6, Sock, SockV4, SockV6 };

// Parse as the type, then print; "!" when the parse fails (with the kind
// checked against the type).
alloc::String round(T t, str text) {
  // Generic over the result type, so one body serves all six parsers. The error kind must name the
  // type that was asked for: a bad text given to SocketAddr has to report Socket, not the kind of
  // an inner address parse.
  auto show = [&](auto r, AddrKind kind) -> alloc::String {
    if (r.is_err()) {
      CHECK(r.unwrap_err_unchecked().kind() == kind);
      return VESK_FORMAT("!");
    }
    return VESK_FORMAT("{}", r.unwrap_unchecked());
  };
  switch (t) {
    case T::Ip: return show(IpAddr::from_str(text), AddrKind::Ip);
    case T::V4: return show(Ipv4Addr::from_str(text), AddrKind::Ipv4);
    case T::V6: return show(Ipv6Addr::from_str(text), AddrKind::Ipv6);
    case T::Sock: return show(SocketAddr::from_str(text), AddrKind::Socket);
    case T::SockV4: return show(SocketAddrV4::from_str(text), AddrKind::SocketV4);
    case T::SockV6: return show(SocketAddrV6::from_str(text), AddrKind::SocketV6);
  }
  // Reached only if t holds none of the six enumerators. No row expects "?", so such a value would
  // fail the comparison in parse_and_print.
  return VESK_FORMAT("?");
}

// One round trip. The output is the canonical spelling, so it differs from the input wherever the
// printer normalises, as with "0000:ABCD::Ef" giving "0:abcd::ef".
struct Case {
  T type;
  str in;
  str out;  // "!" for a parse error
};

VESK_TEST(parse_and_print) {
  // The IPv6 rows pin the compression choice: the longest zero run wins (1:0:0:1:0:0:0:1 gives
  // 1:0:0:1::1), the first wins a tie (1:0:0:2:0:0:3:4 gives 1::2:0:0:3:4), and a lone zero group
  // stays written out. On input "::" must stand for at least one group, so 1:2:3:4:5:6:7::8 fails
  // while 1:2:3:4:5:6:7:: passes. In socket rows a zero scope is accepted but not printed, and
  // ports and scopes may have leading zeros, unlike IPv4 fields.
  static const Case cases[] = {
      {T::V4, "1.2.3.4", "1.2.3.4"},
      {T::V4, "0.0.0.0", "0.0.0.0"},
      {T::V4, "255.255.255.255", "255.255.255.255"},
      {T::V4, "01.2.3.4", "!"},
      {T::V4, "1.2.3", "!"},
      {T::V4, "256.1.1.1", "!"},
      {T::V4, "1.2.3.4.5", "!"},
      {T::V4, "1.2.3.4 ", "!"},
      {T::V4, "1.2.3.0004", "!"},
      {T::V4, "", "!"},
      {T::V4, "0000000001.2.3.4", "!"},
      {T::V6, "::", "::"},
      {T::V6, "::1", "::1"},
      {T::V6, "::2", "::0.0.0.2"},
      {T::V6, "1:0:0:1:0:0:0:1", "1:0:0:1::1"},
      {T::V6, "1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {T::V6, "1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {T::V6, "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {T::V6, "::192.0.2.1", "::192.0.2.1"},
      {T::V6, "::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {T::V6, "0:0:0:0:0:ffff:102:304", "::ffff:1.2.3.4"},
      {T::V6, "::1:0:0:1", "::1:0:0:1"},
      {T::V6, "1.2.3.4::", "!"},
      {T::V6, "1:2:3:4:5:6:7::8", "!"},
      {T::V6, "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {T::V6, "::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      {T::V6, "1:2:3:4:5:6:7:8:9", "!"},
      {T::V6, "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {T::V6, "1:2:3:4:5:6:7:1.2.3.4", "!"},
      {T::V6, "1::2:3:4:5:6:1.2.3.4", "!"},
      {T::V6, "::1.2.3.04", "!"},
      {T::V6, "00000::", "!"},
      {T::V6, "0000:ABCD::Ef", "0:abcd::ef"},
      {T::V6, ":1::", "!"},
      {T::V6, "1:::2", "!"},
      {T::V6, "1::2::3", "!"},
      {T::V6, "fe80::1%3", "!"},
      {T::Ip, "10.0.0.1", "10.0.0.1"},
      {T::Ip, "fe80::1", "fe80::1"},
      {T::Ip, "x", "!"},
      {T::SockV4, "1.2.3.4:0080", "1.2.3.4:80"},
      {T::SockV4, "1.2.3.4:65536", "!"},
      {T::SockV4, "1.2.3.4:", "!"},
      {T::SockV4, "1.2.3.4", "!"},
      {T::SockV6, "[::1%7]:8080", "[::1%7]:8080"},
      {T::SockV6, "[::1%0]:1", "[::1]:1"},
      {T::SockV6, "[::1]:65536", "!"},
      {T::SockV6, "[::1%4294967296]:1", "!"},
      {T::SockV6, "[::1%00004294967295]:00001", "[::1%4294967295]:1"},
      {T::SockV6, "[::1]", "!"},
      {T::SockV6, "::1:80", "!"},
      {T::Sock, "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295]:65535",
       "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295]:65535"},
      {T::Sock, "255.255.255.255:65535", "255.255.255.255:65535"},
      {T::Sock, "1.2.3.4", "!"},
  };
  for (const Case& c : cases) CHECK_EQ(round(c.type, c.in).as_str(), c.out);
}

// Width, fill and precision apply to the finished text as a whole, not to its single fields.
VESK_TEST(padding_and_precision) {
  const Ipv4Addr lo = Ipv4Addr::LOCALHOST;
  CHECK_EQ(VESK_FORMAT("{:>20}", lo).as_str(), str("           127.0.0.1"));
  CHECK_EQ(VESK_FORMAT("{:.3}", lo).as_str(), str("127"));
  // The address has 9 characters, so a width of 13 leaves 4 fill characters, two on each side.
  CHECK_EQ(VESK_FORMAT("{:*^13}|{:?}", lo, lo).as_str(), str("**127.0.0.1**|127.0.0.1"));
  const Ipv6Addr six(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1);
  CHECK_EQ(VESK_FORMAT("{:<14}|", six).as_str(), str("2001:db8::1   |"));
  // The arguments are address, port, flowinfo and scope id. Only the scope shows up in the printed
  // form, after the percent sign.
  const SocketAddrV6 s6(Ipv6Addr::LOCALHOST, 80, 0, 3);
  CHECK_EQ(VESK_FORMAT("{:>12}", s6).as_str(), str("  [::1%3]:80"));
  CHECK_EQ(VESK_FORMAT("{:>12}", SocketAddr(s6)).as_str(), str("  [::1%3]:80"));
  // A width smaller than the text, here 5 against 11 characters, changes nothing and must not cut
  // it.
  CHECK_EQ(VESK_FORMAT("{:5}", SocketAddrV4(lo, 1)).as_str(), str("127.0.0.1:1"));
  CHECK_EQ(VESK_FORMAT("{:>8}", IpAddr(Ipv6Addr::UNSPECIFIED)).as_str(), str("      ::"));
}

VESK_TEST(accessors_and_setters) {
  SocketAddr a(IpAddr(Ipv4Addr(10, 0, 0, 1)), 8080);
  CHECK(a.is_ipv4() && !a.is_ipv6());
  a.set_port(9);
  CHECK_EQ(a.port(), u16(9));
  a.set_ip(IpAddr(Ipv4Addr(10, 0, 0, 2)));
  CHECK_EQ(VESK_FORMAT("{}", a).as_str(), str("10.0.0.2:9"));
  // Changing the family replaces the stored variant. The port must be carried over, while flowinfo
  // and scope id, which an IPv4 address has no value for, start at zero.
  a.set_ip(IpAddr(Ipv6Addr::LOCALHOST));
  CHECK(a.is_ipv6());
  CHECK_EQ(a.port(), u16(9));
  CHECK_EQ(a.as_v6()->flowinfo(), u32(0));
  CHECK_EQ(a.as_v6()->scope_id(), u32(0));
  SocketAddrV6 b(Ipv6Addr::LOCALHOST, 1, 2, 3);
  b.set_flowinfo(7);
  b.set_scope_id(8);
  b.set_port(4);
  CHECK_EQ(b.flowinfo(), u32(7));
  CHECK_EQ(b.scope_id(), u32(8));
  // Built from b, so c starts with port 4, flowinfo 7 and scope 8. The two set_ip calls below then
  // show the difference between staying in the family and leaving it.
  SocketAddr c(b);
  c.set_ip(IpAddr(Ipv6Addr(1, 2, 3, 4, 5, 6, 7, 8)));
  CHECK_EQ(c.as_v6()->scope_id(), u32(8));  // same family: the address only
  c.set_ip(IpAddr(Ipv4Addr::BROADCAST));
  CHECK_EQ(VESK_FORMAT("{}", c).as_str(), str("255.255.255.255:4"));
  // The first octet is the most significant byte: 0x7F is the leading 127. The IPv6 line below
  // checks the same order, with the value 1 landing in the last of the eight segments.
  CHECK(Ipv4Addr::from_bits(0x7F000001) == Ipv4Addr::LOCALHOST);
  CHECK_EQ(Ipv6Addr::from_bits(1).segments()[7], u16(1));
  CHECK(SocketAddr(IpAddr(Ipv6Addr::LOCALHOST), 5) == SocketAddr(SocketAddrV6(Ipv6Addr::LOCALHOST, 5, 0, 0)));
}

// The order looks at the address first and then the port. Equality also compares flowinfo and
// scope id, so two values can be equivalent under <=> and still be unequal; code that sorts or
// deduplicates by order must allow for that.
VESK_TEST(order_ignores_flowinfo_and_scope) {
  SocketAddrV6 a(Ipv6Addr::LOCALHOST, 80, 0, 1), b(Ipv6Addr::LOCALHOST, 80, 9, 2);
  CHECK((a <=> b) == 0);
  CHECK(!(a == b));
  CHECK(SocketAddrV6(Ipv6Addr::LOCALHOST, 79, 5, 5) < a);
  // The address outranks the port: :: sorts before ::1 although 81 is greater than 80.
  CHECK(SocketAddrV6(Ipv6Addr::UNSPECIFIED, 81, 0, 0) < a);
  CHECK(SocketAddrV4(Ipv4Addr(1, 2, 3, 4), 9) < SocketAddrV4(Ipv4Addr(1, 2, 3, 5), 1));
  CHECK(SocketAddrV4(Ipv4Addr(1, 2, 3, 4), 1) < SocketAddrV4(Ipv4Addr(1, 2, 3, 4), 2));
  // Across families IPv4 sorts before IPv6 whatever the values, so even the highest IPv4 address
  // is below the lowest IPv6 one.
  CHECK(SocketAddr(SocketAddrV4(Ipv4Addr::BROADCAST, 9)) < SocketAddr(a));
  CHECK(IpAddr(Ipv4Addr::BROADCAST) < IpAddr(Ipv6Addr::UNSPECIFIED));
  // Segments compare from the most significant one, so a 1 in the first outweighs 0xffff in the
  // second.
  CHECK(Ipv6Addr(1, 0, 0, 0, 0, 0, 0, 0) > Ipv6Addr(0, 0xffff, 0, 0, 0, 0, 0, 0));
}

VESK_TEST(error_texts) {
  struct K {
    AddrKind k;
    str text, debug;
  };
  static const K ks[] = {
      {AddrKind::Ip, "invalid IP address syntax", "AddrParseError(Ip)"},
      {AddrKind::Ipv4, "invalid IPv4 address syntax", "AddrParseError(Ipv4)"},
      {AddrKind::Ipv6, "invalid IPv6 address syntax", "AddrParseError(Ipv6)"},
      {AddrKind::Socket, "invalid socket address syntax", "AddrParseError(Socket)"},
      {AddrKind::SocketV4, "invalid IPv4 socket address syntax", "AddrParseError(SocketV4)"},
      {AddrKind::SocketV6, "invalid IPv6 socket address syntax", "AddrParseError(SocketV6)"},
  };
  for (const K& k : ks) {
    // Built straight from the kind, so the texts are checked without depending on a parser to
    // fail.
    net::AddrParseError e(k.k);
    CHECK_EQ(e.description(), k.text);
    CHECK_EQ(VESK_FORMAT("{:>60}", e).as_str(), k.text);  // never padded
    CHECK_EQ(VESK_FORMAT("{:?}", e).as_str(), k.debug);
  }
}

// Every query of a few addresses at the edges of their blocks.
VESK_TEST(ipv4_classes) {
  struct C {
    Ipv4Addr a;
    u16 bits;  // unspecified loopback private link_local shared benchmarking reserved multicast broadcast doc global
  };
  // One bit per query, in the order named at the bits field, so a row can expect several classes
  // at once: M | G is 128 + 1024 = 0x480.
  enum : u16 { U = 1, L = 2, P = 4, LL = 8, SH = 16, BM = 32, R = 64, M = 128, BC = 256, D = 512, G = 1024 };
  static const C cs[] = {
      {{0, 0, 0, 0}, U},
      {{0, 1, 2, 3}, 0},
      {{127, 255, 0, 1}, L},
      {{10, 9, 8, 7}, P},
      {{172, 16, 0, 1}, P},
      {{172, 32, 0, 1}, G},
      {{172, 15, 0, 1}, G},
      {{192, 168, 1, 1}, P},
      {{169, 254, 3, 4}, LL},
      {{100, 64, 0, 1}, SH},
      {{100, 128, 0, 1}, G},
      {{198, 18, 0, 1}, BM},
      {{198, 19, 255, 255}, BM},
      {{198, 20, 0, 0}, G},
      {{240, 0, 0, 1}, R},
      {{224, 0, 0, 1}, M | G},
      {{239, 255, 255, 255}, M | G},
      {{255, 255, 255, 255}, BC},
      {{192, 0, 2, 5}, D},
      {{198, 51, 100, 1}, D},
      {{203, 0, 113, 9}, D},
      {{192, 0, 0, 8}, 0},
      {{192, 0, 0, 9}, G},
      {{8, 8, 8, 8}, G},
  };
  for (const C& c : cs) {
    const Ipv4Addr& a = c.a;
    // The whole mask is compared, so a query that wrongly answers yes fails the row just as a
    // missing one does.
    u16 got = (a.is_unspecified() ? U : 0) | (a.is_loopback() ? L : 0) | (a.is_private() ? P : 0) |
              (a.is_link_local() ? LL : 0) | (a.is_shared() ? SH : 0) | (a.is_benchmarking() ? BM : 0) |
              (a.is_reserved() ? R : 0) | (a.is_multicast() ? M : 0) | (a.is_broadcast() ? BC : 0) |
              (a.is_documentation() ? D : 0) | (a.is_global() ? G : 0);
    if (got != c.bits) VESK_PANIC("{}: {:#x} != {:#x}", a, got, c.bits);
  }
  CHECK_EQ(VESK_FORMAT("{}", Ipv4Addr(1, 2, 3, 4).to_ipv6_mapped()).as_str(), str("::ffff:1.2.3.4"));
  CHECK_EQ(VESK_FORMAT("{}", Ipv4Addr(1, 2, 3, 4).to_ipv6_compatible()).as_str(), str("::1.2.3.4"));
}

VESK_TEST(ipv6_classes) {
  struct C {
    str text;
    u16 bits;   // unspecified loopback multicast unique_local unicast link_local unicast_global doc bench global
    // Holds the enumerator's integer value, not the scope digit in the address: ff08::1 expects 5
    // and ff0e::1 expects 6.
    int scope;  // -1: none
  };
  enum : u16 { U = 1, L = 2, M = 4, UL = 8, UC = 16, LL = 32, UG = 64, D = 128, BM = 256, G = 512 };
  static const C cs[] = {
      {"::", U | UC, -1},
      {"::1", L | UC, -1},
      {"ff02::1", M, 1},
      {"ff0e::1", M | G, 6},
      {"ff08::1", M, 5},
      {"ff00::1", M, -1},
      {"fc00::1", UL | UC, -1},
      {"fdff::1", UL | UC, -1},
      {"fe80::1", LL | UC, -1},
      {"febf::1", LL | UC, -1},
      {"fec0::1", UC | UG | G, -1},
      {"2001:db8::1", D | UC, -1},
      {"3fff:fff::1", D | UC, -1},
      {"3fff:1000::1", UC | UG | G, -1},
      {"2001:2::1", BM | UC, -1},
      {"2001:2:1::1", UC | UG, -1},
      {"2001::1", UC | UG, -1},
      {"2001:1::2", UC | UG | G, -1},
      {"2001:20::1", UC | UG | G, -1},
      {"2001:200::1", UC | UG | G, -1},
      {"::ffff:8.8.8.8", UC | UG, -1},
      {"64:ff9b::1.2.3.4", UC | UG | G, -1},
      {"64:ff9b:1::1", UC | UG, -1},
      {"100::1", UC | UG, -1},
      {"5f00::1", UC | UG, -1},
      {"2606:4700::1111", UC | UG | G, -1},
  };
  for (const C& c : cs) {
    Ipv6Addr a = Ipv6Addr::from_str(c.text).unwrap();
    u16 got = (a.is_unspecified() ? U : 0) | (a.is_loopback() ? L : 0) | (a.is_multicast() ? M : 0) |
              (a.is_unique_local() ? UL : 0) | (a.is_unicast() ? UC : 0) | (a.is_unicast_link_local() ? LL : 0) |
              (a.is_unicast_global() ? UG : 0) | (a.is_documentation() ? D : 0) | (a.is_benchmarking() ? BM : 0) |
              (a.is_global() ? G : 0);
    if (got != c.bits) VESK_PANIC("{}: {:#x} != {:#x}", a, got, c.bits);
    auto s = a.multicast_scope();
    // Being multicast does not guarantee a scope: ff00::1 has the M bit but must give none, which
    // is mapped to -1 here.
    CHECK_EQ(s.is_some() ? int(s.unwrap_unchecked()) : -1, c.scope);
  }
  CHECK_EQ(VESK_FORMAT("{:?}", net::Ipv6MulticastScope::OrganizationLocal).as_str(), str("OrganizationLocal"));
  auto v = [](str t) { return Ipv6Addr::from_str(t).unwrap(); };
  // to_ipv4_mapped takes only the ::ffff: prefix, while to_ipv4 also takes the form with all
  // leading groups zero. That makes even ::1 convert, to 0.0.0.1.
  CHECK(v("::ffff:1.2.3.4").to_ipv4_mapped() == core::Some(Ipv4Addr(1, 2, 3, 4)));
  CHECK(v("::1.2.3.4").to_ipv4_mapped().is_none());
  CHECK(v("::1.2.3.4").to_ipv4() == core::Some(Ipv4Addr(1, 2, 3, 4)));
  CHECK(v("::1").to_ipv4() == core::Some(Ipv4Addr(0, 0, 0, 1)));
  CHECK(v("1::1.2.3.4").to_ipv4().is_none());
  CHECK(v("::fffe:1.2.3.4").to_ipv4().is_none());
  CHECK(IpAddr(v("::ffff:1.2.3.4")).to_canonical() == IpAddr(Ipv4Addr(1, 2, 3, 4)));
  CHECK(IpAddr(v("::1.2.3.4")).to_canonical().is_ipv6());
  CHECK(IpAddr(Ipv4Addr(8, 8, 4, 4)).is_global() && !IpAddr(v("2001:db8::")).is_global());
}

// Dotted texts against the C library's inet_pton, which takes the same
// strict grammar: four fields drawn from tokens on the grammar's edges
// (empty, leading zeros, 3 and 4 digits, 255/256, letters), joined by
// separators, and single-byte edits of valid addresses. Each text lies in
// a buffer followed by digits, so a parse that reads past its span shows;
// it is also checked as the IPv4 tail of an IPv6 address.
VESK_TEST(ipv4_against_inet_pton) {
  static const char* const fields[] = {"",   "0",   "00",  "1",   "01",  "7",    "9",   "10",  "012", "99",
                                       "100", "199", "200", "249", "250", "255",  "256", "260", "300", "999",
                                       "1000", "0255", "a",  "1a",  "-1",  "+1",   " 1",  "1 ",  "25", "2550"};
  // The dot fills five of the ten slots, so about half of the picks are valid separators. The
  // empty entry glues two tokens together: "1" and "00" become "100".
  static const char* const seps[] = {".", ".", ".", ".", ".", "..", ":", "", "/", "-"};
  constexpr usize NF = sizeof fields / sizeof *fields, NS = sizeof seps / sizeof *seps;
  // A xorshift generator with a fixed seed, so each run tests the same texts and a failure can be
  // repeated. The state must not be zero, since shifts and xors would keep it there.
  u64 state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // The longest generated text is five fields of 4 characters with four separators of 2, which is
  // 28 bytes. Longer tokens or more fields must still leave room for the terminator here, the 16
  // trailing digits in buf and the 7-byte prefix in v6.
  char text[64];
  u8 buf[80];
  usize accepted = 0;
  auto check = [&](usize n) {
    // inet_pton stops at a zero byte while parse_ascii is given a length, so the two would judge
    // different texts.
    if (memchr(text, 0, n) != nullptr) return;
    text[n] = 0;
    u8 want[4];
    const bool ok = inet_pton(AF_INET, text, want) == 1;
    memcpy(buf, text, n);
    memset(buf + n, '7', 16);
    auto got = Ipv4Addr::parse_ascii({buf, n});
    if (got.is_ok() != ok) VESK_PANIC("{:?}: inet_pton says {}", str::from_utf8_unchecked(text, n), ok);
    auto ip = IpAddr::parse_ascii({buf, n});
    // IpAddr must accept what either family accepts. The tokens can form IPv6 too: three empty
    // fields joined by colons give "::".
    CHECK_EQ(ip.is_ok(), ok || Ipv6Addr::parse_ascii({buf, n}).is_ok());
    if (ok) {
      ++accepted;
      CHECK(got.unwrap_unchecked().octets() == (::std::array<u8, 4>{want[0], want[1], want[2], want[3]}));
      CHECK(ip.unwrap_unchecked() == IpAddr(got.unwrap_unchecked()));
    }
    char v6[80] = "::ffff:";
    // Copies n + 1 bytes to bring the terminator along, which inet_pton needs.
    memcpy(v6 + 7, text, n + 1);
    u8 want6[16];
    // Asked afresh rather than taken from ok, because a tail that is no IPv4 address can still be
    // valid hex groups, as in ::ffff:1:7:9.
    const bool ok6 = inet_pton(AF_INET6, v6, want6) == 1;
    auto got6 = Ipv6Addr::parse_ascii({reinterpret_cast<const u8*>(v6), n + 7});
    if (got6.is_ok() != ok6) VESK_PANIC("{:?}: inet_pton says {}", str::from_utf8_unchecked(v6, n + 7), ok6);
    if (ok6) CHECK(memcmp(got6.unwrap_unchecked().octets().data(), want6, 16) == 0);
  };
  for (int i = 0; i < 200000; ++i) {
    usize n = 0;
    const u64 r = next();
    const int count = 3 + int(r % 8 == 0) + int(r % 8 == 1) * 2;  // mostly four fields
    for (int k = 0; k < count; ++k) {
      const char* f = fields[next() % NF];
      if (k > 0) {
        const char* sp = seps[next() % NS];
        memcpy(text + n, sp, strlen(sp));
        n += strlen(sp);
      }
      memcpy(text + n, f, strlen(f));
      n += strlen(f);
    }
    check(n);
  }
  static const char edits[] = "0123456789./:a\xff ";
  for (int i = 0; i < 100000; ++i) {
    const u64 r = next();
    usize n = usize(snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(r & 255), unsigned(r >> 8 & 255),
                             unsigned(r >> 16 & 255), unsigned(r >> 24 & 255)));
    // The text has at least 7 characters, so the modulus is never zero. The position is always on
    // an existing character, so an insertion goes before one and never at the end.
    const usize at = usize(r >> 32) % n;
    // The size less one leaves out the literal's own terminator, so no edit writes a zero byte.
    const char c = edits[(r >> 40) % (sizeof edits - 1)];
    switch ((r >> 48) % 3) {
      case 0: text[at] = c; break;                                               // replace
      case 1: memmove(text + at, text + at + 1, n - at), --n; break;             // delete
      case 2: memmove(text + at + 1, text + at, n - at + 1), text[at] = c, ++n; break;  // insert
    }
    check(n);
  }
  // Counts IPv4 successes from both loops. Without this limit, a change to the generator that left
  // almost only rejected texts would still pass.
  CHECK(accepted > 20000);  // both valid and invalid texts were met
}

}  // namespace
