// The socket descriptor wrapper: creation, the non-blocking connect with a
// time-out, transfers, addresses and the shared options.
#include "vesk/std/sys/unix/net.hpp"

#include <limits>

#include "sys/unix/socket_calls.hpp"
#include "vesk/std/sys_common/net.hpp"
#include "vesk/std/time.hpp"

namespace vesk::std::sys::unix::net {
namespace {

namespace messages = io::error::messages;
namespace c = ::vesk::std::sys::unix::net;

// Passes on the address of m, so the callers here hand in named messages and not temporaries.
io::Error static_error(const io::error::SimpleMessage& m) noexcept { return io::Error::from_static_message(&m); }

template <class T>
io::Result<T> err_of(io::Result<Unit>& r) {
  return core::Err(::std::move(r.unwrap_err_unchecked()));
}

}  // namespace

io::Result<Socket> Socket::new_raw(int family, int type) {
  auto fd = VESK_TRY(c::socket(family, type));
  return core::Ok(Socket::from_raw_fd(fd));
}

// An address that is not IPv4 gets an IPv6 socket, so the family matches the address later given
// to connect or send_to.
io::Result<Socket> Socket::new_for(const SocketAddr& addr, int type) {
  return new_raw(addr.is_ipv4() ? AF_INET : AF_INET6, type);
}

io::Result<::std::pair<Socket, Socket>> Socket::new_pair(int family, int type) {
  RawFd fds[2] = {-1, -1};
  VESK_TRY(c::socketpair(family, type, fds));
  // Both numbers are checked as owned descriptors (never -1).
  return core::Ok(::std::pair<Socket, Socket>(Socket::from_raw_fd(fds[0]), Socket::from_raw_fd(fds[1])));
}

// Starts the connect in non-blocking mode, then waits in poll until the socket is writable or the
// time is spent. The earlier mode is not remembered: on success the socket is left blocking.
io::Result<Unit> Socket::connect_timeout(const SocketAddr& addr, Duration timeout) const {
  const RawFd fd = as_raw_fd();
  auto nb = set_nonblocking(true);
  if (nb.is_err()) return nb;
  auto repr = sys_common::net::to_c_repr(addr);
  auto r = c::connect(fd, repr.as_ptr(), repr.len);
  // Blocking mode comes back before the connect result is looked at, so that none of the returns
  // below has to restore it. A failure to restore it is reported ahead of that result.
  auto back = set_nonblocking(false);
  if (back.is_err()) return back;
  if (r.is_ok()) return r;
  // EINPROGRESS means that the kernel goes on connecting in the background; another error is
  // final.
  if (r.unwrap_err_unchecked().raw_os_error() != core::Some(i32(EINPROGRESS))) return r;

  // Checked only now, so a connect that finishes at once succeeds even with a zero time-out.
  if (timeout.is_zero()) return core::Err(static_error(messages::ZERO_TIMEOUT));
  const ::vesk::std::time::Instant start = ::vesk::std::time::Instant::now();
  for (;;) {
    // The time left is worked out afresh from start on each turn, so interrupted or shortened
    // waits do not lengthen the whole.
    const Duration elapsed = ::vesk::std::time::Instant::now().saturating_duration_since(start);
    if (elapsed >= timeout) return core::Err(static_error(messages::CONNECTION_TIMED_OUT));
    const Duration left = timeout.saturating_sub(elapsed);
    // Whole milliseconds, held at the u64 maximum instead of wrapping: 2.5 s left gives 2 * 1000 +
    // 500 = 2500.
    u64 ms = left.as_secs() > u64(-1) / 1000 ? u64(-1) : left.as_secs() * 1000;
    const u64 sub = left.subsec_nanos() / 1'000'000;
    ms = ms > u64(-1) - sub ? u64(-1) : ms + sub;
    // With 300 microseconds left ms is 0, and poll would return at once and make the loop spin; 1
    // makes it sleep.
    if (ms == 0) ms = 1;
    // poll takes an int, so one wait lasts at most 2147483647 ms, about 24 days; a longer time-out
    // goes round the loop again.
    const int wait = ms > u64(::std::numeric_limits<i32>::max()) ? ::std::numeric_limits<i32>::max() : int(ms);
    ::pollfd p;
    p.fd = fd;
    p.events = POLLOUT;
    p.revents = 0;
    auto n = c::poll(&p, wait);
    if (n.is_err()) {
      if (n.unwrap_err_unchecked().kind() == io::ErrorKind::Interrupted) continue;
      return core::Err(::std::move(n.unwrap_err_unchecked()));
    }
    // Only this wait ran out; the test at the top of the loop decides whether the whole time-out
    // has.
    if (n.unwrap_unchecked() == 0) continue;
    // A refused connect wakes poll with POLLHUP as well; the reason is then read from the socket's
    // pending error.
    if (p.revents & POLLHUP) {
      auto e = VESK_TRY(take_error());
      if (e.is_some()) return core::Err(::std::move(e.unwrap_unchecked()));
      return core::Err(static_error(messages::NO_ERROR_AFTER_POLLHUP));
    }
    return core::Ok();
  }
}

io::Result<Socket> Socket::accept(::sockaddr* storage, u32* len) const {
  ::socklen_t l = *len;
  // l goes in as the room in storage and comes out as the length of the peer's address. On failure
  // the caller's len keeps its old value.
  auto fd = VESK_TRY(c::accept_retrying(as_raw_fd(), storage, &l));
  *len = l;
  return core::Ok(Socket::from_raw_fd(fd));
}

io::Result<Socket> Socket::duplicate() const {
  auto d = VESK_TRY(inner_.duplicate());
  return core::Ok(Socket(::std::move(d)));
}

io::Result<usize> Socket::recv_with_flags(::std::span<u8> buf, int flags) const {
  return c::recv(as_raw_fd(), buf.data(), buf.size(), flags);
}
// MSG_PEEK leaves the bytes queued, so the next receive returns them again.
io::Result<usize> Socket::peek(::std::span<u8> buf) const { return recv_with_flags(buf, MSG_PEEK); }

io::Result<Unit> Socket::read_buf(io::BorrowedCursor& cursor) const {
  // The cursor moves only by the count received, and stays where it was when the call fails.
  auto n = VESK_TRY(c::recv(as_raw_fd(), cursor.as_mut(), cursor.capacity(), 0));
  cursor.advance(n);
  return core::Ok();
}

io::Result<usize> Socket::send(::std::span<const u8> buf) const {
  // With MSG_NOSIGNAL, writing to a closed stream gives EPIPE instead of raising SIGPIPE, which by
  // default ends the process.
  return c::send(as_raw_fd(), buf.data(), buf.size(), MSG_NOSIGNAL);
}

io::Result<::std::pair<usize, SocketAddr>> Socket::recv_from(::std::span<u8> buf, int flags) const {
  ::sockaddr_storage st;
  __builtin_memset(&st, 0, sizeof st);
  ::socklen_t len = sizeof st;
  // len goes in as the size of st and comes back as the length of the sender's address, which the
  // conversion below relies on.
  auto n = VESK_TRY(c::recvfrom(as_raw_fd(), buf.data(), buf.size(), flags, reinterpret_cast<::sockaddr*>(&st), &len));
  auto a = VESK_TRY(sys_common::net::sockaddr_to_addr(reinterpret_cast<const ::sockaddr*>(&st), len));
  return core::Ok(::std::pair<usize, SocketAddr>(n, a));
}

io::Result<usize> Socket::send_to(::std::span<const u8> buf, const SocketAddr& dst) const {
  auto repr = sys_common::net::to_c_repr(dst);
  return c::sendto(as_raw_fd(), buf.data(), buf.size(), MSG_NOSIGNAL, repr.as_ptr(), repr.len);
}

// The kernel marks descriptors that arrive in control messages close-on-exec as it creates them,
// so no exec in another thread can inherit them in between.
io::Result<usize> Socket::recv_msg(::msghdr* msg) const { return c::recvmsg(as_raw_fd(), msg, MSG_CMSG_CLOEXEC); }
io::Result<usize> Socket::send_msg(const ::msghdr* msg) const { return c::sendmsg(as_raw_fd(), msg, 0); }

io::Result<Unit> Socket::shutdown(Shutdown how) const {
  const int h = how == Shutdown::Read ? SHUT_RD : how == Shutdown::Write ? SHUT_WR : SHUT_RDWR;
  return c::shutdown(as_raw_fd(), h);
}

namespace {
// Shared by socket_addr and peer_addr: call is getsockname or getpeername, which fill the storage
// and length alike.
template <class F>
io::Result<SocketAddr> name_of(RawFd fd, F call) {
  ::sockaddr_storage st;
  __builtin_memset(&st, 0, sizeof st);
  ::socklen_t len = sizeof st;
  VESK_TRY(call(fd, reinterpret_cast<::sockaddr*>(&st), &len));
  return sys_common::net::sockaddr_to_addr(reinterpret_cast<const ::sockaddr*>(&st), len);
}
}  // namespace

io::Result<SocketAddr> Socket::socket_addr() const { return name_of(as_raw_fd(), c::getsockname); }
io::Result<SocketAddr> Socket::peer_addr() const { return name_of(as_raw_fd(), c::getpeername); }

// None leaves tv at zero, which the kernel takes as no time-out. A zero duration is therefore
// refused, as it would mean waiting for ever. 1.5 s becomes 1 s and 500000 microseconds.
io::Result<Unit> Socket::set_timeout(core::Option<Duration> d, TimeoutKind kind) const {
  ::timeval tv{0, 0};
  if (d.is_some()) {
    const Duration v = d.unwrap_unchecked();
    if (v.is_zero()) return core::Err(static_error(messages::ZERO_TIMEOUT));
    const u64 max = u64(::std::numeric_limits<i64>::max());
    // Capped because tv_sec is signed: a larger count would turn negative.
    tv.tv_sec = ::time_t(v.as_secs() > max ? max : v.as_secs());
    tv.tv_usec = ::suseconds_t(v.subsec_micros());
    // Below a microsecond the time-out would read as "off": use the floor.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  return c::setsockopt(as_raw_fd(), SOL_SOCKET, kind == TimeoutKind::Read ? SO_RCVTIMEO : SO_SNDTIMEO, tv);
}

io::Result<core::Option<Duration>> Socket::timeout(TimeoutKind kind) const {
  ::timeval v = VESK_TRY(c::getsockopt<::timeval>(as_raw_fd(), SOL_SOCKET, kind == TimeoutKind::Read ? SO_RCVTIMEO : SO_SNDTIMEO));
  if (v.tv_sec == 0 && v.tv_usec == 0) return core::Ok(core::Option<Duration>(core::None));
  // Microseconds to nanoseconds: 500000 becomes 500000000. tv_usec stays below a million, so the
  // product fits in u32.
  return core::Ok(core::Option<Duration>(core::Some(Duration::new_(u64(v.tv_sec), u32(v.tv_usec) * 1000))));
}

// Some(zero) is not None: it still switches lingering on, and closing a TCP socket then drops
// unsent data and resets the connection. Fractions of a second are cut, so 1.9 s is set as 1.
io::Result<Unit> Socket::set_linger(core::Option<Duration> d) const {
  ::linger l{0, 0};
  if (d.is_some()) {
    l.l_onoff = 1;
    l.l_linger = int(i32(u32(d.unwrap_unchecked().as_secs())));
  }
  return c::setsockopt(as_raw_fd(), SOL_SOCKET, SO_LINGER, l);
}

io::Result<core::Option<Duration>> Socket::linger() const {
  ::linger v = VESK_TRY(c::getsockopt<::linger>(as_raw_fd(), SOL_SOCKET, SO_LINGER));
  // The on flag decides, not the seconds, so lingering with 0 s reads back as Some(zero).
  if (v.l_onoff == 0) return core::Ok(core::Option<Duration>(core::None));
  return core::Ok(core::Option<Duration>(core::Some(Duration::from_secs(u64(i64(v.l_linger))))));
}

io::Result<Unit> Socket::set_int(int level, int name, int value) const {
  return c::setsockopt(as_raw_fd(), level, name, value);
}
io::Result<int> Socket::get_int(int level, int name) const { return c::getsockopt<int>(as_raw_fd(), level, name); }
// The bytes go to the kernel as they are, so len must match what value points to.
io::Result<Unit> Socket::set_raw(int level, int name, const void* value, u32 len) const {
  return libc::detail::status(::setsockopt(as_raw_fd(), level, name, value, ::socklen_t(len)));
}

namespace {
io::Result<bool> as_bool(io::Result<int> r) {
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(r.unwrap_unchecked() != 0);
}
}  // namespace

io::Result<Unit> Socket::set_nodelay(bool on) const { return set_int(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
io::Result<bool> Socket::nodelay() const { return as_bool(get_int(IPPROTO_TCP, TCP_NODELAY)); }
// Linux does not keep this setting for good: the kernel may return to delayed acknowledgements by
// itself.
io::Result<Unit> Socket::set_quickack(bool on) const { return set_int(IPPROTO_TCP, TCP_QUICKACK, on ? 1 : 0); }
io::Result<bool> Socket::quickack() const { return as_bool(get_int(IPPROTO_TCP, TCP_QUICKACK)); }
io::Result<Unit> Socket::set_passcred(bool on) const { return set_int(SOL_SOCKET, SO_PASSCRED, on ? 1 : 0); }
io::Result<bool> Socket::passcred() const { return as_bool(get_int(SOL_SOCKET, SO_PASSCRED)); }
io::Result<Unit> Socket::set_mark(u32 mark) const { return c::setsockopt(as_raw_fd(), SOL_SOCKET, SO_MARK, mark); }
io::Result<Unit> Socket::set_nonblocking(bool on) const { return libc::set_nonblocking(as_raw_fd(), on); }

// Reading SO_ERROR also clears it, so a second call gives None unless a new error has come. The
// outer error means that the query itself failed.
io::Result<core::Option<io::Error>> Socket::take_error() const {
  auto e = VESK_TRY(get_int(SOL_SOCKET, SO_ERROR));
  if (e == 0) return core::Ok(core::Option<io::Error>(core::None));
  return core::Ok(core::Option<io::Error>(core::Some(io::Error::from_raw_os_error(e))));
}

}  // namespace vesk::std::sys::unix::net
