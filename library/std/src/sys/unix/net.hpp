// The C library's socket and resolver calls, one wrapper each. Failures come
// back as io::Error values; nothing here retries on EINTR unless it says so.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "sys/unix/libc.hpp"

namespace vesk::std::sys::unix::net {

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
