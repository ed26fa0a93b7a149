// The C socket address conversions (checked against the C library's own
// inet_pton and byte-order calls), the generic conversion's length checks and
// unknown families, and name lookup with to_socket_addrs for every source
// type. Lookups stay on names the hosts file or the resolver answers locally.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>

#include "harness.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/net/mod.hpp"
#include "vesk/std/sys_common/net.hpp"

using namespace vesk;
using core::str;
namespace net = vesk::std::net;
namespace sc = vesk::std::sys_common::net;
using net::IpAddr;
using net::Ipv4Addr;
using net::Ipv6Addr;
using net::SocketAddr;
using net::SocketAddrV4;
using net::SocketAddrV6;

namespace {

::std::pair<str, u16> hp(str h, u16 p) { return {h, p}; }

alloc::String text_of(const vesk::std::io::Error& e) { return VESK_FORMAT("{}", e); }

// The addresses, printed and joined by spaces.
alloc::String shown(net::SocketAddrs it) {
  // Consumes the iterator and returns one string, so a check covers the addresses, their ports and
  // their order at once. An iterator with no addresses gives an empty string, not an error.
  alloc::String out;
  bool first = true;
  for (;;) {
    auto a = it.next();
    if (a.is_none()) break;
    // The space goes before each address but the first, so the result has no trailing space and
    // can be compared with a literal.
    if (!first) out.push_str(" ");
    first = false;
    out.push_str(VESK_FORMAT("{}", a.unwrap_unchecked()).as_str());
  }
  return out;
}

// What the C library's own getaddrinfo makes of "localhost" on this machine,
// in the form resolve() prints, with the given port. The hosts file decides:
// Debian's default lists ::1 as well (musl answers it first), a minimal one
// only 127.0.0.1, and a root without one sends the name to DNS, which may
// not know it; the library must answer as the C library does in each case.
alloc::String localhost_as(u16 port) {
  ::addrinfo hints;
  // Zeroed hints leave ai_family at AF_UNSPEC, so both IPv4 and IPv6 entries can come back. The
  // fields not set below must also be zero for getaddrinfo.
  __builtin_memset(&hints, 0, sizeof hints);
  // Without a socket type, getaddrinfo may list the same address once per type, and the joined
  // text would then hold repeats.
  hints.ai_socktype = SOCK_STREAM;
  ::addrinfo* res = nullptr;
  int code = ::getaddrinfo("localhost", nullptr, &hints, &res);
  if (code != 0) {
    const char* why = ::gai_strerror(code);
    // The kind name is written out by hand because getaddrinfo reports no such kind. The text must
    // have the same shape as the error branch of resolve(), or a machine where the lookup fails
    // would fail the comparison too. res is not freed here, as a failed call hands back no list.
    return VESK_FORMAT("err Uncategorized failed to lookup address information: {}",
                       str::from_utf8_unchecked(why, __builtin_strlen(why)));
  }
  alloc::String out;
  for (::addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN];
    // The address bytes sit at different offsets in the two structures, so the pointer for
    // inet_ntop must be chosen by family.
    const void* ip = ai->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<::sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                                              : static_cast<const void*>(&reinterpret_cast<::sockaddr_in*>(ai->ai_addr)->sin_addr);
    ::inet_ntop(ai->ai_family, ip, text, sizeof text);
    if (!out.is_empty()) out.push_str(" ");
    str t = str::from_utf8_unchecked(text, __builtin_strlen(text));
    // IPv6 text is bracketed to keep its colons apart from the port: ::1 with port 80 gives
    // [::1]:80. The formatted temporaries live until the end of the full expression, so the
    // borrowed as_str() is still valid inside push_str.
    out.push_str(ai->ai_family == AF_INET6 ? VESK_FORMAT("[{}]:{}", t, port).as_str() : VESK_FORMAT("{}:{}", t, port).as_str());
  }
  ::freeaddrinfo(res);
  return out;
}

// Folds success and failure into one string: the addresses from shown(), or "err", the error's
// kind and its message. Tests can then compare either outcome with CHECK_EQ, whatever source type
// A is.
template <class A>
alloc::String resolve(const A& a) {
  auto r = net::to_socket_addrs(a);
  if (r.is_err()) return VESK_FORMAT("err {:?} {}", r.unwrap_err_unchecked().kind(), r.unwrap_err_unchecked());
  return shown(::std::move(r.unwrap_unchecked()));
}

VESK_TEST(c_conversions_match_the_c_library) {
  static const struct {
    const char* ip;
    u16 port;
  } v4[] = {{"0.0.0.0", 0}, {"127.0.0.1", 80}, {"1.2.3.4", 0x1234}, {"255.255.255.255", 65535}};
  for (const auto& c : v4) {
    auto a = SocketAddrV4(Ipv4Addr::from_str(str::from_utf8_unchecked(c.ip, __builtin_strlen(c.ip))).unwrap(), c.port);
    ::sockaddr_in want;
    // The memcmp below covers the whole structure, including the sin_zero padding, so the expected
    // value must start from zeros. It also means to_c has to clear that padding.
    __builtin_memset(&want, 0, sizeof want);
    want.sin_family = AF_INET;
    // Ports 0 and 65535 read the same in either byte order; 80 and 0x1234 are the ones that expose
    // a missing swap.
    want.sin_port = htons(c.port);
    CHECK(inet_pton(AF_INET, c.ip, &want.sin_addr) == 1);
    ::sockaddr_in got = sc::to_c(a);
    CHECK(__builtin_memcmp(&got, &want, sizeof got) == 0);
    CHECK(sc::from_c(want) == a);
    auto repr = sc::to_c_repr(SocketAddr(a));
    // The length belongs to the family in use, 16 for sockaddr_in and 28 for sockaddr_in6, not to
    // the larger of the two.
    CHECK_EQ(usize(repr.len), usize(16));
    CHECK(__builtin_memcmp(&repr.v4, &want, sizeof want) == 0);
  }
  // The third row has a flow value that changes under a byte swap and differs from its scope, so
  // swapped bytes or exchanged fields would show. The last row fills each field with ones to catch
  // truncation.
  static const struct {
    const char* ip;
    u16 port;
    u32 flow, scope;
  } v6[] = {{"::", 0, 0, 0},
            {"::1", 443, 0, 0},
            {"2001:db8::1:2", 0xABCD, 0x12345678, 7},
            {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, 0xFFFFFFFF, 0xFFFFFFFF}};
  for (const auto& c : v6) {
    auto ip = Ipv6Addr::from_str(str::from_utf8_unchecked(c.ip, __builtin_strlen(c.ip))).unwrap();
    SocketAddrV6 a(ip, c.port, c.flow, c.scope);
    ::sockaddr_in6 want;
    __builtin_memset(&want, 0, sizeof want);
    want.sin6_family = AF_INET6;
    want.sin6_port = htons(c.port);
    want.sin6_flowinfo = c.flow;  // held and passed in host order
    want.sin6_scope_id = c.scope;
    CHECK(inet_pton(AF_INET6, c.ip, &want.sin6_addr) == 1);
    ::sockaddr_in6 got = sc::to_c(a);
    CHECK(__builtin_memcmp(&got, &want, sizeof got) == 0);
    ::in6_addr raw = sc::to_c(ip);
    CHECK(__builtin_memcmp(&raw, &want.sin6_addr, 16) == 0);
    // Comparing back with a is followed by separate checks of flow and scope, so a failure names
    // the field that was lost.
    SocketAddrV6 back = sc::from_c(want);
    CHECK(back == a);
    CHECK_EQ(back.flowinfo(), c.flow);
    CHECK_EQ(back.scope_id(), c.scope);
    auto repr = sc::to_c_repr(SocketAddr(a));
    CHECK_EQ(usize(repr.len), usize(28));
    CHECK(__builtin_memcmp(&repr.v6, &want, sizeof want) == 0);
  }
}

VESK_TEST(generic_conversion) {
  ::sockaddr_storage st;
  __builtin_memset(&st, 0, sizeof st);
  auto* s4 = reinterpret_cast<::sockaddr_in*>(&st);
  s4->sin_family = AF_INET;
  s4->sin_port = htons(8080);
  s4->sin_addr.s_addr = htonl(0x7F000001);
  auto* sa = reinterpret_cast<const ::sockaddr*>(&st);
  // 16 is the exact size of sockaddr_in, the smallest length accepted for AF_INET; the table below
  // tries 15.
  auto r = sc::sockaddr_to_addr(sa, 16);
  CHECK_EQ(VESK_FORMAT("{}", ::std::move(r).unwrap()), VESK_FORMAT("127.0.0.1:8080"));

  // sa points at st, so changing the family here changes what the next conversion sees. The full
  // storage length is passed to make the family the only reason for the rejection.
  st.ss_family = AF_UNIX;
  auto bad = sc::sockaddr_to_addr(sa, sizeof st);
  CHECK(bad.is_err());
  CHECK(bad.unwrap_err_unchecked().kind() == vesk::std::io::ErrorKind::InvalidInput);
  CHECK_EQ(text_of(bad.unwrap_err_unchecked()), VESK_FORMAT("invalid argument"));

  // Too short for the family's structure: the assertion panics.
  static const struct {
    int family;
    usize len;
    const char* message;
  } short_cases[] = {
      {AF_INET, 15, "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in>()"},
      {AF_INET6, 27, "assertion failed: len as usize >= mem::size_of::<c::sockaddr_in6>()"},
  };
  for (const auto& c : short_cases) {
    st.ss_family = sa_family_t(c.family);
    // The failed assertion ends the process, so each case runs in a forked child and the parent
    // reads its stderr.
    const auto& o = vesk_test::forked([&] { (void)sc::sockaddr_to_addr(sa, c.len); });
    CHECK(!o.exited_with(0));
    str err = o.stderr_text();
    str want = str::from_utf8_unchecked(c.message, __builtin_strlen(c.message));
    CHECK(err.contains(want));
  }
  // One byte more than the failing case of 27 is enough. The leftover bytes don't matter, since
  // any 16 bytes form an IPv6 address.
  st.ss_family = AF_INET6;
  CHECK(sc::sockaddr_to_addr(sa, 28).is_ok());
}

VESK_TEST(lookup_host) {
  // "host:port" splits at the last ':'.
  static const struct {
    str in;
    str out;
  } cases[] = {
      {"localhost", "err InvalidInput invalid socket address"},
      {"localhost:http", "err InvalidInput invalid port value"},
      {"localhost:65536", "err InvalidInput invalid port value"},
      {"localhost:", "err InvalidInput invalid port value"},
      {"127.0.0.1:0080", "127.0.0.1:80"},
      {"[::1]:8080", "[::1]:8080"},
      {"bad host!:80", "err Uncategorized failed to lookup address information: Name does not resolve"},
  };
  // Malformed input gives InvalidInput before any lookup, while a resolver failure gives
  // Uncategorized. 65536 is one above the largest u16, and the leading zeros of 0080 are dropped,
  // giving port 80.
  for (const auto& c : cases) CHECK_EQ(resolve(c.in), alloc::String::from(c.out));
  // Kept out of the table because the expected text depends on the machine.
  CHECK_EQ(resolve(str("localhost:80")), localhost_as(80));

  auto lh = sc::LookupHost::try_from(str("localhost:443"));
  CHECK(lh.is_ok());
  CHECK_EQ(lh.unwrap_unchecked().port(), u16(443));
  // The lookup itself yields the resolver's port (0); callers apply theirs.
  auto first = lh.unwrap_unchecked().next();
  CHECK(first.is_some());
  CHECK_EQ(first.unwrap_unchecked().port(), u16(0));
  CHECK(first.unwrap_unchecked().ip().is_loopback());

  // A host with a zero byte never reaches the resolver.
  const u8 nul_host[] = {'l', 'o', 0, 'x'};
  // The explicit length of 4 keeps the zero byte inside the host; read as a C string it would end
  // after "lo".
  auto nul = sc::LookupHost::try_from(::std::span<const u8>(nul_host, 4), 80);
  CHECK(nul.is_err());
  CHECK_EQ(text_of(nul.unwrap_err_unchecked()), VESK_FORMAT("file name contained an unexpected NUL byte"));

  // Host names of 384 bytes and more are copied to the heap first.
  alloc::String long_host;
  // 50 pieces of 8 bytes plus the 9 of "localhost" make 409 bytes, past the 384 limit.
  for (int i = 0; i < 50; ++i) long_host.push_str("abcdefg.");
  long_host.push_str("localhost");
  CHECK(long_host.len() >= 384);
  // Only the start is compared, as the rest of the message is the resolver's own. Such a name is
  // also longer than DNS allows, so the lookup is bound to fail.
  CHECK(resolve(hp(long_host.as_str(), 1)).as_str().starts_with("err Uncategorized failed"));
}

VESK_TEST(to_socket_addrs_sources) {
  CHECK_EQ(resolve(SocketAddr(SocketAddrV4(Ipv4Addr(10, 0, 0, 1), 5))), VESK_FORMAT("10.0.0.1:5"));
  CHECK_EQ(resolve(SocketAddrV4(Ipv4Addr(10, 0, 0, 1), 6)), VESK_FORMAT("10.0.0.1:6"));
  // The scope, 2, is printed after the percent sign; the flow value, 1, doesn't appear in the
  // text.
  CHECK_EQ(resolve(SocketAddrV6(Ipv6Addr::LOCALHOST, 7, 1, 2)), VESK_FORMAT("[::1%2]:7"));
  CHECK_EQ(resolve(::std::pair<IpAddr, u16>(IpAddr(Ipv6Addr::LOCALHOST), 8)), VESK_FORMAT("[::1]:8"));
  CHECK_EQ(resolve(::std::pair<Ipv4Addr, u16>(Ipv4Addr::LOCALHOST, 9)), VESK_FORMAT("127.0.0.1:9"));
  CHECK_EQ(resolve(::std::pair<Ipv6Addr, u16>(Ipv6Addr::UNSPECIFIED, 10)), VESK_FORMAT("[::]:10"));
  // (text, port): IPv4 text, then IPv6 text (no brackets, no scope), then a host.
  CHECK_EQ(resolve(hp("1.2.3.4", 11)), VESK_FORMAT("1.2.3.4:11"));
  CHECK_EQ(resolve(hp("fe80::1", 12)), VESK_FORMAT("[fe80::1]:12"));
  CHECK_EQ(resolve(hp("localhost", 13)), localhost_as(13));
  CHECK_EQ(resolve(::std::pair<alloc::String, u16>(alloc::String::from("localhost"), 14)), localhost_as(14));
  // In the pair form brackets are not stripped, so the text is no IPv6 address and goes to the
  // resolver as a host name, which fails.
  CHECK(resolve(hp("[::1]", 15)).as_str().starts_with("err Uncategorized"));
  // A text alone: a socket address, else host:port.
  CHECK_EQ(resolve(str("[::1%3]:16")), VESK_FORMAT("[::1%3]:16"));
  CHECK_EQ(resolve(alloc::String::from("localhost:17")), localhost_as(17));
  // A span: a copy, in order.
  const SocketAddr list[] = {SocketAddr(SocketAddrV4(Ipv4Addr(1, 1, 1, 1), 1)),
                             SocketAddr(SocketAddrV6(Ipv6Addr::LOCALHOST, 2, 0, 0)),
                             SocketAddr(SocketAddrV4(Ipv4Addr(2, 2, 2, 2), 3))};
  CHECK_EQ(resolve(::std::span<const SocketAddr>(list, 3)), VESK_FORMAT("1.1.1.1:1 [::1]:2 2.2.2.2:3"));
  // An empty list is a success here; each_addr is what turns it into an error, as the next test
  // shows.
  CHECK_EQ(resolve(::std::span<const SocketAddr>(list, 0)), VESK_FORMAT(""));
}

VESK_TEST(each_addr_reports_the_last_error_or_no_addresses) {
  using vesk::std::io::Error;
  using vesk::std::io::Result;
  const SocketAddr list[] = {SocketAddr(SocketAddrV4(Ipv4Addr(1, 1, 1, 1), 1)),
                             SocketAddr(SocketAddrV4(Ipv4Addr(2, 2, 2, 2), 2))};
  int calls = 0;
  auto fail = [&](const SocketAddr& a) -> Result<u16> {
    ++calls;
    // Each address fails with a different code, so the code that comes back tells which attempt
    // was reported.
    return core::Err(Error::from_raw_os_error(a.port() == 1 ? ECONNREFUSED : ENETUNREACH));
  };
  auto r = net::socket_addr::each_addr(::std::span<const SocketAddr>(list, 2), fail);
  // Two calls show that a failure moves on to the next address instead of ending the loop.
  CHECK_EQ(calls, 2);
  CHECK(r.unwrap_err_unchecked().raw_os_error() == core::Some(i32(ENETUNREACH)));
  auto ok = net::socket_addr::each_addr(::std::span<const SocketAddr>(list, 2),
                                        [](const SocketAddr& a) -> Result<u16> { return core::Ok(a.port()); });
  // Both addresses would succeed, so port 1 rather than 2 shows that the first success is the one
  // returned.
  CHECK_EQ(::std::move(ok).unwrap(), u16(1));
  auto none = net::socket_addr::each_addr(::std::span<const SocketAddr>(list, 0), fail);
  // With no address tried there is no last error to pass on, so each_addr supplies its own.
  CHECK(none.unwrap_err_unchecked().kind() == vesk::std::io::ErrorKind::InvalidInput);
  CHECK_EQ(text_of(none.unwrap_err_unchecked()), VESK_FORMAT("could not resolve to any addresses"));
}

}  // namespace
