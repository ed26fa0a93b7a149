// The C library's socket and resolver calls, one wrapper each. Failures come
// back as io::Error values; nothing here retries on EINTR unless it says so.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include "sys/unix/cvt.hpp"
#include "sys/unix/libc.hpp"

namespace vesk::std::sys::unix::net {

using os::fd::RawFd;

// ---- creation ---------------------------------------------------------------
inline io::Result<RawFd> socket(int family, int type) { return cvt(::socket(family, type | SOCK_CLOEXEC, 0)); }
inline io::Result<Unit> socketpair(int family, int type, RawFd fds[2]) {
  return libc::detail::status(::socketpair(family, type | SOCK_CLOEXEC, 0, fds));
}
// connect, repeated while it fails with EINTR.
inline io::Result<Unit> connect_retrying(RawFd fd, const ::sockaddr* a, ::socklen_t len) {
  VESK_TRY(cvt_r([&] { return ::connect(fd, a, len); }));
  return core::Ok();
}
// connect, once.
inline io::Result<Unit> connect(RawFd fd, const ::sockaddr* a, ::socklen_t len) {
  return libc::detail::status(::connect(fd, a, len));
}
inline io::Result<Unit> bind(RawFd fd, const ::sockaddr* a, ::socklen_t len) {
  return libc::detail::status(::bind(fd, a, len));
}
inline io::Result<Unit> listen(RawFd fd, int backlog) { return libc::detail::status(::listen(fd, backlog)); }
// accept4 with SOCK_CLOEXEC, repeated while it fails with EINTR.
inline io::Result<RawFd> accept_retrying(RawFd fd, ::sockaddr* a, ::socklen_t* len) {
  return cvt_r([&] { return ::accept4(fd, a, len, SOCK_CLOEXEC); });
}

// ---- transfer ---------------------------------------------------------------
inline io::Result<usize> recv(RawFd fd, u8* buf, usize len, int flags) {
  return libc::detail::count(::recv(fd, buf, len, flags));
}
inline io::Result<usize> send(RawFd fd, const u8* buf, usize len, int flags) {
  return libc::detail::count(::send(fd, buf, len, flags));
}
inline io::Result<usize> recvfrom(RawFd fd, u8* buf, usize len, int flags, ::sockaddr* a, ::socklen_t* alen) {
  return libc::detail::count(::recvfrom(fd, buf, len, flags, a, alen));
}
inline io::Result<usize> sendto(RawFd fd, const u8* buf, usize len, int flags, const ::sockaddr* a, ::socklen_t alen) {
  return libc::detail::count(::sendto(fd, buf, len, flags, a, alen));
}
inline io::Result<usize> sendmsg(RawFd fd, const ::msghdr* m, int flags) {
  return libc::detail::count(::sendmsg(fd, m, flags));
}
inline io::Result<usize> recvmsg(RawFd fd, ::msghdr* m, int flags) {
  return libc::detail::count(::recvmsg(fd, m, flags));
}
inline io::Result<Unit> shutdown(RawFd fd, int how) { return libc::detail::status(::shutdown(fd, how)); }

// ---- names and options ------------------------------------------------------------
inline io::Result<Unit> getsockname(RawFd fd, ::sockaddr* a, ::socklen_t* len) {
  return libc::detail::status(::getsockname(fd, a, len));
}
inline io::Result<Unit> getpeername(RawFd fd, ::sockaddr* a, ::socklen_t* len) {
  return libc::detail::status(::getpeername(fd, a, len));
}
template <class T>
io::Result<Unit> setsockopt(RawFd fd, int level, int name, const T& value) {
  return libc::detail::status(::setsockopt(fd, level, name, &value, ::socklen_t(sizeof(T))));
}
// The option's value, read into a T; the length the kernel reports is
// stored in *len when asked for.
template <class T>
io::Result<T> getsockopt(RawFd fd, int level, int name, ::socklen_t* len_out = nullptr) {
  T value;
  __builtin_memset(&value, 0, sizeof value);
  ::socklen_t len = sizeof(T);
  if (::getsockopt(fd, level, name, &value, &len) == -1) return core::Err(io::Error::last_os_error());
  if (len_out != nullptr) *len_out = len;
  return core::Ok(value);
}
// getsockopt into a caller-prefilled value (SO_PEERCRED).
inline int getsockopt_raw(RawFd fd, int level, int name, void* value, ::socklen_t* len) noexcept {
  return ::getsockopt(fd, level, name, value, len);
}

// ---- waiting ----------------------------------------------------------------------
// poll on one descriptor: the count of ready descriptors (0 on time-out).
inline io::Result<int> poll(::pollfd* p, int timeout_ms) { return cvt(::poll(p, 1, timeout_ms)); }

// ---- the resolver ---------------------------------------------------------
// getaddrinfo(host, no service, hints, result): the C library's code as is
// (0 on success, an EAI_ value otherwise).
inline int getaddrinfo(const char* host, const struct addrinfo* hints, struct addrinfo** res) noexcept {
  return ::getaddrinfo(host, nullptr, hints, res);
}
inline void freeaddrinfo(struct addrinfo* list) noexcept { ::freeaddrinfo(list); }
// The resolver's text for its code, without the terminator.
inline core::str gai_error_text(int code) noexcept {
  const char* t = ::gai_strerror(code);
  return core::str::from_utf8_unchecked(t, ::strlen(t));
}

}  // namespace vesk::std::sys::unix::net
