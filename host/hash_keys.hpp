// The host build has no system layer, which is where RandomState draws its
// per-thread keys: host programs that use hash maps (benchmarks, fuzz
// targets) get the pair and the draw from here, with glibc's getrandom.
// Include it in exactly one file of a program.
#pragma once

#include <sys/random.h>

#include <stdlib.h>

#include "vesk/std/collections/hash/map.hpp"

namespace vesk::std::collections::hash::map {

constinit thread_local Keys KEYS = {false, 0, 0};

RandomState RandomState::new_() {
  Keys& keys = KEYS;
  if (!keys.drawn) {
    u64 k[2];
    if (getrandom(k, sizeof k, 0) != ::ssize_t(sizeof k)) ::abort();
    keys = {true, k[0], k[1]};
  }
  const RandomState s(keys.k0, keys.k1);
  keys.k0 += 1;
  return s;
}

}  // namespace vesk::std::collections::hash::map
