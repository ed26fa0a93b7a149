// Text forms of the addresses. Each printer assembles its text in a stack
// buffer of the type's longest text; without width and precision the text
// goes to the formatter in one write, otherwise through its padding (which
// applies width, alignment, fill, and precision as a cut).
#include "vesk/std/net/ip_addr.hpp"

#include "net/display_buffer.hpp"
#include "vesk/std/net/socket_addr.hpp"

namespace vesk::std::net {
namespace {

using display_buffer::DisplayBuffer;

template <usize N>
void put_ipv4(DisplayBuffer<N>& b, const ip_addr::Ipv4Addr& a) noexcept {
  auto o = a.octets();
  b.push_dec_u8(o[0]);
  b.push('.');
  b.push_dec_u8(o[1]);
  b.push('.');
  b.push_dec_u8(o[2]);
  b.push('.');
  b.push_dec_u8(o[3]);
}

template <usize N>
void put_ipv6(DisplayBuffer<N>& b, const ip_addr::Ipv6Addr& a) noexcept {
  const auto s = a.segments();
  if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0) {
    if (s[5] == 0 && s[6] == 0 && s[7] <= 1) {
      // "::" and "::1".
      b.push_str(s[7] == 0 ? "::" : "::1", s[7] == 0 ? 2 : 3);
      return;
    }
    if (s[5] == 0 || s[5] == 0xFFFF) {
      // IPv4-compatible and IPv4-mapped forms, the last 32 bits dotted.
      if (s[5] == 0)
        b.push_str("::", 2);
      else
        b.push_str("::ffff:", 7);
      auto o = a.octets();
      put_ipv4(b, ip_addr::Ipv4Addr(o[12], o[13], o[14], o[15]));
      return;
    }
  }
  // The first longest run of zero segments, compressed when at least two long.
  int best = -1, best_len = 0, cur = -1, cur_len = 0;
  for (int i = 0; i < 8; ++i) {
    if (s[i] == 0) {
      if (cur < 0) cur = i, cur_len = 0;
      if (++cur_len > best_len) best = cur, best_len = cur_len;
    } else {
      cur = -1;
    }
  }
  if (best_len < 2) best = -1;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      b.push_str("::", 2);
      i += best_len - 1;
      continue;
    }
    if (i > 0 && i != best + best_len) b.push(':');
    b.push_hex_u16(s[i]);
  }
}

template <usize N>
core::fmt::Result emit(core::fmt::Formatter& f, const DisplayBuffer<N>& b) {
  if (f.width().is_none() && f.precision().is_none()) return f.write_str(b.as_str());
  return f.pad(b.as_str());
}

}  // namespace

namespace ip_addr {
str multicast_scope_name(Ipv6MulticastScope s) noexcept {
  switch (s) {
    case Ipv6MulticastScope::InterfaceLocal: return "InterfaceLocal";
    case Ipv6MulticastScope::LinkLocal: return "LinkLocal";
    case Ipv6MulticastScope::RealmLocal: return "RealmLocal";
    case Ipv6MulticastScope::AdminLocal: return "AdminLocal";
    case Ipv6MulticastScope::SiteLocal: return "SiteLocal";
    case Ipv6MulticastScope::OrganizationLocal: return "OrganizationLocal";
    case Ipv6MulticastScope::Global: return "Global";
  }
  return "Global";
}

core::fmt::Result Ipv4Addr::fmt_display(core::fmt::Formatter& f) const {
  DisplayBuffer<15> b;
  put_ipv4(b, *this);
  return emit(f, b);
}
core::fmt::Result Ipv6Addr::fmt_display(core::fmt::Formatter& f) const {
  DisplayBuffer<39> b;
  put_ipv6(b, *this);
  return emit(f, b);
}
}  // namespace ip_addr

namespace socket_addr {
core::fmt::Result SocketAddrV4::fmt_display(core::fmt::Formatter& f) const {
  DisplayBuffer<21> b;
  put_ipv4(b, ip_);
  b.push(':');
  b.push_dec(port_);
  return emit(f, b);
}
core::fmt::Result SocketAddrV6::fmt_display(core::fmt::Formatter& f) const {
  DisplayBuffer<58> b;
  b.push('[');
  put_ipv6(b, ip_);
  if (scope_id_ != 0) {
    b.push('%');
    b.push_dec(scope_id_);
  }
  b.push_str("]:", 2);
  b.push_dec(port_);
  return emit(f, b);
}
}  // namespace socket_addr

}  // namespace vesk::std::net
