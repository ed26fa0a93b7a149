// The harness's own helpers: to_text against the C library's printf for the
// requests both understand, owned texts, and what in_child reports for a
// function that returns, panics, aborts or exits.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
using core::None;
using core::Some;
using core::str;
namespace fmt = vesk::core::fmt;
using vesk_test::FormatSpec;
using vesk_test::Text;
using vesk_test::to_text;

namespace {

vesk_test::Text c_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
vesk_test::Text c_text(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return Text(str::from_c_unchecked(buf));
}

}  // namespace

VESK_TEST(to_text_matches_printf) {
  constexpr u32 plus = 1u << fmt::SignPlus, alt = 1u << fmt::Alternate, zero = 1u << fmt::SignAwareZeroPad;
  const i64 ints[] = {0, 7, -7, 42, -123456, 9223372036854775807};
  for (i64 v : ints) {
    for (usize w = 0; w <= 22; w += 3) {
      CHECK_EQ(to_text<fmt::Display>(v, {.width = Some(w)}), c_text("%*lld", int(w), (long long)v));
      CHECK_EQ(to_text<fmt::Display>(v, {.width = Some(w), .align = fmt::RawAlign::Left}),
               c_text("%-*lld", int(w), (long long)v));
      CHECK_EQ(to_text<fmt::Display>(v, {.width = Some(w), .flags = plus | zero}),
               c_text("%+0*lld", int(w), (long long)v));
    }
  }
  const u64 words[] = {0, 1, 255, 0xdeadbeef, ~u64(0)};
  for (u64 v : words) {
    CHECK_EQ(to_text<fmt::LowerHex>(v), c_text("%llx", (unsigned long long)v));
    CHECK_EQ(to_text<fmt::UpperHex>(v, {.width = Some(usize(12)), .flags = zero}), c_text("%012llX", (unsigned long long)v));
    if (v != 0) CHECK_EQ(to_text<fmt::LowerHex>(v, {.flags = alt}), c_text("%#llx", (unsigned long long)v));
  }
  const char* texts[] = {"", "a", "hello", "longer than the width"};
  for (const char* t : texts) {
    CHECK_EQ(to_text<fmt::Display>(str::from_c_unchecked(t), {.width = Some(usize(8))}), c_text("%-8s", t));
    CHECK_EQ(to_text<fmt::Display>(str::from_c_unchecked(t), {.width = Some(usize(8)), .precision = Some(usize(3)),
                                                              .align = fmt::RawAlign::Right}),
             c_text("%8.3s", t));
  }
}

VESK_TEST(to_text_fill_and_debug) {
  CHECK_EQ(to_text<fmt::Display>(str("ab"), {.width = Some(usize(6)), .align = fmt::RawAlign::Center, .fill = U'\u00b7'}),
           str("\u00b7\u00b7ab\u00b7\u00b7"));
  CHECK_EQ(to_text<fmt::Debug>(str("a\"b\n")), str("\"a\\\"b\\n\""));
  // A Text's own Debug form is its quoted text, as failure messages show it.
  CHECK_EQ(to_text<fmt::Debug>(Text(str("x\ty"))), str("\"x\\ty\""));
}

VESK_TEST(text_is_cut_at_its_size) {
  static char big[sizeof(Text::buf) + 100];
  memset(big, 'z', sizeof big);
  Text t(str::from_utf8_unchecked(big, sizeof big));
  CHECK_EQ(t.len, sizeof(Text::buf));
  CHECK(t.view() == str::from_utf8_unchecked(big, sizeof(Text::buf)));
  CHECK(Text(str("same")) == Text(str("same")));
  CHECK(!(Text(str("same")) == str("sam")));
}

VESK_TEST(in_child_reports_each_ending) {
  {
    auto r = vesk_test::in_child([] {});
    CHECK(r.returned);
    CHECK(!r.panicked);
    CHECK_EQ(r.message, str(""));
    CHECK(r.outcome.exited_with(0));
  }
  {
    auto r = vesk_test::in_child([] { core::panicking::panic("static text"); });
    CHECK(!r.returned);
    CHECK(r.panicked);
    CHECK_EQ(r.message, str("static text"));
    CHECK(r.outcome.exited_with(0));  // the boundary caught it; the child ended normally
    CHECK(r.outcome.stderr_text().contains(str("static text")));
  }
  {
    // A formatted message travels as an owned string payload.
    auto r = vesk_test::in_child([] {
      int n = 41;
      VESK_PANIC("count {} of {:>4}", n + 1, "x");
    });
    CHECK(r.panicked);
    CHECK_EQ(r.message, str("count 42 of    x"));
  }
  {
    // A payload that is not text: caught, with no message.
    auto r = vesk_test::in_child([] { vesk::std::panic::resume_unwind(alloc::Box<alloc::Any>::make(7)); });
    CHECK(r.panicked);
    CHECK_EQ(r.message, str(""));
  }
  {
    auto r = vesk_test::in_child([] {
      (void)write(2, "before abort\n", 13);
      abort();
    });
    CHECK(!r.returned);
    CHECK(!r.panicked);
    CHECK(r.outcome.aborted());
    CHECK_EQ(r.outcome.stderr_text(), str("before abort\n"));
  }
  {
    auto r = vesk_test::in_child([] { _exit(3); });
    CHECK(!r.returned);
    CHECK(!r.panicked);
    CHECK(r.outcome.exited_with(3));
  }
  {
    // A panic that cannot leave a noexcept function ends the child; the
    // message comes from the hook's report (and may hold the report's own
    // punctuation).
    auto r = vesk_test::in_child([]() noexcept { core::panicking::panic("tricky', a.cpp:1:2 part"); });
    CHECK(!r.returned);
    CHECK(!r.panicked);
    CHECK(r.outcome.aborted());
    CHECK_EQ(r.message, str("tricky', a.cpp:1:2 part"));
  }
  {
    auto r = vesk_test::in_child([]() noexcept { core::panicking::panic("two\nlines"); });
    CHECK(r.outcome.aborted());
    CHECK_EQ(r.message, str("two\nlines"));
  }
  // Nothing of one run leaks into the next.
  CHECK_EQ(vesk_test::panic_message([] { core::panicking::panic("first"); }), str("first"));
  CHECK_EQ(vesk_test::panic_message([] {}), str(""));
}
