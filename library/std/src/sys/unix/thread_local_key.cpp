#include "sys/unix/thread_local_key.hpp"

#include "vesk/core/panicking.hpp"

namespace vesk::std::sys::unix::thread_local_key {

namespace {
::pthread_key_t create(Dtor dtor) {
  ::pthread_key_t key;
  int r = ::pthread_key_create(&key, dtor);
  if (r != 0) core::panicking::assert_failed(core::panicking::AssertKind::Eq, r, 0, nullptr);
  return key;
}
}  // namespace

usize StaticKey::lazy_init() {
  // The word holds the key number plus one, so that 0 can say "not yet
  // created" while key 0 stays usable.
  usize key = usize(create(dtor_)) + 1;
  usize expected = 0;
  if (key_.compare_exchange_strong(expected, key, ::std::memory_order_release, ::std::memory_order_acquire)) return key;
  // Another thread created one first: use it.
  (void)::pthread_key_delete(::pthread_key_t(key - 1));
  return expected;
}

Key::Key(Dtor dtor) : key_(create(dtor)) {}
Key::~Key() { (void)::pthread_key_delete(key_); }

}  // namespace vesk::std::sys::unix::thread_local_key
