// Owned and borrowed descriptors.
#include "vesk/std/os/fd/owned.hpp"

#include "sys/unix/libc.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::std::os::fd {

namespace fmt = core::fmt;

// The text's u32::MAX as a signed 32-bit descriptor is -1, so this reports the same forbidden
// value as take_minus_one.
void detail::borrow_minus_one(const core::Location& loc) {
  core::panicking::panic("assertion failed: fd != u32::MAX as RawFd", loc);
}

// Only -1 can fail this check, so the value isn't passed in: the one constant serves as both sides
// of the reported comparison.
void detail::take_minus_one(const core::Location& loc) {
  const RawFd minus_one = -1;
  core::panicking::assert_failed(core::panicking::AssertKind::Ne, minus_one, minus_one, nullptr, loc);
}

void OwnedFd::close_fd(RawFd fd) noexcept { sys::unix::libc::close(fd); }

io::Result<OwnedFd> BorrowedFd::try_clone_to_owned() const {
  // A failed duplication returns here, before an OwnedFd exists. On success the result owns the
  // new number; fd_ stays with its owner.
  RawFd fd = VESK_TRY(sys::unix::libc::dup_cloexec(fd_, 3));
  return core::Ok(OwnedFd::from_raw_fd(fd));
}

fmt::Result BorrowedFd::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("BorrowedFd", "fd", fmt::DynDebug::of(fd_));
}
fmt::Result OwnedFd::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("OwnedFd", "fd", fmt::DynDebug::of(fd_));
}

}  // namespace vesk::std::os::fd
