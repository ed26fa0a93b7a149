// The socket descriptor wrapper under every TCP, UDP and Unix-domain socket:
// one owned descriptor, created close-on-exec, closed on destruction. The
// option and transfer calls that several socket types share live here.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <utility>

#include "vesk/core/time.hpp"
#include "vesk/std/net/shutdown.hpp"
#include "vesk/std/net/socket_addr.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/sys/unix/fd.hpp"
#include "vesk/std/sys/unix/kernel_copy.hpp"

struct sockaddr;
struct msghdr;

namespace vesk::std::sys::unix::net {

using core::time::Duration;
using fd::FileDesc;
using os::fd::BorrowedFd;
using os::fd::OwnedFd;
using os::fd::RawFd;
using ::vesk::std::net::Shutdown;
using ::vesk::std::net::socket_addr::SocketAddr;

// Which time-out a socket option names.
enum class TimeoutKind : u8 { Read, Write };

class Socket {
 public:
  explicit Socket(FileDesc fd) noexcept : inner_(::std::move(fd)) {}
  explicit Socket(OwnedFd fd) noexcept : inner_(::std::move(fd)) {}
  // Takes ownership of the number; panics on -1.
  static Socket from_raw_fd(RawFd fd, const core::Location& loc = VESK_CALLER) {
    return Socket(FileDesc::from_raw_fd(fd, loc));
  }

  // socket(family, type | SOCK_CLOEXEC, 0).
  VESK_API static io::Result<Socket> new_raw(int family, int type);
  // A socket of the address's family.
  VESK_API static io::Result<Socket> new_for(const SocketAddr& addr, int type);
  // socketpair(family, type | SOCK_CLOEXEC, 0).
  VESK_API static io::Result<::std::pair<Socket, Socket>> new_pair(int family, int type);

  // Non-blocking connect, waiting for at most the duration.
  VESK_API io::Result<Unit> connect_timeout(const SocketAddr& addr, Duration timeout) const;
  // accept4 with SOCK_CLOEXEC, retried on EINTR, storing the peer's address.
  VESK_API io::Result<Socket> accept(::sockaddr* storage, u32* len) const;
  VESK_API io::Result<Socket> duplicate() const;

  // recv with the flags; peek is MSG_PEEK.
  VESK_API io::Result<usize> recv_with_flags(::std::span<u8> buf, int flags) const;
  io::Result<usize> read(::std::span<u8> buf) const { return recv_with_flags(buf, 0); }
  VESK_API io::Result<usize> peek(::std::span<u8> buf) const;
  VESK_API io::Result<Unit> read_buf(io::BorrowedCursor& cursor) const;
  io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const { return inner_.read_vectored(bufs); }
  // send with MSG_NOSIGNAL.
  VESK_API io::Result<usize> send(::std::span<const u8> buf) const;
  // write through the descriptor, which follows the process's SIGPIPE
  // disposition.
  io::Result<usize> write(::std::span<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const { return inner_.write_vectored(bufs); }
  // recvfrom into a 128-byte storage, the address converted; flags 0 or MSG_PEEK.
  VESK_API io::Result<::std::pair<usize, SocketAddr>> recv_from(::std::span<u8> buf, int flags) const;
  // sendto with MSG_NOSIGNAL.
  VESK_API io::Result<usize> send_to(::std::span<const u8> buf, const SocketAddr& dst) const;
  VESK_API io::Result<usize> recv_msg(::msghdr* msg) const;
  VESK_API io::Result<usize> send_msg(const ::msghdr* msg) const;

  VESK_API io::Result<Unit> shutdown(Shutdown how) const;
  VESK_API io::Result<SocketAddr> socket_addr() const;
  VESK_API io::Result<SocketAddr> peer_addr() const;

  // None switches the time-out off; a zero duration is refused.
  VESK_API io::Result<Unit> set_timeout(core::Option<Duration> d, TimeoutKind kind) const;
  VESK_API io::Result<core::Option<Duration>> timeout(TimeoutKind kind) const;
  VESK_API io::Result<Unit> set_linger(core::Option<Duration> d) const;
  VESK_API io::Result<core::Option<Duration>> linger() const;
  VESK_API io::Result<Unit> set_nodelay(bool on) const;
  VESK_API io::Result<bool> nodelay() const;
  VESK_API io::Result<Unit> set_quickack(bool on) const;
  VESK_API io::Result<bool> quickack() const;
  VESK_API io::Result<Unit> set_passcred(bool on) const;
  VESK_API io::Result<bool> passcred() const;
  VESK_API io::Result<Unit> set_mark(u32 mark) const;
  VESK_API io::Result<Unit> set_nonblocking(bool on) const;
  // The pending error (SO_ERROR), cleared by reading it.
  VESK_API io::Result<core::Option<io::Error>> take_error() const;
  // An int-sized option, set and read back.
  VESK_API io::Result<Unit> set_int(int level, int name, int value) const;
  VESK_API io::Result<int> get_int(int level, int name) const;
  // Any option value, with its size.
  VESK_API io::Result<Unit> set_raw(int level, int name, const void* value, u32 len) const;

  const FileDesc& as_inner() const noexcept { return inner_; }
  FileDesc into_inner() noexcept { return ::std::move(inner_); }
  RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return inner_.as_fd(loc); }

 private:
  FileDesc inner_;
};

// The parts every socket type shares, as bases of the public types (each of
// which holds exactly one Socket): the descriptor conversions, the pending
// error and the blocking mode...
template <class Self>
class SocketType {
 public:
  explicit SocketType(Socket s) noexcept : inner_(::std::move(s)) {}
  explicit SocketType(OwnedFd fd) noexcept : inner_(::std::move(fd)) {}
  // Takes ownership of the number; panics on -1.
  static Self from_raw_fd(RawFd fd, const core::Location& loc = VESK_CALLER) {
    return Self(Socket::from_raw_fd(fd, loc));
  }
  RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return inner_.as_fd(loc); }
  OwnedFd into_owned_fd() noexcept { return inner_.into_inner().into_inner(); }
  const Socket& socket() const noexcept { return inner_; }

  io::Result<core::Option<io::Error>> take_error() const { return inner_.take_error(); }
  io::Result<Unit> set_nonblocking(bool on) const { return inner_.set_nonblocking(on); }

 protected:
  Socket inner_;
};

// ...the time-outs of sockets that carry data (None switches one off; a
// zero duration is an InvalidInput error; below a microsecond counts as one
// microsecond)...
template <class Self>
class SocketTimeouts : public SocketType<Self> {
 public:
  using SocketType<Self>::SocketType;
  io::Result<Unit> set_read_timeout(core::Option<Duration> d) const {
    return this->inner_.set_timeout(d, TimeoutKind::Read);
  }
  io::Result<Unit> set_write_timeout(core::Option<Duration> d) const {
    return this->inner_.set_timeout(d, TimeoutKind::Write);
  }
  io::Result<core::Option<Duration>> read_timeout() const { return this->inner_.timeout(TimeoutKind::Read); }
  io::Result<core::Option<Duration>> write_timeout() const { return this->inner_.timeout(TimeoutKind::Write); }
  io::Result<usize> peek(::std::span<u8> buf) const { return this->inner_.peek(buf); }
};

// ...and the stream interfaces of connected streams: reads are recv, vectored
// calls readv/writev with at most 1024 buffers; writes are send with
// MSG_NOSIGNAL (TCP: a closed peer is a BrokenPipe error, never a signal) or
// write(2) through the descriptor (Unix: the process's SIGPIPE disposition
// applies). The io mixins add read_exact, read_to_end, write_all, write_fmt...
enum class WriteCall : u8 { SendNoSignal, Write };
template <class Self, WriteCall W>
class SocketStream : public SocketTimeouts<Self>, public io::ReadExt<Self>, public io::WriteExt<Self> {
 public:
  using SocketTimeouts<Self>::SocketTimeouts;
  io::Result<usize> read(::std::span<u8> buf) const { return this->inner_.read(buf); }
  io::Result<Unit> read_buf(io::BorrowedCursor& c) const { return this->inner_.read_buf(c); }
  io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const { return this->inner_.read_vectored(bufs); }
  bool is_read_vectored() const noexcept { return true; }
  io::Result<usize> write(::std::span<const u8> buf) const {
    if constexpr (W == WriteCall::SendNoSignal)
      return this->inner_.send(buf);
    else
      return this->inner_.write(buf);
  }
  io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const {
    return this->inner_.write_vectored(bufs);
  }
  bool is_write_vectored() const noexcept { return true; }
  io::Result<Unit> flush() const noexcept { return core::Ok(); }
  io::Result<Unit> shutdown(Shutdown how) const { return this->inner_.shutdown(how); }
  // A kernel copy sees a stream socket on either side.
  kernel_copy::CopyParams copy_read_properties() const noexcept {
    return {kernel_copy::FdMeta::socket(), this->inner_.as_raw_fd()};
  }
  kernel_copy::CopyParams copy_write_properties() const noexcept {
    return {kernel_copy::FdMeta::socket(), this->inner_.as_raw_fd()};
  }
};

}  // namespace vesk::std::sys::unix::net
