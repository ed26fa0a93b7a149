// Copying pre-split numeric text into byte buffers.
#include "vesk/core/num/fmt.hpp"

namespace vesk::core::num::fmt {

// Writes a sign and then the parts one after another, each part reporting its count so that pos
// can advance. Both methods check the room first, so a false return leaves out and *written
// untouched.
bool Part::write(u8* out, usize out_len, usize* written) const noexcept {
  usize n = len();
  if (out_len < n) return false;
  switch (kind) {
    case Kind::Zero: __builtin_memset(out, '0', n); break;
    case Kind::Num: {
      u16 v = num;
      // Runs from the right because v % 10 yields the lowest digit first.
      for (usize i = n; i > 0; --i) {
        out[i - 1] = u8('0' + v % 10);
        v = u16(v / 10);
      }
      break;
    }
    case Kind::Copy: __builtin_memcpy(out, bytes, n); break;
  }
  *written = n;
  return true;
}

bool Formatted::write(u8* out, usize out_len, usize* written) const noexcept {
  if (out_len < len()) return false;
  usize pos = sign.len();
  __builtin_memcpy(out, sign.data(), pos);
  for (const Part& p : parts) {
    usize n = 0;
    p.write(out + pos, out_len - pos, &n);
    pos += n;
  }
  *written = pos;
  return true;
}

}  // namespace vesk::core::num::fmt
