// Operations on text that produce owned strings.
#pragma once

#include "vesk/alloc/string.hpp"

namespace vesk::alloc::str {

// n copies of s, built by doubling (log2 n copies); n = 0 allocates nothing.
// Panics with "capacity overflow" when the length overflows.
VESK_API String repeat(core::str s, usize n, const core::Location& loc = VESK_CALLER);

// An owned copy of s, in a block of exactly its length.
inline String to_owned(core::str s) { return String::from(s); }

// Copies s into target, keeping target's block when it is large enough.
VESK_API void clone_into(core::str s, String& target);

// A boxed copy of s.
inline Box<core::str> into_boxed_str(core::str s) { return Box<core::str>::from(s); }

}  // namespace vesk::alloc::str
