// The stack-overflow guard: a SIGSEGV/SIGBUS handler on a small alternate
// stack of each thread's own. A fault inside the thread's stack-guard range
// is reported as a stack overflow and aborts; any other fault gets the
// signal's default action, exactly as without the handler.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::std::sys::unix::stack_overflow {

// Owns one alternate signal stack (or nothing) and removes it when destroyed.
class Handler {
 public:
  // An alternate stack for the calling thread, if the handler is installed
  // and the thread has none yet; else a null Handler.
  VESK_API static Handler new_();
  constexpr Handler() noexcept : data_(nullptr) {}
  constexpr explicit Handler(void* data) noexcept : data_(data) {}
  Handler(Handler&& o) noexcept : data_(o.data_) { o.data_ = nullptr; }
  Handler(const Handler&) = delete;
  VESK_API ~Handler();
  void* data() const noexcept { return data_; }
  // Gives up the stack without removing it.
  void* into_raw() noexcept {
    void* d = data_;
    data_ = nullptr;
    return d;
  }

 private:
  void* data_;  // the usable base of the stack; null when none is owned
};

// Once, at start-up, before other threads exist: installs the handler for
// each signal still at its default action, then gives the main thread its
// alternate stack.
VESK_API void init();
// At shutdown: removes the main thread's alternate stack.
VESK_API void cleanup();

}  // namespace vesk::std::sys::unix::stack_overflow
