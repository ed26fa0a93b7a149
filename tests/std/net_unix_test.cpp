// Unix-domain sockets in a temporary directory and under abstract names:
// stream echo, datagrams from named and unnamed senders, the path length
// limits, address kinds and their Debug forms, peer credentials, and
// descriptors and credentials passed as ancillary data (three sent, three
// received and one read through; truncation when the buffer is too small),
// with the control-message layout checked byte by byte.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness.hpp"
#include "std/net_support.hpp"
#include "std/sync_threads.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/os/unix/net/mod.hpp"

using namespace vesk;
using core::str;
namespace io = vesk::std::io;
namespace un = vesk::std::os::unix::net;
using un::SocketAddr;
using un::SocketAncillary;
using un::UnixDatagram;
using un::UnixListener;
using un::UnixStream;
using vesk::std::net::Shutdown;
using vesk::std::path::Path;

namespace {

using net_test::bytes;
using net_test::cloexec;
using net_test::ok;

Path path_of(const alloc::String& s) { return Path(s.as_str()); }

// A fresh directory under /tmp, removed with what is in it at the end.
struct TempDir {
  // Holds the template and then the finished directory name. mkdtemp rewrites the six X characters
  // in place, so the buffer has to be writable and has to outlive each use of dir().
  char buf[64];
  TempDir() {
    // The template is 21 characters; copying 22 bytes brings its terminating NUL along, which both
    // mkdtemp and the strlen in dir() depend on.
    __builtin_memcpy(buf, "/tmp/vesk-unix-XXXXXX", 22);
    if (mkdtemp(buf) == nullptr) abort();
  }
  // Closing a bound Unix socket leaves its file behind, so the whole tree is removed here. The
  // tests declare the TempDir before their sockets; destruction runs in reverse, so the sockets
  // are closed by the time the directory goes.
  ~TempDir() {
    alloc::String cmd = VESK_FORMAT("rm -rf {}", dir());
    (void)system(reinterpret_cast<const char*>(alloc::CString::new_(cmd.as_bytes()).unwrap().as_ptr()));
  }
  str dir() const { return str::from_utf8_unchecked(buf, __builtin_strlen(buf)); }
  // An empty name yields the directory with a trailing slash, 22 bytes in all. The length tests
  // start from that and pad it to an exact size.
  alloc::String join(str name) const { return VESK_FORMAT("{}/{}", dir(), name); }
};

// An abstract name unique to this process.
alloc::String abstract_name(str tag) { return VESK_FORMAT("vesk-test-{}-{}", getpid(), tag); }

// Joins the error's kind and its message, as in "InvalidInput path must be shorter than SUN_LEN",
// so one comparison covers both. The result must hold an error, because the unwrap does not check.
template <class E>
alloc::String err_text(const E& r) {
  return VESK_FORMAT("{:?} {}", r.unwrap_err_unchecked().kind(), r.unwrap_err_unchecked());
}

// The listener is bound before the threads start, so the client cannot connect too early. Thread 0
// echoes until it reads 0 bytes; thread 1 sends, closes its writing half and collects the reply
// until the server's stream is dropped.
VESK_TEST(stream_echo_over_a_pathname) {
  TempDir tmp;
  alloc::String p = tmp.join("sock");
  UnixListener l = ok(UnixListener::bind(path_of(p)));
  CHECK(cloexec(l.as_raw_fd()));
  SocketAddr la = ok(l.local_addr());
  CHECK(la.as_pathname().is_some());
  // The length equals that of the path passed in, so the NUL terminator stored in the socket
  // address is not counted as part of the name.
  CHECK(la.as_pathname().unwrap_unchecked().as_bytes().size() == p.len());
  CHECK(la.as_abstract_name().is_none() && !la.is_unnamed());
  CHECK_EQ(VESK_FORMAT("{:?}", la), VESK_FORMAT("\"{}\" (pathname)", p));

  alloc::Vec<u8> got;
  sync_test::run_threads(2, [&](int who) {
    if (who == 0) {
      auto [s, peer] = ok(l.accept());
      // The client connects without binding first, so it has no name for accept to report.
      CHECK(peer.is_unnamed());
      CHECK(cloexec(s.as_raw_fd()));
      u8 buf[256];
      for (;;) {
        usize n = ok(s.read(::std::span<u8>(buf, sizeof buf)));
        if (n == 0) break;
        CHECK_EQ(ok(s.write(::std::span<const u8>(buf, n))), n);
      }
    } else {
      UnixStream c = ok(UnixStream::connect(path_of(p)));
      CHECK(ok(c.local_addr()).is_unnamed());
      CHECK_EQ(VESK_FORMAT("{:?}", ok(c.peer_addr())), VESK_FORMAT("\"{}\" (pathname)", p));
      CHECK_EQ(VESK_FORMAT("{:?}", c),
               VESK_FORMAT("UnixStream {{ fd: {}, local: (unnamed), peer: \"{}\" (pathname) }}", c.as_raw_fd(), p));
      CHECK_EQ(ok(c.write(bytes("echo me"))), usize(7));
      // This ends the server's read loop. Without it the server would wait for more input while
      // the client waits for the end of the reply, and neither thread would finish.
      ok(c.shutdown(Shutdown::Write));
      u8 buf[16];
      for (;;) {
        usize n = ok(c.read(::std::span<u8>(buf, sizeof buf)));
        if (n == 0) break;
        got.extend_from_slice(::std::span<const u8>(buf, n));
      }
    }
  });
  CHECK_EQ(alloc::String::from_utf8(::std::move(got)).unwrap(), VESK_FORMAT("echo me"));
  CHECK_EQ(VESK_FORMAT("{:?}", l),
           VESK_FORMAT("UnixListener {{ fd: {}, local: \"{}\" (pathname) }}", l.as_raw_fd(), p));
  // A second bind of the same path: the kernel's error.
  auto again = UnixListener::bind(path_of(p));
  CHECK(again.is_err() && again.unwrap_err_unchecked().kind() == io::ErrorKind::AddrInUse);
  // accept can go on yielding connections without end, so the lower bound is the largest usize and
  // there is no upper bound.
  auto sh = l.incoming().size_hint();
  CHECK(sh.first == usize(-1) && sh.second.is_none());
}

// On Linux sun_path has 108 bytes. A pathname needs one of them for its terminator, which makes
// 107 the longest path accepted and 108 the first one refused, for listeners, streams and datagram
// sockets alike.
VESK_TEST(path_length_limits) {
  TempDir tmp;
  // Absolute paths of exactly 107 and 108 bytes.
  alloc::String p107 = tmp.join("");
  while (p107.len() < 107) p107.push_str("a");
  alloc::String p108 = p107.clone();
  p108.push_str("b");
  CHECK_EQ(p107.len(), usize(107));
  UnixListener l = ok(UnixListener::bind(path_of(p107)));
  CHECK_EQ(VESK_FORMAT("{:?}", ok(l.local_addr())), VESK_FORMAT("\"{}\" (pathname)", p107));
  UnixStream c = ok(UnixStream::connect(path_of(p107)));
  (void)c;
  static const char TOO_LONG[] = "InvalidInput path must be shorter than SUN_LEN";
  static const char NUL[] = "InvalidInput paths must not contain interior null bytes";
  CHECK_EQ(err_text(UnixListener::bind(path_of(p108))), alloc::String::from(TOO_LONG));
  CHECK_EQ(err_text(UnixStream::connect(path_of(p108))), alloc::String::from(TOO_LONG));
  CHECK_EQ(err_text(UnixDatagram::bind(path_of(p108))), alloc::String::from(TOO_LONG));
  // The zero sits at index 6 of 8 bytes. The path is built from a span with an explicit size,
  // since a C string would end at the zero and hide the case.
  const u8 with_nul[] = {'/', 't', 'm', 'p', '/', 'a', 0, 'b'};
  Path nul = Path::from_bytes(::std::span<const u8>(with_nul, sizeof with_nul));
  CHECK_EQ(err_text(UnixListener::bind(nul)), alloc::String::from(NUL));
  CHECK_EQ(err_text(SocketAddr::from_pathname(nul)), alloc::String::from(NUL));
  auto d = ok(UnixDatagram::unbound());
  CHECK_EQ(err_text(d.send_to(bytes("x"), nul)), alloc::String::from(NUL));
  // The zero-byte check comes first, even for a path that is also too long.
  alloc::String long_nul = p108.clone();
  // The length 1 is given explicitly because strlen of this literal would be 0. The result is 109
  // bytes long and holds a zero, so both errors would apply and the check below shows which one
  // wins.
  long_nul.push_str(str::from_utf8_unchecked("\0", 1));
  CHECK_EQ(err_text(SocketAddr::from_pathname(path_of(long_nul))), alloc::String::from(NUL));
  // An empty path is the bare family: unnamed.
  CHECK(ok(SocketAddr::from_pathname(Path(""))).is_unnamed());
  // The two bytes are the sun_family field alone. For "/x" the length is 2 for the family, 2 for
  // the path and 1 for the terminator, which gives 5.
  CHECK_EQ(ok(SocketAddr::from_pathname(Path(""))).len(), u32(2));
  CHECK_EQ(ok(SocketAddr::from_pathname(Path("/x"))).len(), u32(5));
}

VESK_TEST(abstract_names_and_address_forms) {
  alloc::String name = abstract_name("abs");
  // An abstract name has no file behind it and disappears with its socket, so no TempDir is needed
  // here. The process id in the name keeps parallel runs from colliding.
  SocketAddr a = ok(SocketAddr::from_abstract_name(name.as_bytes()));
  UnixListener l = ok(UnixListener::bind_addr(a));
  UnixStream c = ok(UnixStream::connect_addr(a));
  SocketAddr la = ok(l.local_addr());
  CHECK(la.as_abstract_name().is_some() && la.as_pathname().is_none());
  auto n = la.as_abstract_name().unwrap_unchecked();
  // In the socket address an abstract name follows a leading zero byte. The equal sizes show that
  // this marker is not returned as part of the name.
  CHECK(n.size() == name.len() && __builtin_memcmp(n.data(), name.as_ptr(), n.size()) == 0);
  CHECK_EQ(VESK_FORMAT("{:?}", la), VESK_FORMAT("\"{}\" (abstract)", name));
  (void)ok(l.accept());

  // The length is stored beside each name because a name may contain zeros: strlen would see one
  // byte in the first entry, not three. The empty name is still abstract and must not be shown as
  // unnamed.
  static const struct {
    const char* name;
    usize len;
    const char* shown;
  } forms[] = {
      {"a\0b", 3, "\"a\\x00b\" (abstract)"},
      {"", 0, "\"\" (abstract)"},
      {"\t\r\n'\"\\", 6, "\"\\t\\r\\n\\'\\\"\\\\\" (abstract)"},
      {"\x7f\xff~", 3, "\"\\x7f\\xff~\" (abstract)"},
  };
  for (const auto& f : forms) {
    SocketAddr x =
        ok(SocketAddr::from_abstract_name(::std::span<const u8>(reinterpret_cast<const u8*>(f.name), f.len)));
    // Tab, carriage return, newline, quotes and backslash get short escapes, and the other bytes
    // outside printable ASCII become two hex digits. So 0x7f and 0xff are escaped while the tilde,
    // 0x7e, is printed as it is.
    CHECK_EQ(VESK_FORMAT("{:?}", x), alloc::String::from(str::from_utf8_unchecked(f.shown, __builtin_strlen(f.shown))));
  }
  CHECK_EQ(VESK_FORMAT("{:?}", SocketAddr::unnamed()), VESK_FORMAT("(unnamed)"));
  u8 long_name[107] = {};
  // The leading zero byte takes one of the 108 bytes of sun_path, leaving 107 for the name. A name
  // made of zeros is valid, so only the length decides between this case and the next.
  CHECK(SocketAddr::from_abstract_name(::std::span<const u8>(long_name, 107)).is_ok());
  u8 too_long[108] = {};
  CHECK(SocketAddr::from_abstract_name(::std::span<const u8>(too_long, 108)).is_err());

  // From the kernel's parts: length 0 is unnamed; another family is refused.
  ::sockaddr_un raw;
  __builtin_memset(&raw, 0, sizeof raw);
  CHECK(ok(SocketAddr::from_parts(raw, 0)).is_unnamed());
  raw.sun_family = AF_INET;
  CHECK_EQ(err_text(SocketAddr::from_parts(raw, 16)),
           VESK_FORMAT("InvalidInput file descriptor did not correspond to a Unix socket"));
}

VESK_TEST(pair_credentials_and_options) {
  auto [a, b] = ok(UnixStream::pair());
  CHECK(cloexec(a.as_raw_fd()) && cloexec(b.as_raw_fd()));
  // For a socket pair the peer credentials are those of the process that created it, so they can
  // be compared with this process's own ids.
  un::UCred cred = ok(a.peer_cred());
  CHECK_EQ(cred.uid, u32(getuid()));
  CHECK_EQ(cred.gid, u32(getgid()));
  CHECK(cred.pid.is_some());
  CHECK_EQ(cred.pid.unwrap_unchecked(), i32(getpid()));
  CHECK_EQ(VESK_FORMAT("{:?}", cred),
           VESK_FORMAT("UCred {{ uid: {}, gid: {}, pid: Some({}) }}", getuid(), getgid(), getpid()));
  CHECK(ok(a.local_addr()).is_unnamed() && ok(a.peer_addr()).is_unnamed());
  CHECK_EQ(VESK_FORMAT("{:?}", a),
           VESK_FORMAT("UnixStream {{ fd: {}, local: (unnamed), peer: (unnamed) }}", a.as_raw_fd()));
  // Ending on false matters as well as testing both values: it leaves the option off for the
  // transfers further down.
  for (bool on : {true, false}) {
    ok(a.set_passcred(on));
    CHECK_EQ(ok(a.passcred()), on);
  }
  // Setting a mark needs CAP_NET_ADMIN.
  auto mark = a.set_mark(7);
  CHECK(mark.is_ok() || mark.unwrap_err_unchecked().kind() == io::ErrorKind::PermissionDenied);
  // Besides being read back, the limit bounds the later peek and reads on this socket, so a lost
  // message would give an error after two seconds and not a hang.
  ok(a.set_read_timeout(core::Some(core::time::Duration::from_secs(2))));
  CHECK(ok(a.read_timeout()) == core::Some(core::time::Duration::from_secs(2)));
  CHECK(ok(a.take_error()).is_none());
  CHECK_EQ(ok(b.write(bytes("ab"))), usize(2));
  u8 buf[4];
  CHECK_EQ(ok(a.peek(::std::span<u8>(buf, 4))), usize(2));
  UnixStream a2 = ok(a.try_clone());
  // The clone is a second descriptor for the same socket. The peek left both bytes queued, and
  // taking them here empties the queue for a as well.
  CHECK_EQ(ok(a2.read(::std::span<u8>(buf, 4))), usize(2));
  ok(b.shutdown(Shutdown::Both));
  // Zero means end of stream. It also confirms that the clone consumed the bytes, since data still
  // queued would be returned before the end.
  CHECK_EQ(ok(a.read(::std::span<u8>(buf, 4))), usize(0));
}

VESK_TEST(datagrams) {
  TempDir tmp;
  alloc::String rp = tmp.join("recv");
  UnixDatagram r = ok(UnixDatagram::bind(path_of(rp)));
  UnixDatagram unbound = ok(UnixDatagram::unbound());
  // The sender has no address of its own, so the receiver sees it as unnamed. The next two calls
  // get the same datagram: peek_from leaves it queued and recv_from removes it.
  CHECK_EQ(ok(unbound.send_to(bytes("hi"), path_of(rp))), usize(2));
  u8 buf[16];
  auto [n, from] = ok(r.peek_from(::std::span<u8>(buf, sizeof buf)));
  CHECK_EQ(n, usize(2));
  CHECK_EQ(VESK_FORMAT("{:?}", from), VESK_FORMAT("(unnamed)"));
  auto [n2, from2] = ok(r.recv_from(::std::span<u8>(buf, sizeof buf)));
  CHECK(n2 == 2 && from2.is_unnamed() && buf[0] == 'h');

  alloc::String sp = tmp.join("send");
  // Binding the sender gives it a name the receiver can report. The connect that follows fixes the
  // destination, which is why send takes no path.
  UnixDatagram s = ok(UnixDatagram::bind(path_of(sp)));
  ok(s.connect(path_of(rp)));
  CHECK_EQ(ok(s.send(bytes("abc"))), usize(3));
  auto [n3, from3] = ok(r.recv_from(::std::span<u8>(buf, sizeof buf)));
  CHECK_EQ(n3, usize(3));
  CHECK_EQ(VESK_FORMAT("{:?}", from3), VESK_FORMAT("\"{}\" (pathname)", sp));
  CHECK_EQ(VESK_FORMAT("{:?}", s),
           VESK_FORMAT("UnixDatagram {{ fd: {}, local: \"{}\" (pathname), peer: \"{}\" (pathname) }}", s.as_raw_fd(),
                       sp, rp));
  // This socket was never connected, so the peer field is missing altogether. That differs from a
  // connected peer without a name, which is printed as (unnamed).
  CHECK_EQ(VESK_FORMAT("{:?}", r),
           VESK_FORMAT("UnixDatagram {{ fd: {}, local: \"{}\" (pathname) }}", r.as_raw_fd(), rp));

  auto [x, y] = ok(UnixDatagram::pair());
  CHECK_EQ(ok(x.send(bytes("12345"))), usize(5));
  CHECK_EQ(ok(y.peek(::std::span<u8>(buf, 2))), usize(2));
  CHECK_EQ(ok(y.recv(::std::span<u8>(buf, 2))), usize(2));  // the rest of the datagram is gone
  // Non-blocking mode turns an empty queue into WouldBlock where the call would otherwise wait.
  // Getting that error proves that the bytes "345" did not stay behind as a further message.
  ok(y.set_nonblocking(true));
  auto wb = y.recv(::std::span<u8>(buf, 2));
  CHECK(wb.is_err() && wb.unwrap_err_unchecked().kind() == io::ErrorKind::WouldBlock);
  UnixDatagram x2 = ok(x.try_clone());
  CHECK(cloexec(x2.as_raw_fd()));
  // Connecting to a path nobody bound: the kernel's error, once.
  auto nobody = x2.connect(path_of(tmp.join("nobody")));
  CHECK(nobody.is_err() && nobody.unwrap_err_unchecked().kind() == io::ErrorKind::NotFound);
}

// Control-message layout as built by add_fds/add_creds.
u32 cmsg_len_at(const u8* p) {
  // cmsg_len is 8 bytes wide on 64-bit Linux. Its first four hold the whole value on a
  // little-endian machine as long as the length is small, as it is here. memcpy avoids any
  // alignment demand on p.
  u32 v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
i32 i32_at(const u8* p) {
  i32 v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

VESK_TEST(ancillary_layout) {
  alignas(8) u8 space[128];
  // The nonzero fill makes untouched bytes visible. Over a zeroed buffer the padding check below
  // would pass even if add_fds never wrote the padding.
  __builtin_memset(space, 0xEE, sizeof space);
  SocketAncillary anc(::std::span<u8>(space, sizeof space));
  CHECK(anc.is_empty() && anc.capacity() == 128 && !anc.truncated());
  const int fds[3] = {10, 11, 12};
  CHECK(anc.add_fds(::std::span<const int>(fds, 3)));
  // A 16-byte header plus three 4-byte descriptors is 28 bytes, rounded up to 32 for 8-byte
  // alignment. The used length counts the padding, while the header's own length field stays at
  // 28.
  CHECK_EQ(anc.len(), usize(32));
  CHECK_EQ(cmsg_len_at(space), u32(28));
  CHECK_EQ(i32_at(space + 8), i32(SOL_SOCKET));
  CHECK_EQ(i32_at(space + 12), i32(SCM_RIGHTS));
  CHECK(i32_at(space + 16) == 10 && i32_at(space + 24) == 12);
  CHECK(space[28] == 0 && space[31] == 0);  // the padding is zeroed
  un::SocketCred cred;
  cred.set_pid(5);
  cred.set_uid(6);
  cred.set_gid(7);
  CHECK(anc.add_creds(::std::span<const un::SocketCred>(&cred, 1)));
  CHECK_EQ(anc.len(), usize(64));
  // The second message begins at offset 32. Its pid, uid and gid take 12 bytes, so the length is
  // again 28, and its type field lies 12 bytes into the header, at offset 44.
  CHECK_EQ(cmsg_len_at(space + 32), u32(28));
  CHECK_EQ(i32_at(space + 44), i32(SCM_CREDENTIALS));
  // An empty list is a header alone, and must not overwrite the one before.
  CHECK(anc.add_fds(::std::span<const int>()));
  // 64 bytes were in use and a bare header adds 16.
  CHECK_EQ(anc.len(), usize(80));

  int count = 0;
  // Messages come back in the order they were added, so count selects what to expect: descriptors,
  // credentials, then the empty list.
  for (auto m : anc.messages()) {
    CHECK(m.is_ok());
    const un::AncillaryData& d = m.unwrap_unchecked();
    if (count == 0) {
      CHECK(d.is_scm_rights());
      auto r = d.scm_rights();
      CHECK(r.next() == core::Some(10) && r.next() == core::Some(11) && r.next() == core::Some(12));
      CHECK(r.next().is_none());
    } else if (count == 1) {
      CHECK(d.is_scm_credentials());
      auto c = d.scm_credentials();
      auto got = c.next();
      CHECK(got.is_some());
      CHECK(got.unwrap_unchecked().get_pid() == 5 && got.unwrap_unchecked().get_uid() == 6 &&
            got.unwrap_unchecked().get_gid() == 7);
      CHECK(c.next().is_none());
    } else {
      CHECK(d.is_scm_rights() && d.data().empty());
    }
    ++count;
  }
  // Three messages also show that the walk ends at the used length of 80. The remaining 48 bytes
  // of the buffer still hold the fill pattern and must not be parsed.
  CHECK_EQ(count, 3);

  // Too small: refused, length unchanged, the truncation flag cleared.
  u8 small[31];
  SocketAncillary tight(::std::span<u8>(small, sizeof small));
  // Three descriptors need 32 bytes with padding, one more than the buffer has. The unpadded 28
  // would fit, so this pins down that the padded size is what counts.
  CHECK(!tight.add_fds(::std::span<const int>(fds, 3)));
  CHECK_EQ(tight.len(), usize(0));
  CHECK(tight.add_fds(::std::span<const int>(fds, 1)));  // 24 bytes fit
  CHECK_EQ(tight.len(), usize(24));
  // One descriptor takes 16 + 4 bytes, padded to 24. A second message would bring the total to 48,
  // so it is refused and the first one stays in place.
  CHECK(!tight.add_fds(::std::span<const int>(fds, 1)));
  CHECK_EQ(tight.len(), usize(24));
  tight.clear();
  CHECK(tight.is_empty());

  u8 four[4] = {1, 2, 3, 4};
  SocketAncillary tiny(::std::span<u8>(four, 4));
  CHECK_EQ(VESK_FORMAT("{:?}", tiny),
           VESK_FORMAT("SocketAncillary {{ buffer: [1, 2, 3, 4], length: 0, truncated: false }}"));
}

// A received buffer with messages of other kinds and broken headers.
VESK_TEST(ancillary_messages_from_foreign_bytes) {
  alignas(8) u8 b[96] = {};
  // Writes one header by hand: length at offset 0, level at 8, type at 12. Only the low four bytes
  // of the length are set; the upper four rely on b starting out zeroed.
  auto put = [&](usize at, u32 len, i32 level, i32 type) {
    __builtin_memcpy(b + at, &len, 4);
    __builtin_memcpy(b + at + 8, &level, 4);
    __builtin_memcpy(b + at + 12, &type, 4);
  };
  // Each length, rounded up to 8, gives the next offset: 20 becomes 24, and 24 + 16 is 40. From 40
  // the claimed 200 bytes would pass the end of the 96-byte buffer.
  put(0, 20, 41, 50);                    // IPv6, some type: unknown
  put(24, 16, SOL_SOCKET, 99);           // unknown type at the socket level
  put(40, 200, SOL_SOCKET, SCM_RIGHTS);  // runs past the end: the walk stops
  SocketAncillary anc(::std::span<u8>(b, sizeof b));
  // Stands in for a receive call by setting the used length and the truncation flag, so the walk
  // treats the handmade bytes as delivered messages.
  anc.set_received(sizeof b, false);
  auto m = anc.messages();
  auto first = m.next();
  CHECK(first.is_some() && first.unwrap_unchecked().is_err());
  // An unknown kind is returned as an error item carrying its level and type. It does not stop the
  // walk, as the second message shows.
  CHECK(first.unwrap_unchecked().unwrap_err_unchecked() == (un::AncillaryError{41, 50}));
  CHECK_EQ(VESK_FORMAT("{:?}", first.unwrap_unchecked().unwrap_err_unchecked()),
           VESK_FORMAT("Unknown {{ cmsg_level: 41, cmsg_type: 50 }}"));
  auto second = m.next();
  CHECK(second.is_some() && second.unwrap_unchecked().unwrap_err_unchecked() == (un::AncillaryError{SOL_SOCKET, 99}));
  CHECK(m.next().is_none());
  // A header claiming less than itself ends the walk at once.
  put(0, 8, SOL_SOCKET, SCM_RIGHTS);
  // A length of 8 is less than the 16-byte header. Each call to messages() starts a new walk, so
  // the exhausted iterator above has no effect here.
  CHECK(anc.messages().next().is_none());
  // A used length shorter than one header: nothing.
  anc.set_received(15, false);
  CHECK(anc.messages().next().is_none());
}

VESK_TEST(pass_three_descriptors) {
  auto [a, b] = ok(UnixStream::pair());
  int pipes[3][2];
  for (auto& p : pipes) CHECK(pipe(p) == 0);
  const int send_fds[3] = {pipes[0][0], pipes[1][0], pipes[2][0]};
  alignas(8) u8 space[64];
  SocketAncillary out(::std::span<u8>(space, sizeof space));
  CHECK(out.add_fds(::std::span<const int>(send_fds, 3)));
  // On Linux a stream socket needs at least one byte of ordinary data to carry ancillary data, so
  // the payload cannot be empty.
  const u8 payload[] = {'f', 'd', 's'};
  io::IoSlice iov[] = {io::IoSlice(payload, 3)};
  CHECK_EQ(ok(a.send_vectored_with_ancillary(::std::span<const io::IoSlice>(iov, 1), out)), usize(3));

  alignas(8) u8 rspace[64];
  SocketAncillary in(::std::span<u8>(rspace, sizeof rspace));
  u8 data[8];
  io::IoSliceMut riov[] = {io::IoSliceMut(data, sizeof data)};
  CHECK_EQ(ok(b.recv_vectored_with_ancillary(::std::span<io::IoSliceMut>(riov, 1), in)), usize(3));
  CHECK(!in.truncated());
  int got[3] = {-1, -1, -1};
  int n = 0;
  for (auto m : in.messages()) {
    CHECK(m.is_ok() && m.unwrap_unchecked().is_scm_rights());
    for (int fd : m.unwrap_unchecked().scm_rights()) {
      // Only three descriptors are stored but all are counted, so a surplus makes the count check
      // fail without writing past the array.
      if (n < 3) got[n] = fd;
      ++n;
    }
  }
  CHECK_EQ(n, 3);
  // The flag must come from the receiving side: the pipes were made with plain pipe(), and
  // close-on-exec belongs to a descriptor, not to the open file being passed. A slot still at -1
  // fails here too.
  for (int fd : got) CHECK(fd >= 0 && cloexec(fd));
  // Read through the second one what is written into the second pipe.
  CHECK(write(pipes[1][1], "xyz", 3) == 3);
  char r[4] = {};
  // The received number differs from pipes[1][0] but refers to the same pipe end. Seeing the bytes
  // here also confirms that the order of the descriptors was kept.
  CHECK(read(got[1], r, sizeof r) == 3);
  CHECK(__builtin_memcmp(r, "xyz", 3) == 0);
  // The received descriptors are the caller's to close.
  for (int fd : got) close(fd);
  for (auto& p : pipes) close(p[0]), close(p[1]);
}

VESK_TEST(truncated_ancillary_and_datagram) {
  auto [a, b] = ok(UnixDatagram::pair());
  int fds[3];
  for (int& fd : fds) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  alignas(8) u8 space[64];
  SocketAncillary out(::std::span<u8>(space, sizeof space));
  CHECK(out.add_fds(::std::span<const int>(fds, 3)));
  const u8 payload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  io::IoSlice iov[] = {io::IoSlice(payload, 10)};
  CHECK_EQ(ok(a.send_vectored_with_ancillary(::std::span<const io::IoSlice>(iov, 1), out)), usize(10));

  // Room for a header and two descriptors only, and 4 of the 10 bytes.
  alignas(8) u8 rspace[24];
  SocketAncillary in(::std::span<u8>(rspace, sizeof rspace));
  u8 data[4];
  io::IoSliceMut riov[] = {io::IoSliceMut(data, sizeof data)};
  auto [count, cut, from] = ok(b.recv_vectored_with_ancillary_from(::std::span<io::IoSliceMut>(riov, 1), in));
  CHECK_EQ(count, usize(4));
  CHECK(cut);             // the datagram was longer than the buffers
  CHECK(in.truncated());  // so was the control data
  CHECK(from.is_unnamed());
  int delivered = 0;
  for (auto m : in.messages())
    for (int fd : m.unwrap_unchecked().scm_rights()) {
      // Even when the control data is cut, the descriptors that did arrive are open in this
      // process and have to be closed one by one.
      CHECK(cloexec(fd));
      close(fd);
      ++delivered;
    }
  // 24 bytes hold a header and two descriptors; the third was closed by the kernel.
  CHECK(delivered >= 1 && delivered < 3);
  for (int fd : fds) close(fd);

  // Credentials, received with SO_PASSCRED.
  ok(b.set_passcred(true));
  un::SocketCred me;
  // The kernel checks these values against the sender, and an unprivileged process may state only
  // its own ids.
  me.set_pid(getpid());
  me.set_uid(getuid());
  me.set_gid(getgid());
  SocketAncillary creds(::std::span<u8>(space, sizeof space));
  CHECK(creds.add_creds(::std::span<const un::SocketCred>(&me, 1)));
  CHECK_EQ(ok(a.send_vectored_with_ancillary(::std::span<const io::IoSlice>(iov, 1), creds)), usize(10));
  alignas(8) u8 cspace[64];
  SocketAncillary cin(::std::span<u8>(cspace, sizeof cspace));
  u8 big[16];
  io::IoSliceMut biov[] = {io::IoSliceMut(big, sizeof big)};
  auto [c2, cut2] = ok(b.recv_vectored_with_ancillary(::std::span<io::IoSliceMut>(biov, 1), cin));
  CHECK(c2 == 10 && !cut2 && !cin.truncated());
  bool seen = false;
  for (auto m : cin.messages()) {
    CHECK(m.is_ok() && m.unwrap_unchecked().is_scm_credentials());
    for (un::SocketCred c : m.unwrap_unchecked().scm_credentials()) {
      CHECK(c.get_pid() == getpid() && c.get_uid() == getuid() && c.get_gid() == getgid());
      seen = true;
    }
  }
  // Without this flag the test would pass if no control message arrived, because the checks inside
  // the loop would never run.
  CHECK(seen);
}

}  // namespace

namespace {

// Unix streams write with write(2), so a write to a closed peer follows the
// process's SIGPIPE disposition: ignored (as start-up sets it), BrokenPipe;
// at the default action, the signal ends the process. TCP's send carries
// MSG_NOSIGNAL (see the TCP tests), but its vectored write is writev and
// follows the disposition too.
VESK_TEST(closed_peer_and_sigpipe) {
  static const struct {
    bool ignore;
    bool vectored;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto& c : cases) {
    // Each case runs in a child process, because the signal disposition is process-wide and two of
    // the cases are meant to be killed by SIGPIPE.
    const auto& o = vesk_test::forked([&] {
      signal(SIGPIPE, c.ignore ? SIG_IGN : SIG_DFL);
      auto [a, b] = ok(UnixStream::pair());
      { UnixStream gone = ::std::move(b); }
      const u8 byte = 1;
      io::IoSlice iov[] = {io::IoSlice(&byte, 1)};
      auto r = c.vectored ? a.write_vectored(::std::span<const io::IoSlice>(iov, 1))
                          : a.write(::std::span<const u8>(&byte, 1));
      // With the default action the write never returns, so this line is reached only if no signal
      // came. The parent then sees an exit status where it expects SIGPIPE, and its check fails.
      _exit(r.is_err() && r.unwrap_err_unchecked().kind() == io::ErrorKind::BrokenPipe ? 0 : 2);
    });
    if (c.ignore)
      CHECK(o.exited_with(0));
    else
      CHECK(o.signaled(SIGPIPE));
  }
}

}  // namespace

namespace {

// A datagram with a descriptor sent to a path by an unbound socket; bad
// destination paths are refused before anything is sent.
VESK_TEST(send_with_ancillary_to_a_path) {
  TempDir tmp;
  alloc::String rp = tmp.join("dgram");
  UnixDatagram r = ok(UnixDatagram::bind(path_of(rp)));
  UnixDatagram s = ok(UnixDatagram::unbound());
  int p[2];
  CHECK(pipe(p) == 0);
  alignas(8) u8 space[32];
  SocketAncillary out(::std::span<u8>(space, sizeof space));
  CHECK(out.add_fds(::std::span<const int>(&p[0], 1)));
  const u8 msg[] = {'h', 'i'};
  io::IoSlice iov[] = {io::IoSlice(msg, 2)};
  CHECK_EQ(ok(s.send_vectored_with_ancillary_to(::std::span<const io::IoSlice>(iov, 1), out, path_of(rp))), usize(2));
  // The directory exists but nothing is bound under this name, so the lookup itself fails. The
  // same control buffer serves all three sends.
  auto bad = s.send_vectored_with_ancillary_to(::std::span<const io::IoSlice>(iov, 1), out, path_of(tmp.join("none")));
  CHECK(bad.is_err() && bad.unwrap_err_unchecked().kind() == io::ErrorKind::NotFound);
  alloc::String too_long = tmp.join("");
  while (too_long.len() < 108) too_long.push_str("x");
  // At 108 bytes the path leaves no room for its terminator, so the result is InvalidInput and not
  // the kernel's NotFound.
  CHECK_EQ(err_text(s.send_vectored_with_ancillary_to(::std::span<const io::IoSlice>(iov, 1), out, path_of(too_long))),
           VESK_FORMAT("InvalidInput path must be shorter than SUN_LEN"));

  alignas(8) u8 rspace[32];
  SocketAncillary in(::std::span<u8>(rspace, sizeof rspace));
  u8 buf[8];
  io::IoSliceMut riov[] = {io::IoSliceMut(buf, sizeof buf)};
  auto [n, cut, from] = ok(r.recv_vectored_with_ancillary_from(::std::span<io::IoSliceMut>(riov, 1), in));
  CHECK(n == 2 && !cut && !in.truncated() && from.is_unnamed());
  // Starting at -1 makes the check after the loop fail if no descriptor was delivered.
  int received = -1;
  for (auto m : in.messages())
    for (int fd : m.unwrap_unchecked().scm_rights()) received = fd;
  CHECK(received >= 0 && cloexec(received));
  CHECK(write(p[1], "z", 1) == 1);
  char c = 0;
  // The byte written to the pipe's write end comes out through the received descriptor, which
  // proves it refers to the pipe sent and is not merely a valid number.
  CHECK(read(received, &c, 1) == 1 && c == 'z');
  close(received);
  close(p[0]);
  close(p[1]);
}

}  // namespace
