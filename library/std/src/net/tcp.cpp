// TCP streams and listeners over the socket wrapper.
#include "vesk/std/net/tcp.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include "sys/unix/socket_calls.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/std/sys_common/net.hpp"

namespace vesk::std::net::tcp {
namespace {

// Opens, binds and accepts TCP sockets and hands each one out wrapped as a stream or a listener. A
// new socket is held in a local owner while it is connected, or bound and set listening, and is
// moved into its wrapper only after the last step succeeds, so an early return closes it. Option
// calls and duplication go through the wrapped socket, and small adapters convert the success
// value while the error moves through unchanged.
template <class T, class U>
io::Result<T> map_ok(io::Result<U> r) {
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(T(::std::move(r.unwrap_unchecked())));
}

io::Result<u32> as_u32(io::Result<int> r) {
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(u32(r.unwrap_unchecked()));
}

}  // namespace

// ---- TcpStream ----------------------------------------------------------------------

io::Result<TcpStream> TcpStream::connect_one(const SocketAddr& addr) {
  // VESK_TRY returns the error from here, so the steps below run only with an open socket.
  Socket sock = VESK_TRY(Socket::new_for(addr, SOCK_STREAM));
  // The C form stays in a local because the connect call reads it through a raw pointer and
  // length.
  auto repr = sys_common::net::to_c_repr(addr);
  auto r = sys::unix::net::connect_retrying(sock.as_raw_fd(), repr.as_ptr(), repr.len);
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));  // the socket closes here
  return core::Ok(TcpStream(::std::move(sock)));
}

io::Result<TcpStream> TcpStream::connect_timeout(const SocketAddr& addr, Duration timeout) {
  Socket sock = VESK_TRY(Socket::new_for(addr, SOCK_STREAM));
  // The wait is bounded inside the socket wrapper, which takes the address as it is, so no C form
  // is built here.
  VESK_TRY(sock.connect_timeout(addr, timeout));
  return core::Ok(TcpStream(::std::move(sock)));
}

io::Result<TcpStream> TcpStream::try_clone() const { return map_ok<TcpStream>(inner_.duplicate()); }
// The option takes a C int, so the count is cast and its range is left to the kernel to check.
io::Result<Unit> TcpStream::set_ttl(u32 ttl) const { return inner_.set_int(IPPROTO_IP, IP_TTL, int(ttl)); }
io::Result<u32> TcpStream::ttl() const { return as_u32(inner_.get_int(IPPROTO_IP, IP_TTL)); }

core::fmt::Result TcpStream::fmt_debug(core::fmt::Formatter& f) const {
  core::fmt::DebugStruct d = f.debug_struct("TcpStream");
  auto local = local_addr();
  // A failed lookup only drops its field, so formatting still works on a socket that is no longer
  // connected.
  if (local.is_ok()) d.field("addr", local.unwrap_unchecked());
  auto peer = peer_addr();
  if (peer.is_ok()) d.field("peer", peer.unwrap_unchecked());
  const RawFd fd = as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

// ---- TcpListener ----------------------------------------------------------------------

io::Result<TcpListener> TcpListener::bind_one(const SocketAddr& addr) {
  Socket sock = VESK_TRY(Socket::new_for(addr, SOCK_STREAM));
  // Rebinding a port with connections in TIME_WAIT is allowed.
  auto r = sock.set_int(SOL_SOCKET, SO_REUSEADDR, 1);
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  auto repr = sys_common::net::to_c_repr(addr);
  // SO_REUSEADDR has to be set before this call, since bind is where the kernel consults it.
  r = sys::unix::net::bind(sock.as_raw_fd(), repr.as_ptr(), repr.len);
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  // 128 is the requested queue length for connections not yet accepted; the kernel may cap it
  // lower.
  r = sys::unix::net::listen(sock.as_raw_fd(), 128);
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(TcpListener(::std::move(sock)));
}

io::Result<TcpListener> TcpListener::try_clone() const { return map_ok<TcpListener>(inner_.duplicate()); }

io::Result<::std::pair<TcpStream, SocketAddr>> TcpListener::accept() const {
  ::sockaddr_storage st;
  __builtin_memset(&st, 0, sizeof st);
  // Goes in as the capacity of the storage and comes back as the length of the peer address, which
  // the conversion below relies on.
  u32 len = sizeof st;
  Socket sock = VESK_TRY(inner_.accept(reinterpret_cast<::sockaddr*>(&st), &len));
  auto a = sys_common::net::sockaddr_to_addr(reinterpret_cast<const ::sockaddr*>(&st), len);
  if (a.is_err()) return core::Err(::std::move(a.unwrap_err_unchecked()));  // the accepted socket closes
  return core::Ok(::std::pair<TcpStream, SocketAddr>(TcpStream(::std::move(sock)), a.unwrap_unchecked()));
}

io::Result<Unit> TcpListener::set_ttl(u32 ttl) const { return inner_.set_int(IPPROTO_IP, IP_TTL, int(ttl)); }
io::Result<u32> TcpListener::ttl() const { return as_u32(inner_.get_int(IPPROTO_IP, IP_TTL)); }
// This is an IPv6-level option, so an IPv4 listener gets an error from the kernel.
io::Result<Unit> TcpListener::set_only_v6(bool on) const {
  return inner_.set_int(IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0);
}
io::Result<bool> TcpListener::only_v6() const {
  auto r = VESK_TRY(inner_.get_int(IPPROTO_IPV6, IPV6_V6ONLY));
  // Any nonzero option value counts as true.
  return core::Ok(r != 0);
}

core::fmt::Result TcpListener::fmt_debug(core::fmt::Formatter& f) const {
  core::fmt::DebugStruct d = f.debug_struct("TcpListener");
  auto local = local_addr();
  if (local.is_ok()) d.field("addr", local.unwrap_unchecked());
  const RawFd fd = as_raw_fd();
  d.field("fd", fd);
  return d.finish();
}

// Prints the listener through its pointer, so the listener must still be alive here.
core::fmt::Result Incoming::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("Incoming", "listener", core::fmt::DynDebug::of(*listener_));
}

}  // namespace vesk::std::net::tcp
