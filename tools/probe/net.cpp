// Network addresses: ip, ipv4, ipv6, sockaddr, sockaddrv4, sockaddrv6 (parse
// then Display), ipfmt (parse then a run-time format) and ipclass (the
// classification queries and conversions).
#include <algorithm>

#include "probe.hpp"
#include "vesk/std/net/mod.hpp"

namespace vesk_probe {
namespace {

namespace net = vesk::std::net;

// Calls f with the parsed value of the named type, or answers err/bad.
template <class F>
void with_parsed(str type, str hex, Reply& reply, F&& f) {
  // Owns the bytes that b views, so it has to outlive the parse and the call to f.
  vesk::alloc::String bytes;
  if (!hex_decode(hex, bytes)) return reply.bad("TEXT is not hex");
  ::std::span<const u8> b{bytes.as_ptr(), bytes.len()};
  // Generic because each parser returns its own result type. The type name is known only at run
  // time, so every branch below is compiled and f must accept all six address types, even those
  // its caller rules out.
  auto go = [&](auto r) {
    if (r.is_err()) return reply.err(r.unwrap_err_unchecked());
    f(r.unwrap_unchecked());
  };
  if (type == str("ip")) return go(net::IpAddr::parse_ascii(b));
  if (type == str("ipv4")) return go(net::Ipv4Addr::parse_ascii(b));
  if (type == str("ipv6")) return go(net::Ipv6Addr::parse_ascii(b));
  if (type == str("sockaddr")) return go(net::SocketAddr::parse_ascii(b));
  if (type == str("sockaddrv4")) return go(net::SocketAddrV4::parse_ascii(b));
  if (type == str("sockaddrv6")) return go(net::SocketAddrV6::parse_ascii(b));
  reply.bad("unknown TYPE");
}

// The type name is a template argument, so each instantiation is a plain function with the
// signature of a command and needs no captured state.
template <const char* Type>
void display_cmd(Fields f, Reply& reply) {
  if (f.size() != 1) return reply.bad("usage: TYPE TEXT");
  with_parsed(str::from_c_unchecked(Type), f[0], reply, [&](const auto& v) {
    vesk::alloc::String out;
    vesk::core::fmt::Formatter fm(out);
    (void)vesk::core::fmt::Display<::std::decay_t<decltype(v)>>::fmt(v, fm);
    // Set only after the value is formatted; a parse failure has already been answered in
    // with_parsed and does not get here.
    reply.ok();
    reply.hex_field(out.as_str());
  });
}
// Named arrays, because a string literal cannot be a template argument.
constexpr char k_ip[] = "ip", k_ipv4[] = "ipv4", k_ipv6[] = "ipv6", k_sa[] = "sockaddr", k_sa4[] = "sockaddrv4",
               k_sa6[] = "sockaddrv6";
VESK_PROBE_COMMAND("ip", display_cmd<k_ip>);
VESK_PROBE_COMMAND("ipv4", display_cmd<k_ipv4>);
VESK_PROBE_COMMAND("ipv6", display_cmd<k_ipv6>);
VESK_PROBE_COMMAND("sockaddr", display_cmd<k_sa>);
VESK_PROBE_COMMAND("sockaddrv4", display_cmd<k_sa4>);
VESK_PROBE_COMMAND("sockaddrv6", display_cmd<k_sa6>);

void ipfmt_cmd(Fields f, Reply& reply) {
  if (f.size() != 3) return reply.bad("usage: ipfmt FMT TYPE TEXT");
  vesk::alloc::String format;
  if (!hex_decode(f[0], format)) return reply.bad("FMT is not hex");
  if (!is_utf8(format.as_ptr(), format.len())) return reply.bad("FMT is not UTF-8");
  // Every address type goes through the same body; with_parsed answers for an unknown type or
  // unparsable text.
  with_parsed(f[1], f[2], reply, [&](const auto& v) {
    vesk::alloc::String out;
    // Kept as a named local because the one-element argument list below points at it.
    const auto arg = vesk::core::fmt::rt::Argument::of(v);
    auto r = vesk::core::fmt::rt::write(vesk::core::fmt::dyn_write(out), format.as_str(), {&arg, 1});
    if (r.is_err()) return reply.err(r.unwrap_err_unchecked());
    reply.ok();
    reply.hex_field(out.as_str());
  });
}
VESK_PROBE_COMMAND("ipfmt", ipfmt_cmd);

template <class T>
void hex_display(Reply& reply, str name, const T& v) {
  vesk::alloc::String out;
  vesk::core::fmt::Formatter fm(out);
  (void)v.fmt_display(fm);
  vesk::alloc::String field;
  field.push_str(name);
  field.push_str("=");
  // field puts the separating space in front; the hex goes on through append, which adds none.
  // hex_field would split name and value into two fields.
  reply.field(field.as_str());
  // The value's text as hex, glued to the name.
  vesk::alloc::String hex;
  static const char digits[] = "0123456789abcdef";
  for (u8 c : out.as_str()) {
    char two[2] = {digits[c >> 4], digits[c & 15]};
    hex.push_str(str::from_utf8_unchecked(two, 2));
  }
  reply.append(hex.as_str());
}

// Collects the names of the queries that hold, then emits them sorted. add does not check the
// capacity: the callers add at most 11 names for IPv4, 10 for IPv6 and 6 for IpAddr, which fits in
// 16. Enlarge items before adding queries beyond that.
struct Names {
  str items[16];
  usize n = 0;
  void add(bool on, str name) {
    if (on) items[n++] = name;
  }
  // Sorting makes the answer independent of the order of the add calls, so queries can be moved
  // around without changing the output.
  void emit(Reply& reply) {
    ::std::sort(items, items + n, [](str a, str b) {
      usize m = a.len() < b.len() ? a.len() : b.len();
      int c = __builtin_memcmp(a.data(), b.data(), m);
      // When one name is a prefix of the other the shorter comes first, as with is_unicast before
      // is_unicast_global.
      return c != 0 ? c < 0 : a.len() < b.len();
    });
    for (usize i = 0; i < n; ++i) reply.field(items[i]);
  }
};

void v4_names(Names& s, const net::Ipv4Addr& a) {
  s.add(a.is_unspecified(), "is_unspecified");
  s.add(a.is_loopback(), "is_loopback");
  s.add(a.is_private(), "is_private");
  s.add(a.is_link_local(), "is_link_local");
  s.add(a.is_shared(), "is_shared");
  s.add(a.is_benchmarking(), "is_benchmarking");
  s.add(a.is_reserved(), "is_reserved");
  s.add(a.is_multicast(), "is_multicast");
  s.add(a.is_broadcast(), "is_broadcast");
  s.add(a.is_documentation(), "is_documentation");
  s.add(a.is_global(), "is_global");
}
void v6_names(Names& s, const net::Ipv6Addr& a) {
  s.add(a.is_unspecified(), "is_unspecified");
  s.add(a.is_loopback(), "is_loopback");
  s.add(a.is_multicast(), "is_multicast");
  s.add(a.is_unique_local(), "is_unique_local");
  s.add(a.is_unicast(), "is_unicast");
  s.add(a.is_unicast_link_local(), "is_unicast_link_local");
  s.add(a.is_unicast_global(), "is_unicast_global");
  s.add(a.is_documentation(), "is_documentation");
  s.add(a.is_benchmarking(), "is_benchmarking");
  s.add(a.is_global(), "is_global");
}
// Fields that follow the sorted names in a fixed order, each left out when its Option is empty.
// Used for the ipv6 type and for an ip value that holds an IPv6 address.
void v6_tail(Reply& reply, const net::Ipv6Addr& a) {
  auto scope = a.multicast_scope();
  if (scope.is_some()) {
    vesk::alloc::String field;
    field.push_str("multicast_scope=");
    field.push_str(net::ip_addr::multicast_scope_name(scope.unwrap_unchecked()));
    reply.field(field.as_str());
  }
  auto v4 = a.to_ipv4();
  if (v4.is_some()) hex_display(reply, "to_ipv4", v4.unwrap_unchecked());
  auto m = a.to_ipv4_mapped();
  if (m.is_some()) hex_display(reply, "to_ipv4_mapped", m.unwrap_unchecked());
}

void ipclass_cmd(Fields f, Reply& reply) {
  if (f.size() != 2) return reply.bad("usage: ipclass TYPE TEXT");
  // with_parsed would also accept the socket address types, for which the lambda below has no
  // branch, so they are refused here.
  if (!(f[0] == str("ip") || f[0] == str("ipv4") || f[0] == str("ipv6"))) return reply.bad("unknown TYPE");
  with_parsed(f[0], f[1], reply, [&](const auto& v) {
    using T = ::std::decay_t<decltype(v)>;
    Names names;
    // Has to precede emit and the tail, since ok clears the line.
    reply.ok();
    if constexpr (::std::is_same_v<T, net::Ipv4Addr>) {
      v4_names(names, v);
      names.emit(reply);
      hex_display(reply, "to_ipv6_mapped", v.to_ipv6_mapped());
    } else if constexpr (::std::is_same_v<T, net::Ipv6Addr>) {
      v6_names(names, v);
      names.emit(reply);
      v6_tail(reply, v);
    } else if constexpr (::std::is_same_v<T, net::IpAddr>) {
      names.add(v.is_unspecified(), "is_unspecified");
      names.add(v.is_loopback(), "is_loopback");
      names.add(v.is_multicast(), "is_multicast");
      names.add(v.is_documentation(), "is_documentation");
      names.add(v.is_benchmarking(), "is_benchmarking");
      names.add(v.is_global(), "is_global");
      names.emit(reply);
      // Decides the family first, because the pointers from as_v4 and as_v6 are dereferenced
      // without a check.
      if (v.is_ipv4())
        hex_display(reply, "to_ipv6_mapped", v.as_v4()->to_ipv6_mapped());
      else
        v6_tail(reply, *v.as_v6());
    }
  });
}
VESK_PROBE_COMMAND("ipclass", ipclass_cmd);

}  // namespace
}  // namespace vesk_probe
