// TCP streams and listeners.
//
//   auto listener = net::TcpListener::bind("127.0.0.1:0");
//   auto stream = net::TcpStream::connect(listener.local_addr());
//
// Every operation takes the socket by shared reference; the kernel serialises
// concurrent calls. Reads and writes return Interrupted to the caller (the
// stream loops of io retry it); connect and accept retry it themselves.
#pragma once

#include <type_traits>

#include "vesk/core/time.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/net/to_socket_addrs.hpp"
#include "vesk/std/sys/unix/net.hpp"

namespace vesk::std::net::tcp {

using core::Option;
using core::str;
using core::time::Duration;
using os::fd::BorrowedFd;
using os::fd::OwnedFd;
using os::fd::RawFd;
using socket_addr::SocketAddr;
using sys::unix::net::Socket;

// Sources of addresses that the constructors take: anything to_socket_addrs
// accepts, except character arrays, which go through the str overloads.
template <class A>
concept AddrSource = ToSocketAddrs<A> && !::std::is_array_v<A>;

// A stream: the io Read and Write interfaces, with their defaults as members
// (read_exact, read_to_end, write_all, write_fmt, ...); peek, shutdown,
// time-outs and the descriptor conversions come from the shared bases.
class TcpStream : public sys::unix::net::SocketStream<TcpStream, sys::unix::net::WriteCall::SendNoSignal> {
 public:
  using SocketStream::SocketStream;

  // Connects to each address the source gives, in order, until one
  // accepts; the last failure otherwise.
  template <AddrSource A>
  static io::Result<TcpStream> connect(const A& addr) {
    return socket_addr::each_addr(addr, [](const SocketAddr& a) { return connect_one(a); });
  }
  static io::Result<TcpStream> connect(str addr) { return connect<str>(addr); }
  static io::Result<TcpStream> connect(str host, u16 port) {
    return connect<::std::pair<str, u16>>(::std::pair<str, u16>(host, port));
  }
  VESK_API static io::Result<TcpStream> connect_one(const SocketAddr& addr);
  // Connects without blocking and waits at most the duration. A zero
  // duration is refused; a refused connection is reported as the socket's
  // pending error.
  VESK_API static io::Result<TcpStream> connect_timeout(const SocketAddr& addr, Duration timeout);

  io::Result<SocketAddr> peer_addr() const { return inner_.peer_addr(); }
  io::Result<SocketAddr> local_addr() const { return inner_.socket_addr(); }
  VESK_API io::Result<TcpStream> try_clone() const;

  // Whole seconds, cut to 32 bits; None switches lingering off.
  io::Result<Unit> set_linger(Option<Duration> d) const { return inner_.set_linger(d); }
  io::Result<Option<Duration>> linger() const { return inner_.linger(); }
  io::Result<Unit> set_nodelay(bool on) const { return inner_.set_nodelay(on); }
  io::Result<bool> nodelay() const { return inner_.nodelay(); }
  io::Result<Unit> set_quickack(bool on) const { return inner_.set_quickack(on); }
  io::Result<bool> quickack() const { return inner_.quickack(); }
  VESK_API io::Result<Unit> set_ttl(u32 ttl) const;
  VESK_API io::Result<u32> ttl() const;

  // TcpStream { addr: .., peer: .., fd: .. }; an address that cannot be
  // read is left out.
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

class TcpListener;

// accept for each item, for ever; the borrowed and the owning form.
class Incoming : public core::iter_range::Iterator<Incoming> {
 public:
  explicit Incoming(const TcpListener& l) noexcept : listener_(&l) {}
  inline Option<io::Result<TcpStream>> next();
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  const TcpListener* listener_;
};

class TcpListener : public sys::unix::net::SocketType<TcpListener> {
 public:
  using SocketType::SocketType;

  // socket, SO_REUSEADDR, bind, listen(128), for each address in order.
  template <AddrSource A>
  static io::Result<TcpListener> bind(const A& addr) {
    return socket_addr::each_addr(addr, [](const SocketAddr& a) { return bind_one(a); });
  }
  static io::Result<TcpListener> bind(str addr) { return bind<str>(addr); }
  static io::Result<TcpListener> bind(str host, u16 port) {
    return bind<::std::pair<str, u16>>(::std::pair<str, u16>(host, port));
  }
  VESK_API static io::Result<TcpListener> bind_one(const SocketAddr& addr);

  io::Result<SocketAddr> local_addr() const { return inner_.socket_addr(); }
  VESK_API io::Result<TcpListener> try_clone() const;
  // accept4 (close-on-exec), retried on Interrupted: the stream and the
  // peer's address.
  VESK_API io::Result<::std::pair<TcpStream, SocketAddr>> accept() const;
  Incoming incoming() const noexcept { return Incoming(*this); }
  class IntoIncoming;
  inline IntoIncoming into_incoming() &&;

  VESK_API io::Result<Unit> set_ttl(u32 ttl) const;
  VESK_API io::Result<u32> ttl() const;
  VESK_API io::Result<Unit> set_only_v6(bool on) const;
  VESK_API io::Result<bool> only_v6() const;

  // TcpListener { addr: .., fd: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

class TcpListener::IntoIncoming : public core::iter_range::Iterator<TcpListener::IntoIncoming> {
 public:
  explicit IntoIncoming(TcpListener l) noexcept : listener_(::std::move(l)) {}
  Option<io::Result<TcpStream>> next() {
    auto r = listener_.accept();
    if (r.is_err()) return core::Some(io::Result<TcpStream>(core::Err(::std::move(r.unwrap_err_unchecked()))));
    return core::Some(io::Result<TcpStream>(core::Ok(::std::move(r.unwrap_unchecked().first))));
  }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_struct_field1_finish("IntoIncoming", "listener", core::fmt::DynDebug::of(listener_));
  }

 private:
  TcpListener listener_;
};

inline TcpListener::IntoIncoming TcpListener::into_incoming() && { return IntoIncoming(::std::move(*this)); }

inline Option<io::Result<TcpStream>> Incoming::next() {
  auto r = listener_->accept();
  if (r.is_err()) return core::Some(io::Result<TcpStream>(core::Err(::std::move(r.unwrap_err_unchecked()))));
  return core::Some(io::Result<TcpStream>(core::Ok(::std::move(r.unwrap_unchecked().first))));
}

}  // namespace vesk::std::net::tcp

namespace vesk::std::net {
using tcp::Incoming;
using tcp::TcpListener;
using tcp::TcpStream;
}  // namespace vesk::std::net
