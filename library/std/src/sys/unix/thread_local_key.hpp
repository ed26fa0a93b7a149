// A process-wide POSIX thread-specific-data key, created on first use. The
// key number plus one lives in an atomic word, 0 meaning not yet created, so
// a StaticKey is a constant global.
#pragma once

#include <pthread.h>

#include <atomic>

#include "vesk/core/base.hpp"

namespace vesk::std::sys::unix::thread_local_key {

using Dtor = void (*)(void*);

class StaticKey {
 public:
  constexpr explicit StaticKey(Dtor dtor) noexcept : key_(0), dtor_(dtor) {}

  ::pthread_key_t key() {
    usize k = key_.load(::std::memory_order_acquire);
    return ::pthread_key_t((k != 0 ? k : lazy_init()) - 1);
  }
  void* get() { return ::pthread_getspecific(key()); }
  void set(void* value) { (void)::pthread_setspecific(key(), value); }

 private:
  usize lazy_init();
  ::std::atomic<usize> key_;
  Dtor dtor_;
};

// A key owned by one object: deleted when it is destroyed.
class Key {
 public:
  explicit Key(Dtor dtor);
  ~Key();
  Key(const Key&) = delete;
  ::pthread_key_t get() const noexcept { return key_; }

 private:
  ::pthread_key_t key_;
};

}  // namespace vesk::std::sys::unix::thread_local_key
