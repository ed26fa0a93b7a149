// TCP over loopback: an echo between two threads on IPv4 and IPv6, the
// timed connect (refused, zero and tiny durations), options set and read
// back, peeking, vectored transfer, cloning, non-blocking reads, a peer that
// goes away, close-on-exec descriptors, the Debug forms, and UDP round trips.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include "harness.hpp"
#include "std/net_support.hpp"
#include "std/sync_threads.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/io/copy.hpp"
#include "vesk/std/net/mod.hpp"
#include "vesk/std/os/unix/net/mod.hpp"

using namespace vesk;
using core::None;
using core::Some;
using core::str;
using core::time::Duration;
namespace net = vesk::std::net;
namespace io = vesk::std::io;
using net::IpAddr;
using net::Ipv4Addr;
using net::Ipv6Addr;
using net::Shutdown;
using net::SocketAddr;
using net::SocketAddrV4;
using net::TcpListener;
using net::TcpStream;
using net::UdpSocket;

namespace {

using net_test::bytes;
using net_test::cloexec;
using net_test::ok;

TcpListener local_listener(IpAddr ip) { return ok(TcpListener::bind(SocketAddr(ip, 0))); }

bool nonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Writes everything, retrying short writes.
void write_all(const TcpStream& s, ::std::span<const u8> b) {
  while (!b.empty()) {
    usize n = ok(s.write(b));
    CHECK(n > 0);
    b = b.subspan(n);
  }
}
// Reads until end of stream.
alloc::Vec<u8> read_to_end(const TcpStream& s) {
  alloc::Vec<u8> out;
  u8 buf[65536];
  for (;;) {
    usize n = ok(s.read(::std::span<u8>(buf, sizeof buf)));
    if (n == 0) return out;
    out.extend_from_slice(::std::span<const u8>(buf, n));
  }
}

void echo_over(IpAddr ip) {
  TcpListener l = local_listener(ip);
  SocketAddr addr = ok(l.local_addr());
  CHECK(addr.ip() == ip);
  CHECK(addr.port() != 0);
  alloc::Vec<u8> data;
  for (usize i = 0; i < (1u << 20) + 7; ++i) data.push(u8(i * 131 + (i >> 9)));
  alloc::Vec<u8> got;
  SocketAddr client_local = addr;
  SocketAddr seen_peer = addr;
  sync_test::run_threads(2, [&](int who) {
    if (who == 0) {
      auto [s, peer] = ok(l.accept());
      seen_peer = peer;
      CHECK(cloexec(s.as_raw_fd()));
      alloc::Vec<u8> in = read_to_end(s);
      write_all(s, in.as_slice());
      // Dropping s closes the connection.
    } else {
      TcpStream c = ok(TcpStream::connect(addr));
      client_local = ok(c.local_addr());
      CHECK(ok(c.peer_addr()) == addr);
      write_all(c, data.as_slice());
      ok(c.shutdown(Shutdown::Write));
      got = read_to_end(c);
    }
  });
  CHECK(seen_peer == client_local);
  CHECK_EQ(got.len(), data.len());
  CHECK(got.as_slice().size() == data.as_slice().size() &&
        __builtin_memcmp(got.as_slice().data(), data.as_slice().data(), data.len()) == 0);
}

VESK_TEST(echo_ipv4_and_ipv6) {
  echo_over(IpAddr(Ipv4Addr::LOCALHOST));
  echo_over(IpAddr(Ipv6Addr::LOCALHOST));
}

VESK_TEST(connect_by_text_and_each_address) {
  TcpListener l = ok(TcpListener::bind("127.0.0.1:0"));
  u16 port = ok(l.local_addr()).port();
  TcpStream a = ok(TcpStream::connect("localhost", port));
  TcpStream b = ok(TcpStream::connect(VESK_FORMAT("127.0.0.1:{}", port).as_str()));
  // The first address is refused (its listener is gone); the second is taken.
  TcpListener gone = ok(TcpListener::bind("127.0.0.1:0"));
  SocketAddr closed = ok(gone.local_addr());
  { TcpListener drop = ::std::move(gone); }
  const SocketAddr list[] = {closed, ok(l.local_addr())};
  TcpStream c = ok(TcpStream::connect(::std::span<const SocketAddr>(list, 2)));
  CHECK(ok(c.peer_addr()) == list[1]);
  // Only refused addresses: the last error.
  auto refused = TcpStream::connect(::std::span<const SocketAddr>(list, 1));
  CHECK(refused.is_err() && refused.unwrap_err_unchecked().kind() == io::ErrorKind::ConnectionRefused);
  auto none = TcpStream::connect(::std::span<const SocketAddr>(list, 0));
  CHECK_EQ(VESK_FORMAT("{}", none.unwrap_err_unchecked()), VESK_FORMAT("could not resolve to any addresses"));
  for (int i = 0; i < 3; ++i) (void)ok(l.accept());
}

VESK_TEST(connect_timeout) {
  TcpListener gone = ok(TcpListener::bind("127.0.0.1:0"));
  SocketAddr closed = ok(gone.local_addr());
  { TcpListener drop = ::std::move(gone); }

  // Refused: the socket's pending error, not a time-out.
  auto r = TcpStream::connect_timeout(closed, Duration::from_secs(5));
  CHECK(r.is_err());
  CHECK(r.unwrap_err_unchecked().kind() == io::ErrorKind::ConnectionRefused);

  // A zero duration never waits: refused at once, or the fixed error.
  auto z = TcpStream::connect_timeout(closed, Duration::from_secs(0));
  CHECK(z.is_err());
  auto zk = z.unwrap_err_unchecked().kind();
  CHECK(zk == io::ErrorKind::ConnectionRefused || zk == io::ErrorKind::InvalidInput);
  if (zk == io::ErrorKind::InvalidInput)
    CHECK_EQ(VESK_FORMAT("{}", z.unwrap_err_unchecked()), VESK_FORMAT("cannot set a 0 duration timeout"));

  // A listening address connects and the stream is blocking again.
  TcpListener l = ok(TcpListener::bind("127.0.0.1:0"));
  TcpStream s = ok(TcpStream::connect_timeout(ok(l.local_addr()), Duration::from_secs(5)));
  CHECK(!nonblocking(s.as_raw_fd()));
  CHECK(cloexec(s.as_raw_fd()));

  // An address that does not answer, with 1 ns: timed out (or the
  // connect's own error where the network is unreachable).
  auto t = TcpStream::connect_timeout(SocketAddr(SocketAddrV4(Ipv4Addr(10, 255, 255, 1), 80)), Duration::new_(0, 1));
  CHECK(t.is_err());
  if (t.unwrap_err_unchecked().kind() == io::ErrorKind::TimedOut)
    CHECK_EQ(VESK_FORMAT("{}", t.unwrap_err_unchecked()), VESK_FORMAT("connection timed out"));
}

// The kernel keeps socket time-outs in scheduler ticks and reports them
// rounded up to one (4 ms at 250 Hz), so a read-back value is the set one or
// at most a tick above it; never "off".
bool near(core::Option<Duration> got, Duration want) {
  if (got.is_none()) return false;
  Duration g = got.unwrap_unchecked();
  return g >= want && g <= want + Duration::new_(0, 10'000'000);
}

VESK_TEST(timeouts_set_and_read_back) {
  TcpListener l = ok(TcpListener::bind("127.0.0.1:0"));
  TcpStream s = ok(TcpStream::connect(ok(l.local_addr())));
  UdpSocket u = ok(UdpSocket::bind("127.0.0.1:0"));
  static const struct {
    Duration set;
    Duration want;
  } cases[] = {
      {Duration::new_(0, 1), Duration::new_(0, 1000)},  // below a microsecond: the floor
      {Duration::new_(0, 999), Duration::new_(0, 1000)},
      {Duration::new_(0, 1999), Duration::new_(0, 1000)},  // cut to microseconds
      {Duration::new_(1, 500'000'000), Duration::new_(1, 500'000'000)},
      {Duration::from_secs(3600), Duration::from_secs(3600)},
  };
  for (const auto& c : cases) {
    ok(s.set_read_timeout(Some(c.set)));
    ok(s.set_write_timeout(Some(c.set)));
    CHECK(near(ok(s.read_timeout()), c.want));
    CHECK(near(ok(s.write_timeout()), c.want));
    ok(u.set_read_timeout(Some(c.set)));
    CHECK(near(ok(u.read_timeout()), c.want));
  }
  ok(s.set_read_timeout(None));
  CHECK(ok(s.read_timeout()).is_none());
  ok(u.set_write_timeout(None));
  CHECK(ok(u.write_timeout()).is_none());
  auto zero = s.set_read_timeout(Some(Duration::from_secs(0)));
  CHECK(zero.is_err() && zero.unwrap_err_unchecked().kind() == io::ErrorKind::InvalidInput);
  CHECK_EQ(VESK_FORMAT("{}", zero.unwrap_err_unchecked()), VESK_FORMAT("cannot set a 0 duration timeout"));
  CHECK(ok(s.read_timeout()).is_none());  // nothing was set

  // A read time-out ends a read that gets nothing.
  ok(s.set_read_timeout(Some(Duration::new_(0, 20'000'000))));
  u8 b[4];
  auto r = s.read(::std::span<u8>(b, 4));
  CHECK(r.is_err());
  auto k = r.unwrap_err_unchecked().kind();
  CHECK(k == io::ErrorKind::WouldBlock || k == io::ErrorKind::TimedOut);
  (void)ok(l.accept());
}

VESK_TEST(options) {
  TcpListener l = ok(TcpListener::bind("127.0.0.1:0"));
  TcpStream s = ok(TcpStream::connect(ok(l.local_addr())));
  ok(s.set_linger(Some(Duration::from_secs(5))));
  CHECK(ok(s.linger()) == Some(Duration::from_secs(5)));
  ok(s.set_linger(Some(Duration::new_(2, 900'000'000))));  // whole seconds
  CHECK(ok(s.linger()) == Some(Duration::from_secs(2)));
  ok(s.set_linger(None));
  CHECK(ok(s.linger()).is_none());
  for (bool on : {true, false}) {
    ok(s.set_nodelay(on));
    CHECK_EQ(ok(s.nodelay()), on);
  }
  ok(s.set_quickack(true));
  (void)ok(s.quickack());  // the kernel may clear it again at any time
  ok(s.set_ttl(17));
  CHECK_EQ(ok(s.ttl()), u32(17));
  ok(l.set_ttl(33));
  CHECK_EQ(ok(l.ttl()), u32(33));
  CHECK(ok(s.take_error()).is_none());
  CHECK(ok(l.take_error()).is_none());

  TcpListener l6 = ok(TcpListener::bind("[::1]:0"));
  auto v6only = l6.only_v6();
  CHECK(v6only.is_ok());
  // Only settable before bind; on a bound socket the kernel refuses it.
  auto set = l6.set_only_v6(!v6only.unwrap_unchecked());
  CHECK(set.is_err() || ok(l6.only_v6()) != v6only.unwrap_unchecked());

  UdpSocket u = ok(UdpSocket::bind("127.0.0.1:0"));
  for (bool on : {true, false}) {
    ok(u.set_broadcast(on));
    CHECK_EQ(ok(u.broadcast()), on);
    ok(u.set_multicast_loop_v4(on));
    CHECK_EQ(ok(u.multicast_loop_v4()), on);
  }
  ok(u.set_multicast_ttl_v4(9));
  CHECK_EQ(ok(u.multicast_ttl_v4()), u32(9));
  ok(u.set_ttl(40));
  CHECK_EQ(ok(u.ttl()), u32(40));
  UdpSocket u6 = ok(UdpSocket::bind("[::1]:0"));
  for (bool on : {true, false}) {
    ok(u6.set_multicast_loop_v6(on));
    CHECK_EQ(ok(u6.multicast_loop_v6()), on);
  }
  UdpSocket any = ok(UdpSocket::bind("0.0.0.0:0"));
  ok(any.join_multicast_v4(Ipv4Addr(224, 0, 0, 123), Ipv4Addr::UNSPECIFIED));
  ok(any.leave_multicast_v4(Ipv4Addr(224, 0, 0, 123), Ipv4Addr::UNSPECIFIED));
  // Leaving a group not joined is the kernel's error.
  CHECK(any.leave_multicast_v4(Ipv4Addr(224, 0, 0, 124), Ipv4Addr::UNSPECIFIED).is_err());
  // The same for an IPv6 group on the loopback interface (index 1); the
  // second leave shows the first one reached the kernel.
  const Ipv6Addr group = Ipv6Addr::from_str("ff02::123").unwrap();
  ok(u6.join_multicast_v6(group, 1));
  ok(u6.leave_multicast_v6(group, 1));
  CHECK(u6.leave_multicast_v6(group, 1).is_err());
  (void)ok(l.accept());
}

VESK_TEST(peek_vectored_clone_nonblocking) {
  TcpListener l = ok(TcpListener::bind("127.0.0.1:0"));
  TcpStream c = ok(TcpStream::connect(ok(l.local_addr())));
  TcpStream s = ::std::move(ok(l.accept()).first);

  // Non-blocking with nothing to read: WouldBlock at once.
  ok(s.set_nonblocking(true));
  u8 b[16];
  auto wb = s.read(::std::span<u8>(b, sizeof b));
  CHECK(wb.is_err() && wb.unwrap_err_unchecked().kind() == io::ErrorKind::WouldBlock);
  ok(s.set_nonblocking(false));

  const u8 one[] = {'a', 'b', 'c'};
  const u8 two[] = {'d', 'e'};
  io::IoSlice out[] = {io::IoSlice(one, 3), io::IoSlice(two, 2)};
  CHECK_EQ(ok(c.write_vectored(::std::span<const io::IoSlice>(out, 2))), usize(5));
  pollfd p{s.as_raw_fd(), POLLIN, 0};
  CHECK(poll(&p, 1, 5000) == 1);
  CHECK_EQ(ok(s.peek(::std::span<u8>(b, 2))), usize(2));
  CHECK(b[0] == 'a' && b[1] == 'b');
  TcpStream s2 = ok(s.try_clone());
  CHECK(s2.as_raw_fd() != s.as_raw_fd() && s2.as_raw_fd() >= 3);
  CHECK(cloexec(s2.as_raw_fd()));
  u8 x[2], y[8];
  io::IoSliceMut in[] = {io::IoSliceMut(x, 2), io::IoSliceMut(y, 8)};
  usize got = 0;
  while (got < 5) got += ok(s2.read_vectored(::std::span<io::IoSliceMut>(in, 2)));
  CHECK(x[0] == 'a' && x[1] == 'b' && y[0] == 'c' && y[1] == 'd' && y[2] == 'e');
  ok(c.flush());
}

VESK_TEST(peer_goes_away) {
  TcpListener l = ok(TcpListener::bind("127.0.0.1:0"));
  TcpStream c = ok(TcpStream::connect(ok(l.local_addr())));
  {
    TcpStream s = ::std::move(ok(l.accept()).first);
    write_all(s, bytes("bye"));
  }
  // What was sent before the close is read, then the end of the stream.
  u8 b[8];
  usize n = 0;
  for (;;) {
    usize k = ok(c.read(::std::span<u8>(b + n, sizeof b - n)));
    if (k == 0) break;
    n += k;
  }
  CHECK_EQ(n, usize(3));
  // Writing to the closed connection: a reset, then BrokenPipe, and no
  // SIGPIPE (send carries MSG_NOSIGNAL) even with the signal's default action.
  const auto& o = vesk_test::forked([&] {
    signal(SIGPIPE, SIG_DFL);
    u8 chunk[4096] = {};
    for (int i = 0; i < 1000; ++i) {
      auto r = c.write(::std::span<const u8>(chunk, sizeof chunk));
      if (r.is_err()) {
        auto k = r.unwrap_err_unchecked().kind();
        _exit(k == io::ErrorKind::BrokenPipe || k == io::ErrorKind::ConnectionReset ? 0 : 2);
      }
    }
    _exit(3);
  });
  CHECK(o.exited_with(0));
}

VESK_TEST(incoming_and_debug_forms) {
  TcpListener l = ok(TcpListener::bind("127.0.0.1:0"));
  SocketAddr addr = ok(l.local_addr());
  TcpStream c = ok(TcpStream::connect(addr));
  auto inc = l.incoming();
  auto first = inc.next();
  CHECK(first.is_some());
  TcpStream s = ok(::std::move(first.unwrap_unchecked()));
  CHECK(ok(s.local_addr()) == addr);

  auto text = VESK_FORMAT("{:?}", c);
  CHECK_EQ(text,
           VESK_FORMAT("TcpStream {{ addr: {:?}, peer: {:?}, fd: {} }}", ok(c.local_addr()), addr, c.as_raw_fd()));
  CHECK_EQ(VESK_FORMAT("{:?}", l), VESK_FORMAT("TcpListener {{ addr: {:?}, fd: {} }}", addr, l.as_raw_fd()));
  CHECK_EQ(VESK_FORMAT("{:?}", inc), VESK_FORMAT("Incoming {{ listener: {:?} }}", l));
  UdpSocket u = ok(UdpSocket::bind("127.0.0.1:0"));
  CHECK_EQ(VESK_FORMAT("{:?}", u),
           VESK_FORMAT("UdpSocket {{ addr: {:?}, fd: {} }}", ok(u.local_addr()), u.as_raw_fd()));
  // After the peer is gone (shut down on both sides) the peer field is left out
  // only when the query fails; a listener has no peer at all.
  TcpStream from_listener = TcpStream::from_raw_fd(ok(l.try_clone()).into_raw_fd());
  CHECK_EQ(VESK_FORMAT("{:?}", from_listener),
           VESK_FORMAT("TcpStream {{ addr: {:?}, fd: {} }}", addr, from_listener.as_raw_fd()));
  CHECK(cloexec(l.as_raw_fd()));
  CHECK_EQ(VESK_FORMAT("{:?} {:?} {:?}", Shutdown::Read, Shutdown::Write, Shutdown::Both),
           VESK_FORMAT("Read Write Both"));

  auto owning = ok(TcpListener::bind("127.0.0.1:0"));
  SocketAddr oa = ok(owning.local_addr());
  auto into = ::std::move(owning).into_incoming();
  TcpStream c2 = ok(TcpStream::connect(oa));
  auto got = into.next();
  CHECK(got.is_some() && got.unwrap_unchecked().is_ok());
}

VESK_TEST(udp_round_trips) {
  UdpSocket a = ok(UdpSocket::bind("127.0.0.1:0"));
  UdpSocket b = ok(UdpSocket::bind(SocketAddr(IpAddr(Ipv4Addr::LOCALHOST), 0)));
  SocketAddr aa = ok(a.local_addr()), ba = ok(b.local_addr());
  CHECK(cloexec(a.as_raw_fd()));
  CHECK_EQ(ok(a.send_to(bytes("hello"), ba)), usize(5));
  u8 buf[64];
  auto [n1, from1] = ok(b.peek_from(::std::span<u8>(buf, sizeof buf)));
  CHECK_EQ(n1, usize(5));
  CHECK(from1 == aa);
  auto [n2, from2] = ok(b.recv_from(::std::span<u8>(buf, 3)));  // the rest of the datagram is dropped
  CHECK_EQ(n2, usize(3));
  CHECK(from2 == aa && buf[0] == 'h' && buf[2] == 'l');
  // Destinations given as text; one that resolves to nothing.
  CHECK_EQ(ok(b.send_to(bytes("x"), VESK_FORMAT("127.0.0.1:{}", aa.port()).as_str())), usize(1));
  CHECK_EQ(ok(a.recv_from(::std::span<u8>(buf, sizeof buf))).first, usize(1));
  auto nowhere = a.send_to(bytes("x"), ::std::span<const SocketAddr>());
  CHECK(nowhere.is_err() && nowhere.unwrap_err_unchecked().kind() == io::ErrorKind::InvalidInput);
  CHECK_EQ(VESK_FORMAT("{}", nowhere.unwrap_err_unchecked()), VESK_FORMAT("no addresses to send data to"));

  // Connected: send and recv with the one peer.
  CHECK(a.peer_addr().is_err());
  ok(a.connect(ba));
  ok(b.connect(aa));
  CHECK(ok(a.peer_addr()) == ba);
  CHECK_EQ(ok(a.send(bytes("ping"))), usize(4));
  CHECK_EQ(ok(b.peek(::std::span<u8>(buf, sizeof buf))), usize(4));
  CHECK_EQ(ok(b.recv(::std::span<u8>(buf, sizeof buf))), usize(4));
  CHECK(__builtin_memcmp(buf, "ping", 4) == 0);
  UdpSocket c = ok(b.try_clone());
  CHECK_EQ(ok(c.send(bytes("pong!"))), usize(5));
  CHECK_EQ(ok(a.recv(::std::span<u8>(buf, sizeof buf))), usize(5));

  // IPv6 too, with an empty datagram.
  UdpSocket x = ok(UdpSocket::bind("[::1]:0"));
  UdpSocket y = ok(UdpSocket::bind("[::1]:0"));
  CHECK_EQ(ok(x.send_to(::std::span<const u8>(), ok(y.local_addr()))), usize(0));
  auto [n3, from3] = ok(y.recv_from(::std::span<u8>(buf, sizeof buf)));
  CHECK_EQ(n3, usize(0));
  CHECK(from3 == ok(x.local_addr()));
  ok(y.set_nonblocking(true));
  auto wb = y.recv_from(::std::span<u8>(buf, sizeof buf));
  CHECK(wb.is_err() && wb.unwrap_err_unchecked().kind() == io::ErrorKind::WouldBlock);
}

}  // namespace

namespace {

// The sockets are streams: the io algorithms and the members the mixins give.
VESK_TEST(streams_interfaces) {
  static_assert(io::Read<TcpStream> && io::Write<TcpStream>);
  static_assert(io::Read<const TcpStream> && io::Write<const TcpStream>);
  TcpListener l = ok(TcpListener::bind("127.0.0.1:0"));
  TcpStream c = ok(TcpStream::connect(ok(l.local_addr())));
  TcpStream s = ::std::move(ok(l.accept()).first);
  ok(c.write_all(bytes("line one\nline two\n")));
  ok(VESK_WRITE(c, "{} and {}\n", 3, "four"));
  ok(c.shutdown(Shutdown::Write));
  alloc::String text;
  CHECK_EQ(ok(s.read_to_string(text)), usize(29));
  CHECK_EQ(text, VESK_FORMAT("line one\nline two\n3 and four\n"));
  u8 b[4];
  auto short_read = s.read_exact(::std::span<u8>(b, 4));
  CHECK(short_read.is_err() && short_read.unwrap_err_unchecked().kind() == io::ErrorKind::UnexpectedEof);

  // The general stream copy, from a Unix stream into a TCP stream.
  auto [ua, ub] = ok(vesk::std::os::unix::net::UnixStream::pair());
  TcpStream c2 = ok(TcpStream::connect(ok(l.local_addr())));
  TcpStream s2 = ::std::move(ok(l.accept()).first);
  alloc::Vec<u8> data;
  for (usize i = 0; i < 100000; ++i) data.push(u8(i % 251));
  alloc::Vec<u8> got;
  sync_test::run_threads(3, [&](int who) {
    if (who == 0) {
      ok(ua.write_all(data.as_slice()));
      ok(ua.shutdown(Shutdown::Write));
    } else if (who == 1) {
      CHECK_EQ(ok(io::copy(ub, c2)), u64(100000));
      ok(c2.shutdown(Shutdown::Write));
    } else {
      ok(s2.read_to_end(got));
    }
  });
  CHECK(got.len() == data.len() && __builtin_memcmp(got.as_slice().data(), data.as_slice().data(), data.len()) == 0);
}

}  // namespace
