// Helpers shared by the number tests: rendering pre-split parts, and running
// a call that must panic with a given message.
#pragma once

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/core/num/fmt.hpp"
#include "vesk/std/panic.hpp"

namespace num_test {

struct Text {
  char buf[2048];
  vesk::usize len = 0;
  bool operator==(const char* s) const { return len == strlen(s) && memcmp(buf, s, len) == 0; }
  vesk::core::fmt::Result fmt_debug(vesk::core::fmt::Formatter& f) const {
    return f.write_str(vesk::core::str::from_utf8_unchecked(buf, len));
  }
};

inline Text render(const vesk::core::num::fmt::Formatted& f) {
  using vesk::core::num::fmt::Part;
  Text t;
  auto put = [&](const char* s, vesk::usize n) {
    for (vesk::usize i = 0; i < n && t.len < sizeof t.buf; ++i) t.buf[t.len++] = s[i];
  };
  put(f.sign.data(), f.sign.len());
  for (const Part& p : f.parts) {
    if (p.kind == Part::Kind::Zero) {
      for (vesk::usize i = 0; i < p.zeros; ++i) put("0", 1);
    } else if (p.kind == Part::Kind::Num) {
      char b[8];
      int n = 0;
      unsigned v = p.num;
      char r[8];
      do {
        r[n++] = char('0' + v % 10);
        v /= 10;
      } while (v);
      for (int i = 0; i < n; ++i) b[i] = r[n - 1 - i];
      put(b, vesk::usize(n));
    } else {
      put(reinterpret_cast<const char*>(p.bytes), p.bytes_len);
    }
  }
  return t;
}

// The Debug text of v is exactly `want`.
template <class T>
bool shows(const T& v, const char* want) {
  vesk_test::Shown s = vesk_test::show(v);
  if (strcmp(s.text, want) == 0) return true;
  fprintf(stderr, "shown: %s\n", s.text);
  return false;
}

inline bool contains(vesk::core::str hay, const char* needle) {
  vesk::usize n = strlen(needle);
  if (n > hay.len()) return false;
  for (vesk::usize i = 0; i + n <= hay.len(); ++i)
    if (memcmp(hay.data() + i, needle, n) == 0) return true;
  return false;
}

// Runs f in a child behind a catch boundary; true when it panicked with a
// message that begins with `message`.
template <class F>
bool panics_with(F f, const char* message) {
  vesk_test::ChildRun r = vesk_test::in_child(f);
  vesk::core::str want = vesk::core::str::from_c_unchecked(message);
  return r.panicked && r.message.view().starts_with(want);
}

}  // namespace num_test
