// The error of the strict address parser: only which type was asked for, no
// position.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/str/str.hpp"

namespace vesk::std::net::parser {

using core::str;

// What the failed parse was asked for.
enum class AddrKind : u8 { Ip, Ipv4, Ipv6, Socket, SocketV4, SocketV6 };

class AddrParseError {
 public:
  constexpr explicit AddrParseError(AddrKind kind) noexcept : kind_(kind) {}
  constexpr AddrKind kind() const noexcept { return kind_; }
  // The fixed sentence of the kind ("invalid IP address syntax", ...).
  VESK_API str description() const noexcept;
  // The sentence, never padded.
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  // AddrParseError(Ipv4)
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
  friend constexpr bool operator==(AddrParseError a, AddrParseError b) noexcept { return a.kind_ == b.kind_; }

 private:
  AddrKind kind_;
};

// The member's name.
VESK_API str addr_kind_name(AddrKind k) noexcept;

}  // namespace vesk::std::net::parser

namespace vesk::core::fmt {
template <>
struct Debug<::vesk::std::net::parser::AddrKind> {
  static Result fmt(const ::vesk::std::net::parser::AddrKind& k, Formatter& f) {
    return f.write_str(::vesk::std::net::parser::addr_kind_name(k));
  }
};
}  // namespace vesk::core::fmt
