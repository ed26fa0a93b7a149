// Unix-domain streams, listeners and datagram sockets over the socket
// wrapper, with the ancillary-data send and receive calls they share.
#include <sys/socket.h>

#include "sys/unix/socket_calls.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/std/os/unix/net/datagram.hpp"
#include "vesk/std/os/unix/net/stream.hpp"

namespace vesk::std::os::unix::net {
namespace {

namespace c = ::vesk::std::sys::unix::net;

// T appears only in the return type, so callers must name it, as in fail<UCred>(...). It lets an
// error from one kind of result leave a function that returns another.
template <class T>
io::Result<T> fail(io::Error e) {
  return core::Err(::std::move(e));
}

io::Result<Socket> new_socket(int type) { return Socket::new_raw(AF_UNIX, type); }

// getsockname / getpeername into a sockaddr_un, through from_parts.
template <class F>
io::Result<SocketAddr> name_of(const Socket& s, F call) {
  ::sockaddr_un a;
  // The kernel writes only as many bytes as the address has, so the rest of the struct must
  // already hold zeros rather than stack contents.
  __builtin_memset(&a, 0, sizeof a);
  ::socklen_t len = sizeof a;
  // len goes in as the room available and comes back as the address's real length. from_parts
  // needs that second value, so the call has to come first.
  VESK_TRY(call(s.as_raw_fd(), reinterpret_cast<::sockaddr*>(&a), &len));
  return SocketAddr::from_parts(a, len);
}

// The common body of recv_from and peek_from, which differ only in the flags they pass.
io::Result<::std::pair<usize, SocketAddr>> recv_from_flags(const Socket& s, ::std::span<u8> buf, int flags) {
  ::sockaddr_un a;
  __builtin_memset(&a, 0, sizeof a);
  ::socklen_t len = sizeof a;
  auto n = VESK_TRY(c::recvfrom(s.as_raw_fd(), buf.data(), buf.size(), flags, reinterpret_cast<::sockaddr*>(&a), &len));
  // An address that from_parts rejects fails the whole call, although the bytes are already in
  // buf.
  auto addr = VESK_TRY(SocketAddr::from_parts(a, len));
  return core::Ok(::std::pair<usize, SocketAddr>(n, addr));
}

// What one recvmsg call reported. The sender's name stays raw here, so callers with no use for it
// skip from_parts and can't fail on it.
struct Received {
  usize count;
  bool truncated;  // MSG_TRUNC: the datagram was longer than the buffers
  ::sockaddr_un name;
  u32 name_len;
};

// Receives into bufs and anc with a single recvmsg. The header is filled with capacities going in,
// and the kernel overwrites the lengths and flags with what it delivered, so everything after the
// call reads the results back out of m.
io::Result<Received> recv_with_ancillary(const Socket& s, ::std::span<io::IoSliceMut> bufs, SocketAncillary& anc) {
  Received out;
  __builtin_memset(&out.name, 0, sizeof out.name);
  ::msghdr m;
  __builtin_memset(&m, 0, sizeof m);
  m.msg_name = &out.name;
  m.msg_namelen = sizeof out.name;
  // The cast relies on IoSliceMut having the layout of iovec; changing that type would hand the
  // kernel wrong pointers and lengths.
  m.msg_iov = reinterpret_cast<::iovec*>(bufs.data());
  m.msg_iovlen = bufs.size();
  const usize cap = anc.capacity();
  // With no room for control data the pointer is null as well, to match the zero length set below.
  m.msg_control = cap != 0 ? anc.buffer_ptr() : nullptr;
  m.msg_controllen = cap;
  // A failure leaves here before set_received runs, so this function doesn't record a new length
  // or truncation mark in anc.
  auto n = VESK_TRY(s.recv_msg(&m));
  // msg_controllen now holds the control bytes actually written, no longer the capacity.
  // MSG_CTRUNC concerns control data only and is kept apart from MSG_TRUNC, which concerns the
  // payload.
  anc.set_received(m.msg_controllen, (m.msg_flags & MSG_CTRUNC) != 0);
  out.count = n;
  // For example, a 100-byte datagram read into buffers totalling 64 bytes gives a count of 64 and
  // truncated set; the other 36 bytes are lost.
  out.truncated = (m.msg_flags & MSG_TRUNC) != 0;
  out.name_len = m.msg_namelen;
  return core::Ok(out);
}

// Sends bufs together with the control messages held in anc. A null `to` leaves the header's name
// empty, so the socket must already have a peer.
io::Result<usize> send_with_ancillary(const Socket& s, ::std::span<const io::IoSlice> bufs, SocketAncillary& anc,
                                      const SocketAddr* to) {
  ::msghdr m;
  __builtin_memset(&m, 0, sizeof m);
  if (to != nullptr) {
    // msghdr has no const fields because receiving shares it; sendmsg only reads the name and the
    // buffers, so casting const away here and below is sound.
    m.msg_name = const_cast<::sockaddr*>(to->as_ptr());
    m.msg_namelen = to->len();
  }
  m.msg_iov = const_cast<::iovec*>(reinterpret_cast<const ::iovec*>(bufs.data()));
  m.msg_iovlen = bufs.size();
  // Sending passes the filled length, where receiving passes the full capacity: the unfilled tail
  // of the buffer holds no messages and must not reach the kernel.
  m.msg_controllen = anc.len();
  m.msg_control = anc.len() != 0 ? anc.buffer_ptr() : nullptr;
  // The mark describes an earlier receive into this buffer. It is dropped before the call, so it
  // is gone even if the send fails.
  anc.clear_truncated();
  return s.send_msg(&m);
}

// A field that prints Some(v) or None.
struct OptPid {
  Option<i32> v;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    if (v.is_none()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", core::fmt::DynDebug::of(v.unwrap_unchecked()));
  }
};

// The Debug form shared by the three socket types: fd, then the addresses
// that can be read.
core::fmt::Result debug_socket(core::fmt::Formatter& f, core::str name, const Socket& s, bool with_peer) {
  core::fmt::DebugStruct d = f.debug_struct(name);
  const RawFd fd = s.as_raw_fd();
  d.field("fd", fd);
  auto local = name_of(s, c::getsockname);
  // A failed lookup just omits the field, so printing a socket doesn't fail because an address
  // can't be read. An unconnected datagram socket, for instance, shows no peer.
  if (local.is_ok()) d.field("local", local.unwrap_unchecked());
  if (with_peer) {
    auto peer = name_of(s, c::getpeername);
    if (peer.is_ok()) d.field("peer", peer.unwrap_unchecked());
  }
  return d.finish();
}

}  // namespace

core::fmt::Result UCred::fmt_debug(core::fmt::Formatter& f) const {
  const OptPid p{pid};
  return f.debug_struct_field3_finish("UCred", "uid", core::fmt::DynDebug::of(uid), "gid", core::fmt::DynDebug::of(gid),
                                      "pid", core::fmt::DynDebug::of(p));
}

// ---- UnixStream -------------------------------------------------------------------

io::Result<UnixStream> UnixStream::connect(Path path) {
  auto a = VESK_TRY(SocketAddr::from_pathname(path));
  return connect_addr(a);
}

io::Result<UnixStream> UnixStream::connect_addr(const SocketAddr& addr) {
  Socket sock = VESK_TRY(new_socket(SOCK_STREAM));
  // If connecting fails, sock is destroyed on the way out and its descriptor closes with it.
  VESK_TRY(c::connect(sock.as_raw_fd(), addr.as_ptr(), addr.len()));
  return core::Ok(UnixStream(::std::move(sock)));
}

io::Result<::std::pair<UnixStream, UnixStream>> UnixStream::pair() {
  auto p = VESK_TRY(Socket::new_pair(AF_UNIX, SOCK_STREAM));
  auto& both = p;
  return core::Ok(
      ::std::pair<UnixStream, UnixStream>(UnixStream(::std::move(both.first)), UnixStream(::std::move(both.second))));
}

io::Result<UnixStream> UnixStream::try_clone() const {
  auto d = VESK_TRY(inner_.duplicate());
  return core::Ok(UnixStream(::std::move(d)));
}
io::Result<SocketAddr> UnixStream::local_addr() const { return name_of(inner_, c::getsockname); }
io::Result<SocketAddr> UnixStream::peer_addr() const { return name_of(inner_, c::getpeername); }

io::Result<UCred> UnixStream::peer_cred() const {
  // The field order must match what the kernel writes for SO_PEERCRED: pid, uid, gid. UCred is
  // built in a different order, uid and gid before pid, so the values are rearranged below.
  struct {
    i32 pid;
    u32 uid;
    u32 gid;
  } cred{1, 1, 1};
  ::socklen_t len = sizeof cred;
  const int r = c::getsockopt_raw(inner_.as_raw_fd(), SOL_SOCKET, SO_PEERCRED, &cred, &len);
  // The length check makes sure all three 4-byte fields were written, 12 bytes in total, before
  // any of them is used. The pid is therefore present in every UCred returned here.
  if (r == 0 && len == sizeof cred) return core::Ok(UCred{cred.uid, cred.gid, core::Some(cred.pid)});
  return fail<UCred>(io::Error::last_os_error());
}

io::Result<Unit> UnixStream::set_passcred(bool on) const { return inner_.set_passcred(on); }
io::Result<bool> UnixStream::passcred() const { return inner_.passcred(); }
io::Result<Unit> UnixStream::set_mark(u32 mark) const { return inner_.set_mark(mark); }

io::Result<usize> UnixStream::recv_vectored_with_ancillary(::std::span<io::IoSliceMut> bufs,
                                                           SocketAncillary& ancillary) const {
  // The truncation flag and the name are dropped: a stream has no message boundary to cut at and
  // its peer is fixed.
  auto r = VESK_TRY(recv_with_ancillary(inner_, bufs, ancillary));
  return core::Ok(r.count);
}
io::Result<usize> UnixStream::send_vectored_with_ancillary(::std::span<const io::IoSlice> bufs,
                                                           SocketAncillary& ancillary) const {
  return send_with_ancillary(inner_, bufs, ancillary, nullptr);
}

core::fmt::Result UnixStream::fmt_debug(core::fmt::Formatter& f) const {
  return debug_socket(f, "UnixStream", inner_, true);
}

// ---- UnixListener --------------------------------------------------------------------

io::Result<UnixListener> UnixListener::bind(Path path) {
  auto a = VESK_TRY(SocketAddr::from_pathname(path));
  return bind_addr(a);
}

// The order is fixed: the socket needs its address before it can listen. Each early return
// destroys sock and so closes the descriptor. Binding to a pathname creates a file that closing
// doesn't remove, and a later bind to the same path fails while it exists.
io::Result<UnixListener> UnixListener::bind_addr(const SocketAddr& addr) {
  auto s = new_socket(SOCK_STREAM);
  if (s.is_err()) return fail<UnixListener>(::std::move(s.unwrap_err_unchecked()));
  Socket sock = ::std::move(s.unwrap_unchecked());
  auto r = c::bind(sock.as_raw_fd(), addr.as_ptr(), addr.len());
  if (r.is_err()) return fail<UnixListener>(::std::move(r.unwrap_err_unchecked()));
  // -1: the kernel's largest backlog.
  r = c::listen(sock.as_raw_fd(), -1);
  if (r.is_err()) return fail<UnixListener>(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(UnixListener(::std::move(sock)));
}

io::Result<::std::pair<UnixStream, SocketAddr>> UnixListener::accept() const {
  using R = ::std::pair<UnixStream, SocketAddr>;
  ::sockaddr_un a;
  __builtin_memset(&a, 0, sizeof a);
  // An in-out length, as in name_of: the size of the struct going in, the length of the client's
  // address coming out.
  u32 len = sizeof a;
  Socket sock = VESK_TRY(inner_.accept(reinterpret_cast<::sockaddr*>(&a), &len));
  auto addr = SocketAddr::from_parts(a, len);
  if (addr.is_err()) return fail<R>(::std::move(addr.unwrap_err_unchecked()));  // the accepted socket closes
  return core::Ok(R(UnixStream(::std::move(sock)), addr.unwrap_unchecked()));
}

io::Result<UnixListener> UnixListener::try_clone() const {
  auto d = VESK_TRY(inner_.duplicate());
  return core::Ok(UnixListener(::std::move(d)));
}
io::Result<SocketAddr> UnixListener::local_addr() const { return name_of(inner_, c::getsockname); }

core::fmt::Result UnixListener::fmt_debug(core::fmt::Formatter& f) const {
  // No peer is looked up, since a listening socket isn't connected to one.
  return debug_socket(f, "UnixListener", inner_, false);
}

core::fmt::Result Incoming::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("Incoming", "listener", core::fmt::DynDebug::of(*listener_));
}

// ---- UnixDatagram ---------------------------------------------------------------------

io::Result<UnixDatagram> UnixDatagram::bind(Path path) {
  auto a = VESK_TRY(SocketAddr::from_pathname(path));
  return bind_addr(a);
}

// Unlike the listener there is no listen step: a datagram socket can receive as soon as it is
// bound.
io::Result<UnixDatagram> UnixDatagram::bind_addr(const SocketAddr& addr) {
  Socket sock = VESK_TRY(new_socket(SOCK_DGRAM));
  VESK_TRY(c::bind(sock.as_raw_fd(), addr.as_ptr(), addr.len()));
  return core::Ok(UnixDatagram(::std::move(sock)));
}

// The socket has no name of its own. It can still send, but receivers get no address to reply to.
io::Result<UnixDatagram> UnixDatagram::unbound() {
  auto s = VESK_TRY(new_socket(SOCK_DGRAM));
  return core::Ok(UnixDatagram(::std::move(s)));
}

io::Result<::std::pair<UnixDatagram, UnixDatagram>> UnixDatagram::pair() {
  auto p = VESK_TRY(Socket::new_pair(AF_UNIX, SOCK_DGRAM));
  auto& both = p;
  return core::Ok(::std::pair<UnixDatagram, UnixDatagram>(UnixDatagram(::std::move(both.first)),
                                                          UnixDatagram(::std::move(both.second))));
}

io::Result<Unit> UnixDatagram::connect(Path path) const {
  auto a = VESK_TRY(SocketAddr::from_pathname(path));
  return connect_addr(a);
}
// For a datagram socket this only records the peer in the kernel, which send then uses as its
// destination. It can be called again to choose another peer, and no member changes, hence const.
io::Result<Unit> UnixDatagram::connect_addr(const SocketAddr& addr) const {
  return c::connect(inner_.as_raw_fd(), addr.as_ptr(), addr.len());
}

io::Result<UnixDatagram> UnixDatagram::try_clone() const {
  auto d = VESK_TRY(inner_.duplicate());
  return core::Ok(UnixDatagram(::std::move(d)));
}
io::Result<SocketAddr> UnixDatagram::local_addr() const { return name_of(inner_, c::getsockname); }
io::Result<SocketAddr> UnixDatagram::peer_addr() const { return name_of(inner_, c::getpeername); }

io::Result<::std::pair<usize, SocketAddr>> UnixDatagram::recv_from(::std::span<u8> buf) const {
  return recv_from_flags(inner_, buf, 0);
}
io::Result<::std::pair<usize, SocketAddr>> UnixDatagram::peek_from(::std::span<u8> buf) const {
  // MSG_PEEK leaves the datagram queued, so the next receive returns the same one.
  return recv_from_flags(inner_, buf, MSG_PEEK);
}
// A datagram longer than buf is cut without notice here; the ancillary receive calls are the ones
// that report truncation.
io::Result<usize> UnixDatagram::recv(::std::span<u8> buf) const { return inner_.read(buf); }

io::Result<::std::tuple<usize, bool, SocketAddr>> UnixDatagram::recv_vectored_with_ancillary_from(
    ::std::span<io::IoSliceMut> bufs, SocketAncillary& ancillary) const {
  using R = ::std::tuple<usize, bool, SocketAddr>;
  auto r = VESK_TRY(recv_with_ancillary(inner_, bufs, ancillary));
  const Received& got = r;
  // By now the datagram is consumed and ancillary updated, so an error from this step concerns
  // only the sender's address.
  auto addr = VESK_TRY(SocketAddr::from_parts(got.name, got.name_len));
  return core::Ok(R(got.count, got.truncated, addr));
}

io::Result<::std::pair<usize, bool>> UnixDatagram::recv_vectored_with_ancillary(::std::span<io::IoSliceMut> bufs,
                                                                                SocketAncillary& ancillary) const {
  auto r = VESK_TRY(recv_with_ancillary(inner_, bufs, ancillary));
  return core::Ok(::std::pair<usize, bool>(r.count, r.truncated));
}

io::Result<usize> UnixDatagram::send_to(::std::span<const u8> buf, Path path) const {
  auto a = VESK_TRY(SocketAddr::from_pathname(path));
  return send_to_addr(buf, a);
}
io::Result<usize> UnixDatagram::send_to_addr(::std::span<const u8> buf, const SocketAddr& addr) const {
  // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE signal, which
  // by default would end the process.
  return c::sendto(inner_.as_raw_fd(), buf.data(), buf.size(), MSG_NOSIGNAL, addr.as_ptr(), addr.len());
}
// Has no destination argument, so it fails unless connect or pair has given the socket a peer.
io::Result<usize> UnixDatagram::send(::std::span<const u8> buf) const { return inner_.write(buf); }

io::Result<usize> UnixDatagram::send_vectored_with_ancillary_to(::std::span<const io::IoSlice> bufs,
                                                                SocketAncillary& ancillary, Path path) const {
  auto a = VESK_TRY(SocketAddr::from_pathname(path));
  // The header built by the call points into `a`, which is enough because sendmsg has finished
  // with it by the time the call returns.
  return send_with_ancillary(inner_, bufs, ancillary, &a);
}
io::Result<usize> UnixDatagram::send_vectored_with_ancillary(::std::span<const io::IoSlice> bufs,
                                                             SocketAncillary& ancillary) const {
  return send_with_ancillary(inner_, bufs, ancillary, nullptr);
}

io::Result<Unit> UnixDatagram::set_passcred(bool on) const { return inner_.set_passcred(on); }
io::Result<bool> UnixDatagram::passcred() const { return inner_.passcred(); }
io::Result<Unit> UnixDatagram::set_mark(u32 mark) const { return inner_.set_mark(mark); }
io::Result<Unit> UnixDatagram::shutdown(Shutdown how) const { return inner_.shutdown(how); }

core::fmt::Result UnixDatagram::fmt_debug(core::fmt::Formatter& f) const {
  return debug_socket(f, "UnixDatagram", inner_, true);
}

}  // namespace vesk::std::os::unix::net
