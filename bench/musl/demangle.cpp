// Demangling typical symbols of both manglings in both printed forms into a
// fixed buffer, next to the floor of copying the symbol text into the same
// buffer (there is no demangler in the C library to compare with).
#include <string.h>

#include "bench.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/demangle/mod.hpp"

using namespace vesk;

namespace {

// The helpers below deduce the array length as N, so an added symbol joins the rotation and shifts
// the reported average.
const char* const LEGACY[] = {
    "_ZN2rt4sync3std3map55_$LT$write_str..Vec$LT$Vec$GT$$u20$as$u20$write_str$GT$17h176ecbc97de6b416E",
    "_ZN6Result4fold32ptr..$u7b$$u7b$closure$u7d$$u7d$4core17hc245cf6e4944be36E",
    "_ZN4core3fmt5write17h0123456789abcdefE",
    "_ZN3std2rt10lang_start28_$u7b$$u7b$closure$u7d$$u7d$17h9a8b7c6d5e4f3a2bE",
};
const char* const CURRENT[] = {
    "_RNCNvNtCsc29744f743_3ptr4core5mutexs0_0",
    "_RINvNtCsc74ee202a8_6String7closure9write_strReINtB4_2rtmEE",
    "_RNvXs0_NtCs1a2b3c_4core3fmtINtB7_3VecjENtB7_5Debug3fmt",
    "_RNvNvNtCs5fe0a6_3std2io5stdio6__print",
};

// Formatter target that appends into a fixed buffer and starts again at the front when a piece
// does not fit, so it needs no allocation and reports success each time.
struct Sink {
  char buf[4096];
  usize len = 0;
  core::fmt::Result write_str(core::str s) {
    // With len at 4090, a 6-byte piece still fits exactly, while a 10-byte piece goes to offset 0.
    // A single piece must not exceed 4096 bytes, since the reset makes no more room than that.
    if (len + s.len() > sizeof buf) len = 0;
    memcpy(buf + len, s.as_ptr(), s.len());
    len += s.len();
    return core::fmt::ok();
  }
};

template <usize N>
void demangle_all(const char* const (&syms)[N], uint64_t n, bool alternate) {
  // The write position survives between calls. Both symbol arrays have 4 entries, so they share
  // one instantiation and therefore one sink.
  static Sink sink;
  for (uint64_t i = 0; i < n; ++i) {
    // Symbols are taken in turn: n = 10 with N = 4 visits the first two three times and the others
    // twice.
    const char* s = syms[i % N];
    const auto d = demangle::demangle(core::str::from_utf8_unchecked(s, strlen(s)));
    auto r = alternate ? VESK_WRITE(sink, "{:#}", d) : VESK_WRITE(sink, "{}", d);
    bench::keep(r.is_ok());
    bench::clobber();
  }
}
template <usize N>
void copy_all(const char* const (&syms)[N], uint64_t n) {
  // The same strlen and the same kind of sink as in demangle_all, which leaves parsing and
  // formatting as the difference between the columns.
  static Sink sink;
  for (uint64_t i = 0; i < n; ++i) {
    const char* s = syms[i % N];
    (void)sink.write_str(core::str::from_utf8_unchecked(s, strlen(s)));
    bench::clobber();
  }
}

}  // namespace

int main() {
  bench::Table t("symbol demangling (ns per symbol)", "vesk", "copy text");
  t.row("legacy {}", [](uint64_t n) { demangle_all(LEGACY, n, false); }, [](uint64_t n) { copy_all(LEGACY, n); });
  t.row("legacy {:#}", [](uint64_t n) { demangle_all(LEGACY, n, true); }, [](uint64_t n) { copy_all(LEGACY, n); });
  t.row("current {}", [](uint64_t n) { demangle_all(CURRENT, n, false); }, [](uint64_t n) { copy_all(CURRENT, n); });
  t.row("current {:#}", [](uint64_t n) { demangle_all(CURRENT, n, true); },
        [](uint64_t n) { copy_all(CURRENT, n); });
  return 0;
}
