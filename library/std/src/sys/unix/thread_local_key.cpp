#include "sys/unix/thread_local_key.hpp"

#include "sys/unix/abort.hpp"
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
  // 0 is how the atomic word says "not yet created": a key numbered 0 is
  // swapped for a second one.
  ::pthread_key_t key1 = create(dtor_);
  usize key;
  if (key1 != 0) {
    key = key1;
  } else {
    ::pthread_key_t key2 = create(dtor_);
    (void)::pthread_key_delete(key1);
    if (key2 == 0) sys::unix::rtabort("assertion failed: key != 0");
    key = key2;
  }
  usize expected = 0;
  if (key_.compare_exchange_strong(expected, key, ::std::memory_order_release, ::std::memory_order_acquire)) return key;
  // Another thread created one first: use it.
  (void)::pthread_key_delete(::pthread_key_t(key));
  return expected;
}

Key::Key(Dtor dtor) : key_(create(dtor)) {}
Key::~Key() { (void)::pthread_key_delete(key_); }

}  // namespace vesk::std::sys::unix::thread_local_key
