// The calling thread's errno, read and written here and nowhere else in the
// library, so that every place that depends on it can be found by name. This
// header is small on purpose: code that runs in a forked child or under a
// futex wait includes it without the I/O layer that libc.hpp brings.
#pragma once

#include <errno.h>

#include "vesk/core/base.hpp"

namespace vesk::std::sys::unix::libc {

// The error code of the last failed C call on this thread.
VESK_INLINE i32 errno_value() noexcept { return errno; }

// Sets errno, for calls that report failure only through it (readdir returns
// null both at the end and on an error, so errno is cleared before the call).
VESK_INLINE void set_errno(i32 e) noexcept { errno = e; }

}  // namespace vesk::std::sys::unix::libc
