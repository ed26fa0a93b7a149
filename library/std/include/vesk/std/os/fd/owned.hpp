// Descriptor numbers, owned descriptors (closed on destruction) and borrowed
// ones. Neither the owning nor the borrowing type ever holds -1.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::os::fd {

using RawFd = i32;

namespace detail {
// "assertion failed: fd != u32::MAX as RawFd"
[[noreturn]] VESK_API void borrow_minus_one(const core::Location& loc);
// The not-equal assertion with both sides -1.
[[noreturn]] VESK_API void take_minus_one(const core::Location& loc);
}  // namespace detail

class OwnedFd;

// A descriptor that someone else owns; must not outlive the owner.
class BorrowedFd {
 public:
  static BorrowedFd borrow_raw(RawFd fd, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(fd == -1)) detail::borrow_minus_one(loc);
    return BorrowedFd(fd);
  }
  RawFd as_raw_fd() const noexcept { return fd_; }
  BorrowedFd as_fd() const noexcept { return *this; }
  // fcntl(F_DUPFD_CLOEXEC, 3): the lowest free number from 3 on, close-on-exec.
  VESK_API io::Result<OwnedFd> try_clone_to_owned() const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  explicit BorrowedFd(RawFd fd) noexcept : fd_(fd) {}
  RawFd fd_;
};

// Owns one descriptor; destroying it closes the descriptor (one close call,
// its result ignored).
class OwnedFd {
 public:
  // Takes ownership; no system call. Panics on -1.
  static OwnedFd from_raw_fd(RawFd fd, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(fd == -1)) detail::take_minus_one(loc);
    return OwnedFd(fd);
  }
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      close_now();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { close_now(); }

  RawFd as_raw_fd() const noexcept { return fd_; }
  // Gives the number away; it is not closed.
  RawFd into_raw_fd() noexcept {
    RawFd fd = fd_;
    fd_ = -1;
    return fd;
  }
  BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return BorrowedFd::borrow_raw(fd_, loc); }
  io::Result<OwnedFd> try_clone() const { return as_fd().try_clone_to_owned(); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  explicit OwnedFd(RawFd fd) noexcept : fd_(fd) {}
  void close_now() noexcept {
    if (fd_ != -1) close_fd(fd_);
  }
  VESK_API static void close_fd(RawFd fd) noexcept;
  RawFd fd_;  // -1 only after a move
};

}  // namespace vesk::std::os::fd
