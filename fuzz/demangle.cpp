// libFuzzer target: demangling any text, in both forms, never crashes,
// terminates, and prints at most the output limit plus its marker and the
// suffix; a symbol that is not recognised prints exactly as given. The input
// is also tried behind each mangling prefix so that most runs reach the
// parsers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/macros.hpp"
#include "vesk/core/str/mod.hpp"
#include "vesk/demangle/mod.hpp"

using namespace vesk;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// Counts what is written and keeps the first bytes for comparison.
struct Sink {
  usize len = 0;
  char head[256];
  core::fmt::Result write_str(core::str s) {
    for (usize i = 0; i < s.len() && len + i < sizeof head; ++i) head[len + i] = char(s.as_ptr()[i]);
    len += s.len();
    return core::fmt::ok();
  }
};

void one(core::str sym) {
  const demangle::Demangle d = demangle::demangle(sym);
  check(d.as_str().len() <= sym.len());
  check(demangle::try_demangle(sym).is_ok() == d.style().is_some());
  for (bool alternate : {false, true}) {
    Sink out;
    check((alternate ? VESK_WRITE(out, "{:#}", d) : VESK_WRITE(out, "{}", d)).is_ok());
    if (d.style().is_none()) {
      check(out.len == d.as_str().len());
      check(memcmp(out.head, d.as_str().as_ptr(), out.len < sizeof out.head ? out.len : sizeof out.head) == 0);
    } else {
      check(out.len <= demangle::OUTPUT_LIMIT + sizeof "{size limit reached}" + d.suffix().len());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static char buf[4096 + 8];
  // Non-UTF-8 input cannot be a str: keep the bytes' low seven bits instead.
  const bool utf8 = core::text::from_utf8(::std::span<const u8>(data, size)).is_ok();
  for (const char* prefix : {"", "_R", "_ZN"}) {
    const usize p = strlen(prefix);
    memcpy(buf, prefix, p);
    for (usize i = 0; i < size; ++i) buf[p + i] = utf8 ? char(data[i]) : char(data[i] & 0x7F);
    one(core::str::from_utf8_unchecked(buf, p + size));
  }
  return 0;
}
