#include "vesk/std/collections/hash/map.hpp"

#include "sys/unix/rand.hpp"

namespace vesk::std::collections::hash::map {

constinit thread_local Keys KEYS = {false, 0, 0};
// The library's own name for KEYS. An access to the exported name goes
// through two relocations that the loader resolves by looking the name up at
// every start; a hidden name is this module's own (no program can hold a copy
// of a thread-local, so both names are always the same object).
extern constinit thread_local Keys OWN_KEYS [[gnu::alias("_ZN4vesk3std11collections4hash3map4KEYSE"), gnu::visibility("hidden")]];

RandomState RandomState::new_() {
  Keys& keys = OWN_KEYS;
  if (!keys.drawn) {
    const sys::unix::rand::Keys k = sys::unix::rand::hashmap_random_keys();
    keys = {true, k.k0, k.k1};
  }
  const RandomState s(keys.k0, keys.k1);
  keys.k0 += 1;  // wraps
  return s;
}

}  // namespace vesk::std::collections::hash::map
