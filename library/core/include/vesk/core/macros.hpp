// The format front end for C++ programs: every macro checks its literal
// format string at compile time (vesk/core/fmt/compile.hpp) and builds the
// same fmt::Arguments record a compiler would.
//
//   VESK_FORMAT_ARGS(fmt, args...)   the record (use within the expression)
//   VESK_WRITE(sink, fmt, args...)   into any fmt::Write sink or Formatter
//   VESK_WRITELN(sink, fmt, args...) the same with a line feed
//   VESK_PANIC(), VESK_PANIC(fmt, args...)
//   VESK_ASSERT(cond [, fmt, args...])
//   VESK_ASSERT_EQ(left, right [, fmt, args...]), VESK_ASSERT_NE(...)
//   VESK_UNREACHABLE([fmt, args...])
//   VESK_DERIVE_DEBUG(Type, field...)  inside a class: its Debug form
// The heap layer adds VESK_FORMAT (vesk/alloc/fmt.hpp), the system layer the
// print macros (vesk/std/io/print.hpp). Every panic carries the position of
// the macro's use.
#pragma once

#include "vesk/core/fmt/compile.hpp"
#include "vesk/core/fmt/string_view.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::core::fmt::compile {
// A sink's own write_fmt when it has one (a Formatter, a DynWrite, a stream),
// else the write loop over the sink.
template <class W>
decltype(auto) write_to(W& w, const Arguments& args) {
  if constexpr (requires { w.write_fmt(args); })
    return w.write_fmt(args);
  else
    return fmt::write(dyn_write(w), args);
}
template <class W, Literal S, class... A>
decltype(auto) write_to(W& w, const Bound<S, A...>& b) {
  if constexpr (requires { w.write_fmt(b.get()); })
    return w.write_fmt(b.get());
  else if constexpr (Bound<S, A...>::template in_place<W>)
    return b.write_in_place(w);
  else
    return b.write(dyn_write(w));
}
}  // namespace vesk::core::fmt::compile

namespace vesk::core::panicking::detail {
[[noreturn]] inline void panic_at(const Location& loc) { panicking::panic("explicit panic", loc); }
[[noreturn]] inline void panic_at(const Location& loc, const fmt::Arguments& args) { panicking::panic_fmt(args, loc); }
[[noreturn]] inline void assert_at(const Location& loc, str msg) { panicking::panic(msg, loc); }
[[noreturn]] inline void assert_at(const Location& loc, str, const fmt::Arguments& args) {
  panicking::panic_fmt(args, loc);
}
template <class L, class R>
[[noreturn]] void assert_failed_at(AssertKind kind, const L& left, const R& right, const Location& loc) {
  static_assert(fmt::HasDebug<L> && fmt::HasDebug<R>, "assertion operands need a Debug form");
  assert_failed_inner(kind, fmt::DynDebug::of(left), fmt::DynDebug::of(right), nullptr, loc);
}
template <class L, class R>
[[noreturn]] void assert_failed_at(AssertKind kind, const L& left, const R& right, const Location& loc,
                                   const fmt::Arguments& args) {
  static_assert(fmt::HasDebug<L> && fmt::HasDebug<R>, "assertion operands need a Debug form");
  assert_failed_inner(kind, fmt::DynDebug::of(left), fmt::DynDebug::of(right), &args, loc);
}
[[noreturn]] inline void unreachable_at(const Location& loc) {
  panicking::panic("internal error: entered unreachable code", loc);
}
[[noreturn]] inline void unreachable_at(const Location& loc, const fmt::Arguments& args) {
  const str pieces[] = {"internal error: entered unreachable code: "};
  const fmt::ArgumentV1 argv[] = {fmt::argument<fmt::Display>(args)};
  panicking::panic_fmt(fmt::Arguments::new_v1(pieces, argv), loc);
}
// What the macros below hand to the panic entry points. They return before
// the panic starts, so that the program's own frame calls the entry point
// directly and a backtrace shows no helper between the two.
template <class T>
fmt::DynDebug assert_operand(const T& v) {
  static_assert(fmt::HasDebug<T>, "assertion operands need a Debug form");
  return fmt::DynDebug::of(v);
}
inline const fmt::Arguments* arguments_ptr(const fmt::Arguments& args) { return &args; }
inline const fmt::Arguments* arguments_ptr() { return nullptr; }
}  // namespace vesk::core::panicking::detail

// Calls a macro with arguments that are macro expansions themselves.
#define VESK_DETAIL_CALL(m, ...) m(__VA_ARGS__)
// The format string with a line feed added ("\n" alone when empty).
#define VESK_DETAIL_LN(...) VESK_DETAIL_LN_SEL(__VA_OPT__(1), __VA_ARGS__)
#define VESK_DETAIL_LN_SEL(has, ...) VESK_DETAIL_LN_##has(__VA_ARGS__)
#define VESK_DETAIL_LN_(...) "\n"
#define VESK_DETAIL_LN_1(f, ...) f "\n" __VA_OPT__(, ) __VA_ARGS__

#define VESK_WRITE(sink, ...) (::vesk::core::fmt::compile::write_to((sink), VESK_FORMAT_BOUND(__VA_ARGS__)))
#define VESK_WRITELN(sink, ...) \
  (::vesk::core::fmt::compile::write_to((sink), VESK_DETAIL_CALL(VESK_FORMAT_BOUND, VESK_DETAIL_LN(__VA_ARGS__))))

// The panic macros call the entry points of core::panicking themselves, with
// no helper frame between the program's code and the panic.
#define VESK_PANIC(...) VESK_DETAIL_PANIC_SEL(__VA_OPT__(1), __VA_ARGS__)
#define VESK_DETAIL_PANIC_SEL(has, ...) VESK_DETAIL_PANIC_##has(__VA_ARGS__)
#define VESK_DETAIL_PANIC_(...) ::vesk::core::panicking::panic("explicit panic", VESK_CALLER)
#define VESK_DETAIL_PANIC_1(...) ::vesk::core::panicking::panic_fmt(VESK_FORMAT_ARGS(__VA_ARGS__), VESK_CALLER)

#define VESK_ASSERT(cond, ...)                                                             \
  do {                                                                                     \
    if (VESK_UNLIKELY(!(cond))) VESK_DETAIL_ASSERT_SEL(__VA_OPT__(1), #cond, __VA_ARGS__); \
  } while (0)
#define VESK_DETAIL_ASSERT_SEL(has, ...) VESK_DETAIL_ASSERT_##has(__VA_ARGS__)
#define VESK_DETAIL_ASSERT_(text, ...) ::vesk::core::panicking::panic("assertion failed: " text, VESK_CALLER)
#define VESK_DETAIL_ASSERT_1(text, ...) ::vesk::core::panicking::panic_fmt(VESK_FORMAT_ARGS(__VA_ARGS__), VESK_CALLER)

#define VESK_DETAIL_ASSERT_CMP(kind, op, left, right, ...)                                                         \
  do {                                                                                                             \
    const auto& vesk_left_ = (left);                                                                               \
    const auto& vesk_right_ = (right);                                                                             \
    if (VESK_UNLIKELY(!(vesk_left_ op vesk_right_)))                                                               \
      ::vesk::core::panicking::assert_failed_inner(                                                                \
          ::vesk::core::panicking::AssertKind::kind, ::vesk::core::panicking::detail::assert_operand(vesk_left_),  \
          ::vesk::core::panicking::detail::assert_operand(vesk_right_),                                            \
          ::vesk::core::panicking::detail::arguments_ptr(__VA_OPT__(VESK_FORMAT_ARGS(__VA_ARGS__))), VESK_CALLER); \
  } while (0)
#define VESK_ASSERT_EQ(left, right, ...) VESK_DETAIL_ASSERT_CMP(Eq, ==, left, right __VA_OPT__(, ) __VA_ARGS__)
#define VESK_ASSERT_NE(left, right, ...) VESK_DETAIL_ASSERT_CMP(Ne, !=, left, right __VA_OPT__(, ) __VA_ARGS__)

#define VESK_UNREACHABLE(...) VESK_DETAIL_UNREACHABLE_SEL(__VA_OPT__(1), __VA_ARGS__)
#define VESK_DETAIL_UNREACHABLE_SEL(has, ...) VESK_DETAIL_UNREACHABLE_##has(__VA_ARGS__)
#define VESK_DETAIL_UNREACHABLE_(...) \
  ::vesk::core::panicking::panic("internal error: entered unreachable code", VESK_CALLER)
#define VESK_DETAIL_UNREACHABLE_1(...) \
  ::vesk::core::panicking::panic_fmt(  \
      VESK_FORMAT_ARGS("internal error: entered unreachable code: {}", VESK_FORMAT_ARGS(__VA_ARGS__)), VESK_CALLER)

// One macro step per argument, separated by commas.
#define VESK_DETAIL_PARENS ()
#define VESK_DETAIL_EXPAND(...) VESK_DETAIL_EXPAND3(VESK_DETAIL_EXPAND3(VESK_DETAIL_EXPAND3(__VA_ARGS__)))
#define VESK_DETAIL_EXPAND3(...) VESK_DETAIL_EXPAND2(VESK_DETAIL_EXPAND2(VESK_DETAIL_EXPAND2(__VA_ARGS__)))
#define VESK_DETAIL_EXPAND2(...) VESK_DETAIL_EXPAND1(VESK_DETAIL_EXPAND1(VESK_DETAIL_EXPAND1(__VA_ARGS__)))
#define VESK_DETAIL_EXPAND1(...) __VA_ARGS__
#define VESK_DETAIL_FOR_EACH(m, ...) __VA_OPT__(VESK_DETAIL_EXPAND(VESK_DETAIL_FOR_EACH_STEP(m, __VA_ARGS__)))
#define VESK_DETAIL_FOR_EACH_STEP(m, a, ...) \
  m(a) __VA_OPT__(, VESK_DETAIL_FOR_EACH_AGAIN VESK_DETAIL_PARENS(m, __VA_ARGS__))
#define VESK_DETAIL_FOR_EACH_AGAIN() VESK_DETAIL_FOR_EACH_STEP
#define VESK_DETAIL_FIELD_NAME(f) ::vesk::core::str(#f)
#define VESK_DETAIL_FIELD_VALUE(f) ::vesk::core::fmt::DynDebug::of(this->f)

// The Debug form of a plain struct: its name and its fields in order, as in
// "Point { x: 1, y: 2 }" (pretty with {:#?}). Put it inside the class.
#define VESK_DERIVE_DEBUG(Type, ...)                                                                  \
  ::vesk::core::fmt::Result fmt_debug(::vesk::core::fmt::Formatter& vesk_f_) const {                  \
    const ::vesk::core::str vesk_names_[] = {                                                         \
        ::vesk::core::str() __VA_OPT__(, VESK_DETAIL_FOR_EACH(VESK_DETAIL_FIELD_NAME, __VA_ARGS__))}; \
    const ::vesk::core::fmt::DynDebug vesk_values_[] = {::vesk::core::fmt::DynDebug{                  \
        nullptr, nullptr} __VA_OPT__(, VESK_DETAIL_FOR_EACH(VESK_DETAIL_FIELD_VALUE, __VA_ARGS__))};  \
    constexpr ::vesk::usize vesk_n_ = sizeof vesk_names_ / sizeof vesk_names_[0] - 1;                 \
    return vesk_f_.debug_struct_fields_finish(                                                        \
        #Type, ::std::span<const ::vesk::core::str>(vesk_names_ + 1, vesk_n_),                        \
        ::std::span<const ::vesk::core::fmt::DynDebug>(vesk_values_ + 1, vesk_n_));                   \
  }
