// libFuzzer target: validation, lossy chunks and character counting agree
// with each other on any bytes, at every start alignment.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/str/mod.hpp"

using namespace vesk;

static void check(bool ok) {
  if (!ok) abort();
}

static void one(const u8* p, usize n) {
  auto slow = core::text::run_utf8_validation_portable(p, n);
  auto same = [&](core::Result<Unit, core::text::Utf8Error> fast) {
    check(fast.is_ok() == slow.is_ok());
    if (fast.is_err()) check(fast.unwrap_err_unchecked() == slow.unwrap_err_unchecked());
  };
  // The run-time choice, and each vector pre-pass this CPU has.
  same(core::text::run_utf8_validation(p, n));
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
  if (avx2) same(core::text::run_utf8_validation_avx2(p, n));
  if (avx512) same(core::text::run_utf8_validation_avx512(p, n));

  // The chunks cover the input exactly; every invalid run is 1 to 3 bytes
  // except an empty one at the very end; the first chunk matches the error.
  usize at = 0;
  bool first = true;
  for (auto c : core::text::Utf8Chunks(::std::span<const u8>(p, n))) {
    check(c.valid().as_ptr() == p + at);
    check(core::text::run_utf8_validation_portable(c.valid().as_ptr(), c.valid().len()).is_ok());
    at += c.valid().len();
    check(c.invalid().data() == p + at && c.invalid().size() <= 3);
    at += c.invalid().size();
    check(!c.invalid().empty() || at == n);
    if (first && slow.is_err()) {
      const auto& e = slow.unwrap_err_unchecked();
      check(c.valid().len() == e.valid_up_to());
      if (e.error_len().is_some())
        check(c.invalid().size() == e.error_len().unwrap_unchecked());
      else
        check(at == n);
    }
    first = false;
  }
  check(at == n);
  if (slow.is_ok()) {
    core::str s = core::str::from_utf8_unchecked(p, n);
    usize chars = 0;
    for (char32_t c : s.chars()) chars += core::char_::is_scalar(u32(c));
    check(chars == core::str::count::count_chars(s));
  }
  check(core::str::count::count_chars(core::str::from_utf8_unchecked(p, n)) ==
        core::str::count::char_count_general_case(p, n));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static u8* buf = static_cast<u8*>(malloc(1 << 20));
  if (size > (1 << 20) - 8) return 0;
  for (usize shift = 0; shift < 8; ++shift) {
    memcpy(buf + shift, data, size);
    one(buf + shift, size);
  }
  return 0;
}
