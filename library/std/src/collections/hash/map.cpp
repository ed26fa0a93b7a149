#include "vesk/std/collections/hash/map.hpp"

#include "sys/unix/rand.hpp"

namespace vesk::std::collections::hash::map {

constinit thread_local Keys KEYS = {false, 0, 0};

RandomState RandomState::new_() {
  Keys& keys = KEYS;
  if (!keys.drawn) {
    const sys::unix::rand::Keys k = sys::unix::rand::hashmap_random_keys();
    keys = {true, k.k0, k.k1};
  }
  const RandomState s(keys.k0, keys.k1);
  keys.k0 += 1;  // wraps
  return s;
}

}  // namespace vesk::std::collections::hash::map
