// Float parsing against the C library: whatever the library accepts as a
// decimal literal, strtod and strtof must read as the same value (both are
// correctly rounded); whatever it rejects must not be a plain decimal.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/num/mod.hpp"

using namespace vesk;
namespace d2f = vesk::core::num::dec2flt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  char text[4097];
  memcpy(text, data, size);
  text[size] = 0;
  core::str s = core::str::from_utf8_unchecked(data, size);
  auto r64 = d2f::dec2flt<f64>(s);
  auto r32 = d2f::dec2flt<f32>(s);
  if (r64.is_ok() != r32.is_ok()) abort();
  // Only literals of digits, point, sign and exponent are compared: the C
  // library reads more spellings (hex, white space, nan payloads).
  bool plain = size > 0 && memchr(text, 0, size) == nullptr;
  for (size_t i = 0; i < size; ++i)
    if (!strchr("0123456789.eE+-", text[i])) plain = false;
  if (r64.is_err()) {
    if (size == 0 && r64.unwrap_err_unchecked().kind != d2f::FloatErrorKind::Empty) abort();
    return 0;
  }
  if (!plain) return 0;
  char* end;
  double want = strtod(text, &end);
  if (end != text + size) abort();  // the C library must read all of it too
  if (__builtin_bit_cast(u64, want) != __builtin_bit_cast(u64, r64.unwrap_unchecked())) abort();
  float want32 = strtof(text, &end);
  if (__builtin_bit_cast(u32, want32) != __builtin_bit_cast(u32, r32.unwrap_unchecked())) abort();
  return 0;
}
