// Sockets over loopback against the same loops written with the C library's
// calls, in one process:
// - TCP throughput: 64 KiB writes into a connection whose other end a thread
//   drains (one operation = one 64 KiB write, repeated until a run lasts long
//   enough; a 1 GiB transfer is 16384 of them). Library: TcpStream::write and
//   TcpStream::read; C: write(2) and read(2).
// - the same 64 KiB written and then read back in one thread.
// - TCP request/response: one byte each way with TCP_NODELAY, an echo thread
//   at the other end (one operation = one round trip).
// - Unix datagram round trips over a socket pair through sendmsg/recvmsg:
//   the library's send/recv with (empty) ancillary data against the C calls.
// Each side has its own connection and its own peer thread. The measuring
// thread runs on one CPU and every peer thread on another, so that both sides
// pay the same cross-CPU wake-up: left to the scheduler, one side's echo
// thread may land beside the measuring thread and the other's far from it,
// which swings a round trip by a factor of four either way.
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench.hpp"
#include "vesk/std/net/mod.hpp"
#include "vesk/std/os/unix/net/mod.hpp"

using namespace vesk;
namespace net = vesk::std::net;
namespace io = vesk::std::io;
namespace un = vesk::std::os::unix::net;

namespace {

constexpr usize CHUNK = 64 * 1024;
u8 out_buf[CHUNK];

// The CPUs for the measuring thread and for the peers (-1: not pinned, when
// the process may run on one CPU only).
int main_cpu = -1, peer_cpu = -1;

void pin(pthread_t t, int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(t, sizeof set, &set) != 0) abort();
}

void choose_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE && peer_cpu < 0; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (main_cpu < 0)
      main_cpu = c;
    else
      peer_cpu = c;
  }
  if (peer_cpu < 0) main_cpu = -1;
  pin(pthread_self(), main_cpu);
}

template <class F>
void start_thread(F* f) {
  pthread_t t;
  if (pthread_create(
          &t, nullptr,
          [](void* p) -> void* {
            (*static_cast<F*>(p))();
            return nullptr;
          },
          f) != 0)
    abort();
  pin(t, peer_cpu);
  pthread_detach(t);
}

// One 64 KiB chunk through the library's stream, whatever the short counts.
void put_chunk(net::TcpStream& s) {
  usize done = 0;
  while (done < CHUNK) done += s.write(::std::span<const u8>(out_buf + done, CHUNK - done)).unwrap();
}
void get_chunk(net::TcpStream& s, u8* in) {
  usize got = 0;
  while (got < CHUNK) got += s.read(::std::span<u8>(in + got, CHUNK - got)).unwrap();
}
// The same through a C call `io(pointer, length)` returning ssize_t.
template <class Io>
void chunk_c(u8* buf, Io io) {
  usize done = 0;
  while (done < CHUNK) {
    ssize_t k = io(buf + done, CHUNK - done);
    if (k <= 0) abort();
    done += usize(k);
  }
}

// A connected pair over loopback: the client and the accepted end.
::std::pair<net::TcpStream, net::TcpStream> tcp_pair() {
  auto l = net::TcpListener::bind("127.0.0.1:0").unwrap();
  auto c = net::TcpStream::connect(l.local_addr().unwrap()).unwrap();
  auto s = ::std::move(l.accept().unwrap().first);
  return {::std::move(c), ::std::move(s)};
}

}  // namespace

int main() {
  choose_cpus();
  // ---- throughput -------------------------------------------------------------
  auto [vc, vs] = tcp_pair();
  auto [cc, cs] = tcp_pair();
  static u8 sink_v[CHUNK], sink_c[CHUNK];
  auto drain_v = [&] {
    for (;;) {
      auto r = vs.read(::std::span<u8>(sink_v, CHUNK));
      if (r.is_err() || r.unwrap_unchecked() == 0) return;
    }
  };
  const int cfd = cs.as_raw_fd();
  auto drain_c = [&] {
    for (;;)
      if (::read(cfd, sink_c, CHUNK) <= 0) return;
  };
  start_thread(&drain_v);
  start_thread(&drain_c);
  const int cw = cc.as_raw_fd();
  {
    bench::Table t("TCP loopback, 64 KiB writes, a thread reading at the other end (ns per 64 KiB)", "TcpStream",
                   "write/read");
    t.row(
        "write 64 KiB",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) put_chunk(vc);
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) chunk_c(out_buf, [&](u8* p, usize k) { return ::write(cw, p, k); });
        });
  }

  // The C loop with the calls the library makes (send with MSG_NOSIGNAL, recv),
  // to tell the library's cost from the kernel's for the choice of call.
  {
    auto [sc, ss] = tcp_pair();
    const int sfd = ss.as_raw_fd(), wfd = sc.as_raw_fd();
    static u8 sink_s[CHUNK];
    auto drain_s = [sfd] {
      for (;;)
        if (::recv(sfd, sink_s, CHUNK, 0) <= 0) return;
    };
    start_thread(&drain_s);
    bench::Table t("TCP loopback, 64 KiB writes, a thread reading at the other end (ns per 64 KiB)", "TcpStream",
                   "send/recv");
    t.row(
        "write 64 KiB",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) put_chunk(vc);
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i)
            chunk_c(out_buf, [&](u8* p, usize k) { return ::send(wfd, p, k, MSG_NOSIGNAL); });
        });
    // The drain thread must outlive this block's connection: keep it open.
    static net::TcpStream keep_s = ::std::move(ss), keep_c = ::std::move(sc);
  }

  // The same 64 KiB in one thread: written, then read back at the other end,
  // which keeps thread scheduling out of the figures.
  {
    auto [v1, v2] = tcp_pair();
    auto [c1, c2] = tcp_pair();
    const int w = c1.as_raw_fd(), r = c2.as_raw_fd();
    static u8 in[CHUNK];
    bench::Table t("TCP loopback, 64 KiB written then read in one thread (ns per 64 KiB)", "TcpStream", "write/read");
    t.row(
        "write 64 KiB + read 64 KiB",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            put_chunk(v1);
            get_chunk(v2, in);
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            chunk_c(out_buf, [&](u8* p, usize k) { return ::write(w, p, k); });
            chunk_c(in, [&](u8* p, usize k) { return ::read(r, p, k); });
          }
        });
  }

  // ---- request/response ---------------------------------------------------------
  auto [vq, va] = tcp_pair();
  auto [cq, ca] = tcp_pair();
  for (auto* s : {&vq, &va, &cq, &ca}) s->set_nodelay(true).unwrap();
  auto echo_v = [&] {
    u8 b;
    for (;;) {
      auto r = va.read(::std::span<u8>(&b, 1));
      if (r.is_err() || r.unwrap_unchecked() == 0) return;
      if (va.write(::std::span<const u8>(&b, 1)).is_err()) return;
    }
  };
  const int cafd = ca.as_raw_fd();
  auto echo_c = [&] {
    u8 b;
    for (;;) {
      if (::read(cafd, &b, 1) != 1) return;
      if (::write(cafd, &b, 1) != 1) return;
    }
  };
  start_thread(&echo_v);
  start_thread(&echo_c);
  const int cqfd = cq.as_raw_fd();
  {
    bench::Table t("TCP loopback, 1-byte request and response with TCP_NODELAY (ns per round trip)", "TcpStream",
                   "write/read");
    t.row(
        "round trip",
        [&](uint64_t n) {
          u8 b = 1;
          for (uint64_t i = 0; i < n; ++i) {
            vq.write(::std::span<const u8>(&b, 1)).unwrap();
            while (vq.read(::std::span<u8>(&b, 1)).unwrap() != 1) {}
          }
        },
        [&](uint64_t n) {
          u8 b = 1;
          for (uint64_t i = 0; i < n; ++i) {
            if (::write(cqfd, &b, 1) != 1) abort();
            if (::read(cqfd, &b, 1) != 1) abort();
          }
        });
  }

  // ---- Unix datagrams -------------------------------------------------------------
  auto [vd, vdp] = un::UnixDatagram::pair().unwrap();
  int cdp[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, cdp) != 0) return 1;
  auto dgram_echo_v = [&] {
    u8 b[64];
    for (;;) {
      auto r = vdp.recv(::std::span<u8>(b, sizeof b));
      if (r.is_err()) return;
      if (vdp.send(::std::span<const u8>(b, r.unwrap_unchecked())).is_err()) return;
    }
  };
  auto dgram_echo_c = [&] {
    u8 b[64];
    for (;;) {
      ssize_t n = ::recv(cdp[1], b, sizeof b, 0);
      if (n < 0 || ::send(cdp[1], b, usize(n), 0) < 0) return;
    }
  };
  start_thread(&dgram_echo_v);
  start_thread(&dgram_echo_c);
  {
    bench::Table t("Unix datagram pair, 16-byte round trips through sendmsg/recvmsg (ns per round trip)",
                   "UnixDatagram", "sendmsg/recvmsg");
    t.row(
        "round trip",
        [&](uint64_t n) {
          u8 msg[16] = {1}, back[64];
          io::IoSlice o[] = {io::IoSlice(msg, sizeof msg)};
          io::IoSliceMut in[] = {io::IoSliceMut(back, sizeof back)};
          un::SocketAncillary none(::std::span<u8>{});
          for (uint64_t i = 0; i < n; ++i) {
            vd.send_vectored_with_ancillary(::std::span<const io::IoSlice>(o, 1), none).unwrap();
            bench::keep(vd.recv_vectored_with_ancillary(::std::span<io::IoSliceMut>(in, 1), none).unwrap());
          }
        },
        [&](uint64_t n) {
          u8 msg[16] = {1}, back[64];
          for (uint64_t i = 0; i < n; ++i) {
            struct iovec o = {msg, sizeof msg}, in = {back, sizeof back};
            struct msghdr m = {};
            m.msg_iov = &o;
            m.msg_iovlen = 1;
            if (::sendmsg(cdp[0], &m, 0) < 0) abort();
            struct sockaddr_un from;
            struct msghdr r = {};
            r.msg_name = &from;
            r.msg_namelen = sizeof from;
            r.msg_iov = &in;
            r.msg_iovlen = 1;
            if (::recvmsg(cdp[0], &r, MSG_CMSG_CLOEXEC) < 0) abort();
            bench::keep(r.msg_flags);
          }
        });
  }
  // The peer threads stay blocked until the process ends.
  _exit(0);
}
