#include "vesk/alloc/str/mod.hpp"

namespace vesk::alloc::str {

String repeat(core::str s, usize n, const core::Location& loc) {
  if (n == 0) return String();
  usize capacity;
  if (__builtin_mul_overflow(s.len(), n, &capacity)) raw_vec::capacity_overflow(loc);
  Vec<u8> buf = Vec<u8>::with_capacity(capacity);
  u8* p = buf.as_mut_ptr();
  if (s.len() != 0) __builtin_memcpy(p, s.as_ptr(), s.len());
  usize filled = s.len();
  // Double the filled part once per remaining binary digit of n.
  for (usize m = n >> 1; m > 0; m >>= 1) {
    __builtin_memcpy(p + filled, p, filled);
    filled *= 2;
  }
  // The rest is a prefix of what is there.
  if (capacity > filled) __builtin_memcpy(p + filled, p, capacity - filled);
  buf.set_len(capacity);
  return String::from_utf8_unchecked(::std::move(buf));
}

void clone_into(core::str s, String& target) {
  Vec<u8>& v = target.as_mut_vec();
  v.set_len(0);
  v.reserve(s.len());
  if (s.len()) __builtin_memcpy(v.as_mut_ptr(), s.as_ptr(), s.len());
  v.set_len(s.len());
}

}  // namespace vesk::alloc::str
