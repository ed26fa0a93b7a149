// Rendering pre-split float text into a buffer, for the fuzz targets.
#pragma once

#include <stdio.h>
#include <string.h>

#include "vesk/core/num/fmt.hpp"

namespace fuzz_support {

// Copies the sign and then each part in order into out, spelling out the runs of zeros and the
// small numbers that parts only describe. Text beyond cap - 1 characters is dropped and the result
// is still terminated, so cap must be at least 1.
inline size_t render(const vesk::core::num::fmt::Formatted& f, char* out, size_t cap) {
  using vesk::core::num::fmt::Part;
  size_t n = 0;
  auto put = [&](const char* s, size_t k) {
    for (size_t i = 0; i < k && n + 1 < cap; ++i) out[n++] = s[i];
  };
  put(f.sign.data(), f.sign.len());
  for (const Part& p : f.parts) {
    if (p.kind == Part::Kind::Zero) {
      for (size_t i = 0; i < p.zeros; ++i) put("0", 1);
    } else if (p.kind == Part::Kind::Num) {
      char b[8];
      int k = snprintf(b, sizeof b, "%u", unsigned(p.num));
      put(b, size_t(k));
    } else {
      put(reinterpret_cast<const char*>(p.bytes), p.bytes_len);
    }
  }
  out[n] = 0;
  return n;
}

}  // namespace fuzz_support
