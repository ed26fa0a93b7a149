// Unix-domain socket addresses.
#include "vesk/std/os/unix/net/addr.hpp"

#include "vesk/core/ascii.hpp"
#include "vesk/core/fmt/builders.hpp"

namespace vesk::std::os::unix::net {
namespace {

namespace messages = io::error::messages;
// Builds and reads Unix-domain addresses as a sockaddr_un plus a length, and the two together tell
// three kinds apart. A length that ends where sun_path begins means unnamed, a zero first path
// byte means abstract, and another first byte means a pathname. The constructors set up this form,
// and the accessors and debug output decode it again, so a change to the length arithmetic on one
// side must be matched on the other.
constexpr usize SUN_PATH_LEN = sizeof(::sockaddr_un::sun_path);  // 108

::sockaddr_un zeroed() noexcept {
  ::sockaddr_un a;
  __builtin_memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  return a;
}

}  // namespace

io::Result<SocketAddr> SocketAddr::from_pathname(Path path) {
  const auto bytes = path.as_bytes();
  for (u8 b : bytes)
    if (b == 0) return core::Err(io::Error::from_static_message(&messages::NUL_IN_SOCKET_PATH));
  // One byte stays reserved for the terminating zero, so with a 108-byte field the longest path is
  // 107 bytes. The terminator itself comes from the zeroed structure.
  if (bytes.size() >= SUN_PATH_LEN) return core::Err(io::Error::from_static_message(&messages::SOCKET_PATH_TOO_LONG));
  ::sockaddr_un a = zeroed();
  if (!bytes.empty()) __builtin_memcpy(a.sun_path, bytes.data(), bytes.size());
  // The terminating zero is counted for a non-empty path.
  const u32 len = u32(SUN_PATH_OFFSET + bytes.size() + (bytes.empty() ? 0 : 1));
  return core::Ok(SocketAddr(a, len));
}

io::Result<SocketAddr> SocketAddr::from_abstract_name(::std::span<const u8> name) {
  // The extra 1 is the leading zero byte that marks the name as abstract. Zero bytes inside the
  // name are allowed, because the length and not a terminator ends it.
  if (name.size() + 1 > SUN_PATH_LEN)
    return core::Err(
        VESK_CONST_IO_ERROR(io::ErrorKind::InvalidInput, "abstract socket name must be shorter than SUN_LEN"));
  ::sockaddr_un a = zeroed();
  if (!name.empty()) __builtin_memcpy(a.sun_path + 1, name.data(), name.size());
  return core::Ok(SocketAddr(a, u32(SUN_PATH_OFFSET + 1 + name.size())));
}

io::Result<SocketAddr> SocketAddr::from_parts(const ::sockaddr_un& addr, u32 len) {
  // Comes before the family check, because a length of zero means that no address was written and
  // the family field cannot be relied on.
  if (len == 0) return core::Ok(SocketAddr(addr, u32(SUN_PATH_OFFSET)));
  if (addr.sun_family != AF_UNIX) return core::Err(io::Error::from_static_message(&messages::NOT_A_UNIX_SOCKET));
  // The kernel never reports more than the structure; a larger length is cut
  // so that no query reads past it.
  if (len > sizeof(::sockaddr_un)) len = sizeof(::sockaddr_un);
  return core::Ok(SocketAddr(addr, len));
}

SocketAddr SocketAddr::unnamed() noexcept { return SocketAddr(zeroed(), u32(SUN_PATH_OFFSET)); }

Option<Path> SocketAddr::as_pathname() const noexcept {
  // Must come first: for an unnamed address the subtraction below would wrap around to a huge
  // size.
  if (is_unnamed()) return core::None;
  const u8* p = reinterpret_cast<const u8*>(addr_.sun_path);
  if (p[0] == 0) return core::None;
  // Drops the terminating zero again. For "/tmp/s" the stored length is SUN_PATH_OFFSET + 7, which
  // gives n = 6.
  usize n = len_ - SUN_PATH_OFFSET - 1;
  return core::Some(Path::from_bytes(::std::span<const u8>(p, n)));
}

Option<::std::span<const u8>> SocketAddr::as_abstract_name() const noexcept {
  if (is_unnamed()) return core::None;
  const u8* p = reinterpret_cast<const u8*>(addr_.sun_path);
  if (p[0] != 0) return core::None;
  // The view skips the marker byte and points into this address, so it must not outlive it.
  return core::Some(::std::span<const u8>(p + 1, len_ - SUN_PATH_OFFSET - 1));
}

core::fmt::Result SocketAddr::fmt_debug(core::fmt::Formatter& f) const {
  if (is_unnamed()) return f.write_str("(unnamed)");
  auto name = as_abstract_name();
  if (name.is_some()) {
    if (f.write_str("\"").is_err()) return core::Err(core::fmt::Error{});
    for (u8 b : name.unwrap_unchecked())
      if (f.write_str(core::ascii::escape_default(b).as_str()).is_err()) return core::Err(core::fmt::Error{});
    return f.write_str("\" (abstract)");
  }
  // The unwrap holds because unnamed and abstract addresses have already returned, which leaves
  // only a nonzero first byte.
  Path p = as_pathname().unwrap_unchecked();
  if (p.fmt_debug(f).is_err()) return core::Err(core::fmt::Error{});
  return f.write_str(" (pathname)");
}

}  // namespace vesk::std::os::unix::net
