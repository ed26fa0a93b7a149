// The address of a Unix-domain socket: a C sockaddr_un and the length in use.
// Three kinds, told apart by the length and the first path byte: unnamed
// (no path bytes), a pathname (the length counts its terminating zero) and,
// on Linux, an abstract name (a zero byte, then the name's bytes).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "vesk/std/io/error.hpp"
#include "vesk/std/path.hpp"

namespace vesk::std::os::unix::net {

using core::Option;
using path::Path;

// Where the path bytes start in a sockaddr_un.
inline constexpr usize SUN_PATH_OFFSET = 2;

class SocketAddr {
 public:
  // A pathname address. A zero byte in the path or a path of 108 bytes or
  // more is an InvalidInput error.
  VESK_API static io::Result<SocketAddr> from_pathname(Path path);
  // An abstract address of the name's bytes (any bytes, zero included).
  VESK_API static io::Result<SocketAddr> from_abstract_name(::std::span<const u8> name);
  // An address the kernel filled in with that length: 0 (an unnamed peer)
  // counts as the bare family; another family than AF_UNIX is an error.
  VESK_API static io::Result<SocketAddr> from_parts(const ::sockaddr_un& addr, u32 len);
  // The unnamed address.
  VESK_API static SocketAddr unnamed() noexcept;

  bool is_unnamed() const noexcept { return len_ <= SUN_PATH_OFFSET; }
  // The path of a pathname address.
  VESK_API Option<Path> as_pathname() const noexcept;
  // The name of an abstract address.
  VESK_API Option<::std::span<const u8>> as_abstract_name() const noexcept;

  const ::sockaddr* as_ptr() const noexcept { return reinterpret_cast<const ::sockaddr*>(&addr_); }
  u32 len() const noexcept { return len_; }

  // "(unnamed)", "\"/tmp/sock\" (pathname)" or "\"a\\x00b\" (abstract)".
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  SocketAddr(const ::sockaddr_un& a, u32 len) noexcept : addr_(a), len_(len) {}
  ::sockaddr_un addr_;
  u32 len_;
};

}  // namespace vesk::std::os::unix::net
