// The address parser on arbitrary bytes, against the C library: an IPv4 or
// IPv6 address parses exactly when inet_pton accepts it, to the same bytes,
// and prints as inet_ntop does (with the library's dotted form for the
// IPv4-compatible range). Every type's printed text parses back to the same
// value, a failure carries the kind of the requested type, and the
// whole-input parsers agree with the sub-parsers of the socket addresses.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/fmt/mod.hpp"
#include "vesk/std/net/mod.hpp"

using namespace vesk;
namespace net = vesk::std::net;

namespace {

struct Sink {
  char buf[128];
  usize len = 0;
  core::fmt::Result write_str(core::str s) {
    if (s.len() > sizeof buf - len) abort();
    memcpy(buf + len, s.data(), s.len());
    len += s.len();
    return core::Ok();
  }
};

template <class T>
Sink print(const T& v) {
  Sink s;
  core::fmt::Formatter f(s);
  if (v.fmt_display(f).is_err()) abort();
  return s;
}

template <class T>
void round_trip(::std::span<const u8> in, net::AddrKind kind) {
  auto r = T::parse_ascii(in);
  if (r.is_err()) {
    if (r.unwrap_err_unchecked().kind() != kind) abort();
    return;
  }
  Sink s = print(r.unwrap_unchecked());
  auto back = T::parse_ascii({reinterpret_cast<const u8*>(s.buf), s.len});
  if (back.is_err() || !(back.unwrap_unchecked() == r.unwrap_unchecked())) abort();
}

// The whole-input parsers of Ipv4Addr and Ipv6Addr against the sub-parsers
// that socket addresses use: x parses exactly when "x:1" (respectively
// "[x]:1") does, to the same address. IpAddr is the first of the two.
void whole_vs_sub_parsers(::std::span<const u8> in) {
  u8 buf[300];
  if (in.size() > sizeof buf - 8) return;
  const bool colon = memchr(in.data(), ':', in.size()) != nullptr;
  const bool bracket = memchr(in.data(), ']', in.size()) != nullptr || memchr(in.data(), '%', in.size()) != nullptr;
  auto v4 = net::Ipv4Addr::parse_ascii(in);
  auto v6 = net::Ipv6Addr::parse_ascii(in);
  if (!colon) {
    memcpy(buf, in.data(), in.size());
    memcpy(buf + in.size(), ":1", 2);
    auto s4 = net::SocketAddrV4::parse_ascii({buf, in.size() + 2});
    if (s4.is_ok() != v4.is_ok()) abort();
    if (v4.is_ok() && !(s4.unwrap_unchecked().ip() == v4.unwrap_unchecked())) abort();
  }
  if (!bracket) {
    buf[0] = '[';
    memcpy(buf + 1, in.data(), in.size());
    memcpy(buf + 1 + in.size(), "]:1", 3);
    auto s6 = net::SocketAddrV6::parse_ascii({buf, in.size() + 4});
    if (s6.is_ok() != v6.is_ok()) abort();
    if (v6.is_ok() && !(s6.unwrap_unchecked().ip() == v6.unwrap_unchecked())) abort();
  }
  auto ip = net::IpAddr::parse_ascii(in);
  if (ip.is_ok() != (v4.is_ok() || v6.is_ok())) abort();
  if (v4.is_ok() && !(ip.unwrap_unchecked() == net::IpAddr(v4.unwrap_unchecked()))) abort();
  if (v6.is_ok() && !(ip.unwrap_unchecked() == net::IpAddr(v6.unwrap_unchecked()))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ::std::span<const u8> in(data, size);
  char text[256];
  const bool has_nul = memchr(data, 0, size) != nullptr;
  if (size < sizeof text && !has_nul) {
    memcpy(text, data, size);
    text[size] = 0;
    unsigned char c4[4], c6[16];
    const bool ok4 = inet_pton(AF_INET, text, c4) == 1;
    const bool ok6 = inet_pton(AF_INET6, text, c6) == 1;
    auto v4 = net::Ipv4Addr::parse_ascii(in);
    auto v6 = net::Ipv6Addr::parse_ascii(in);
    if (v4.is_ok() != ok4 || v6.is_ok() != ok6) abort();
    if (ok4) {
      auto o = v4.unwrap_unchecked().octets();
      if (memcmp(o.data(), c4, 4) != 0) abort();
      char want[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, c4, want, sizeof want);
      Sink s = print(v4.unwrap_unchecked());
      if (s.len != strlen(want) || memcmp(s.buf, want, s.len) != 0) abort();
    }
    if (ok6) {
      auto o = v6.unwrap_unchecked().octets();
      if (memcmp(o.data(), c6, 16) != 0) abort();
      char want[64];
      static const unsigned char zero12[12] = {};
      const bool compat = memcmp(c6, zero12, 12) == 0 && (c6[12] | c6[13]) == 0 && (c6[14] != 0 || c6[15] > 1);
      if (compat) {
        strcpy(want, "::");
        inet_ntop(AF_INET, c6 + 12, want + 2, sizeof want - 2);
      } else {
        inet_ntop(AF_INET6, c6, want, sizeof want);
      }
      Sink s = print(v6.unwrap_unchecked());
      if (s.len != strlen(want) || memcmp(s.buf, want, s.len) != 0) abort();
    }
  }
  whole_vs_sub_parsers(in);
  round_trip<net::IpAddr>(in, net::AddrKind::Ip);
  round_trip<net::Ipv4Addr>(in, net::AddrKind::Ipv4);
  round_trip<net::Ipv6Addr>(in, net::AddrKind::Ipv6);
  round_trip<net::SocketAddr>(in, net::AddrKind::Socket);
  round_trip<net::SocketAddrV4>(in, net::AddrKind::SocketV4);
  round_trip<net::SocketAddrV6>(in, net::AddrKind::SocketV6);
  return 0;
}
