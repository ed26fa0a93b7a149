// The resolver's internals that tests reach: the object list and the cache.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::backtrace::symbolize {

inline constexpr usize MAPPINGS_CACHE_SIZE = 4;

struct Mapping;
// The object holding a run-time address, and the address as stated in it.
bool find_library(u64 addr, usize& lib, u64& stated);
// The cached mapping of an object, created on a miss; null when it fails.
Mapping* mapping_for(usize lib);
// The objects whose mappings are cached, most recently used first.
usize cached_libraries(usize* out, usize n);

}  // namespace vesk::backtrace::symbolize
