// Shared helpers of the demangler tests: a symbol's two printed forms as
// owned strings.
#pragma once

#include "harness.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/demangle/mod.hpp"

namespace demangle_test {

using vesk::usize;
using vesk::core::str;

inline vesk::alloc::String normal(str sym) { return VESK_FORMAT("{}", vesk::demangle::demangle(sym)); }
inline vesk::alloc::String alternate(str sym) { return VESK_FORMAT("{:#}", vesk::demangle::demangle(sym)); }

// One symbol with the text of both forms.
struct Case {
  const char* sym;
  const char* normal;
  const char* alternate;
};

inline str s(const char* p) { return str::from_utf8_unchecked(p, __builtin_strlen(p)); }

// Reports a printed form that differs from the expected text; the symbol
// and the first 300 bytes of the Debug form of what was printed are shown.
inline void report(const char* file, int line, const char* sym, str form, str got) {
  vesk::alloc::String msg = VESK_FORMAT("{} form {:?}", form, got);
  if (msg.len() > 300) {
    usize cut = 300;
    while ((msg.as_ptr()[cut] & 0xC0) == 0x80) --cut;  // back to a character boundary
    msg.truncate(cut);
  }
  msg.push('\0');
  vesk_test::fail(file, line, sym, msg.as_str().data());
}

// Checks both forms of every case; a failure names the symbol.
inline void check_cases(const Case* cases, usize n, const char* file, int line) {
  for (usize i = 0; i < n; ++i) {
    const Case& c = cases[i];
    const vesk::alloc::String a = normal(s(c.sym)), b = alternate(s(c.sym));
    if (a.as_str() != s(c.normal)) report(file, line, c.sym, "normal", a.as_str());
    if (b.as_str() != s(c.alternate)) report(file, line, c.sym, "alternate", b.as_str());
  }
}
#define CHECK_CASES(table) ::demangle_test::check_cases(table, sizeof table / sizeof table[0], __FILE__, __LINE__)

}  // namespace demangle_test
