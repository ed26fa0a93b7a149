// Thread handles and operations on the current thread.
#pragma once

#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/time.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/thread/local.hpp"

namespace vesk::std::thread {

// A thread's identity: non-zero, unique for the life of the process; the
// first one handed out is 1.
class ThreadId {
 public:
  // A new identity; panics with "failed to generate unique thread ID:
  // bitspace exhausted" once the 64-bit counter is used up.
  VESK_API static ThreadId new_();
  constexpr u64 as_u64() const noexcept { return id_; }
  friend constexpr bool operator==(ThreadId a, ThreadId b) noexcept { return a.id_ == b.id_; }
  // ThreadId(n)
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  constexpr explicit ThreadId(u64 id) noexcept : id_(id) {}
  u64 id_;
};

struct Inner;

// A shared handle to a thread's record: its optional name, its id and its
// parker. Copying shares the record.
class Thread {
 public:
  // A new record with a new id and an empty parker. The name is stored as it
  // is; it is not checked for UTF-8.
  VESK_API static Thread new_(core::Option<::vesk::alloc::ffi::CString> name);
  // The same from text; a name holding a zero byte panics with "thread name
  // may not contain interior null bytes".
  VESK_API static Thread new_named(core::str name, const core::Location& loc = VESK_CALLER);
  static Thread new_(core::Option<core::str> name, const core::Location& loc = VESK_CALLER) {
    if (name.is_none()) return new_(core::Option<::vesk::alloc::ffi::CString>());
    return new_named(name.unwrap_unchecked(), loc);
  }
  static Thread new_(core::option::NoneType) { return new_(core::Option<::vesk::alloc::ffi::CString>()); }

  VESK_API Thread(const Thread& o) noexcept;
  Thread(Thread&& o) noexcept : inner_(o.inner_) { o.inner_ = nullptr; }
  VESK_API Thread& operator=(const Thread& o) noexcept;
  VESK_API Thread& operator=(Thread&& o) noexcept;
  VESK_API ~Thread();

  VESK_API ThreadId id() const noexcept;
  // The name without its terminating zero, or None.
  VESK_API core::Option<core::str> name() const noexcept;
  // The name as a C string (with its terminating zero), or None.
  VESK_API core::Option<core::ffi::CStr> cname() const noexcept;
  // Gives the thread its wake-up token (at most one is kept) and wakes it if
  // it is parked.
  VESK_API void unpark() const noexcept;

  // Thread { id: ThreadId(n), name: Some("..") | None, .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

  Inner* inner() const noexcept { return inner_; }

 private:
  explicit Thread(Inner* inner) noexcept : inner_(inner) {}
  Inner* inner_;
};

// The calling thread's handle. A thread that the library did not start gets
// an unnamed one on first use. Panics once the thread's local data has been
// destroyed.
VESK_API Thread current(const core::Location& loc = VESK_CALLER);

// The calling thread's name, without creating its record, without
// allocating and without panicking: None for an unnamed thread, a thread
// with no record yet, or one whose record is gone or busy. The text lives
// as long as the thread's record.
VESK_API core::Option<core::str> current_name() noexcept;

// Blocks until the thread's token is available, then consumes it. May also
// return spuriously.
VESK_API void park();
// As park, for at most the duration.
VESK_API void park_timeout(core::time::Duration timeout);
// As park_timeout, in milliseconds.
VESK_API void park_timeout_ms(u32 ms);

}  // namespace vesk::std::thread
