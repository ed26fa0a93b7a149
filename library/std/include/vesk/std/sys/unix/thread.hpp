// Not API: the layout of the native thread, for the public thread types that
// hold one by value. Implemented in library/std/src/sys/unix/thread.cpp.
#pragma once

#include "vesk/core/ffi/c_str.hpp"
#include "vesk/core/num/mod.hpp"
#include "vesk/core/time.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::sys::unix::thread {

// PTHREAD_STACK_MIN of this C library: the smallest stack a thread is given.
inline constexpr usize MIN_STACK_SIZE = 2048;

// What a new thread is started with: the thread calls run(this), which owns
// the object from then on; drop(this) destroys it without running it. The
// object itself crosses into the thread, so starting one allocates nothing
// more.
struct ThreadStart {
  void (*run)(ThreadStart*);
  void (*drop)(ThreadStart*);
};

// A POSIX thread. Joined at most once; one dropped without being joined is
// detached.
class Thread {
 public:
  // Starts a thread that runs start->run(start) and returns. If the thread
  // cannot be created, start->drop(start) destroys the function object
  // without running it and the OS error comes back.
  VESK_API static io::Result<Thread> new_(usize stack, ThreadStart* start);
  // Names the calling thread; a name longer than the kernel keeps (15 bytes)
  // is cut to its first 15 bytes.
  VESK_API static void set_name(core::ffi::CStr name);

  Thread(Thread&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  Thread& operator=(Thread&&) = delete;
  Thread(const Thread&) = delete;
  ~Thread() {
    if (id_ != 0) detach(id_);
  }

  // Waits for the thread to end; panics with "failed to join thread: " and
  // the OS error if the C library refuses.
  VESK_API void join(const core::Location& loc = VESK_CALLER);
  usize id() const noexcept { return id_; }
  usize into_id() noexcept {
    usize id = id_;
    id_ = 0;
    return id;
  }

 private:
  explicit Thread(usize id) noexcept : id_(id) {}
  VESK_API static void detach(usize id) noexcept;
  usize id_;  // the pthread_t; 0 once joined, detached or given up
};

VESK_API void yield_now() noexcept;
VESK_API void sleep(core::time::Duration d);
VESK_API io::Result<core::num::NonZero<usize>> available_parallelism();

}  // namespace vesk::std::sys::unix::thread
