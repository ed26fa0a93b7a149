// The formatting engine: format records, sinks, the per-call formatter and the
// text-form traits through which every type's Display and Debug are found.
#pragma once

#include <span>

#include "vesk/core/num/fmt.hpp"
#include "vesk/core/result.hpp"

namespace vesk::core::fmt {

// The sink refused a write. Carries no information.
struct Error {
  friend constexpr bool operator==(Error, Error) noexcept { return true; }
  constexpr str description() const noexcept { return "an error occurred when formatting an argument"; }
};
using Result = result::Result<Unit, Error>;

inline constexpr Result ok() noexcept { return result::Ok(); }
inline constexpr Result error() noexcept { return result::Err(Error{}); }

class Formatter;
struct Arguments;
struct DynWrite;
struct DynDebug;
struct DebugStruct;
struct DebugTuple;
struct DebugList;
struct DebugSet;
struct DebugMap;

// A borrowed text sink: data pointer and operation table. The table starts
// with the destructor, size and alignment, then the operations in order.
struct WriteVTable {
  void (*drop_in_place)(void*);
  usize size;
  usize align;
  Result (*write_str)(void*, str);
  Result (*write_char)(void*, char32_t);
  Result (*write_fmt)(void*, const Arguments&);
};

// A C++ sink: any type with `fmt::Result write_str(str)`; it may also define
// write_char and write_fmt, otherwise the defaults apply.
template <class T>
concept Write = requires(T& w, str s) {
  { w.write_str(s) } -> ::std::same_as<Result>;
};

// A sink that lends room at the end of its text, so that a form can write
// in place: Room<W>::take(w, n) gives n writable bytes (growing the sink as
// needed), Room<W>::commit(w, n) appends them, and Room<W>::spare(w) tells
// how many bytes it can lend without growing. Growing buffers such as
// String specialise it; the front end uses it for a lone number.
template <class W>
struct Room;
template <class W>
concept LendsRoom = requires(W& w, usize n) {
  { Room<W>::take(w, n) } -> ::std::same_as<u8*>;
  { Room<W>::spare(w) } -> ::std::same_as<usize>;
  Room<W>::commit(w, n);
};

VESK_API Result write(DynWrite out, const Arguments& args);
VESK_API Result default_write_char(DynWrite out, char32_t c);
template <class W>
Result write_loop(W& out, DynWrite dyn, const Arguments& args);
// A placeholder's argument position outside the arguments (the compiler
// never makes one): the bounds-check panic.
[[noreturn]] VESK_API void bad_position(usize position, usize len);

struct DynWrite {
  void* data;
  const WriteVTable* vtable;

  Result write_str(str s) const { return vtable->write_str(data, s); }
  Result write_char(char32_t c) const { return vtable->write_char(data, c); }
  Result write_fmt(const Arguments& a) const { return vtable->write_fmt(data, a); }
};

template <Write T>
struct WriteVTableFor {
  static void drop(void* p) noexcept { static_cast<T*>(p)->~T(); }
  VESK_HOT static Result write_str(void* p, str s) { return static_cast<T*>(p)->write_str(s); }
  static Result write_char(void* p, char32_t c) {
    if constexpr (requires(T & w) {
                    { w.write_char(c) } -> ::std::same_as<Result>;
                  })
      return static_cast<T*>(p)->write_char(c);
    else
      return default_write_char(DynWrite{p, &table}, c);
  }
  static Result write_fmt(void* p, const Arguments& a) {
    if constexpr (requires(T & w) {
                    { w.write_fmt(a) } -> ::std::same_as<Result>;
                  })
      return static_cast<T*>(p)->write_fmt(a);
    else
      return fmt::write(DynWrite{p, &table}, a);
  }
  static constexpr WriteVTable table{&drop, sizeof(T), alignof(T), &write_str, &write_char, &write_fmt};
};

template <Write T>
DynWrite dyn_write(T& w) noexcept {
  return DynWrite{&w, &WriteVTableFor<T>::table};
}

// One type-erased argument: the value and the routine that formats it.
struct ArgumentV1 {
  const void* value;
  Result (*formatter)(const void*, Formatter&);

  VESK_API static ArgumentV1 from_usize(const usize& n) noexcept;
  VESK_API bool is_count() const noexcept;
};

// The distinguished routine of count arguments; never called as a formatter.
VESK_API Result USIZE_MARKER(const void*, Formatter&);

enum class CountTag : u8 { Literal = 0, FromArgument = 1, Omitted = 2 };
struct CountSpec {
  CountTag tag;
  usize value;
  static constexpr CountSpec literal(usize n) noexcept { return {CountTag::Literal, n}; }
  static constexpr CountSpec from_argument(usize i) noexcept { return {CountTag::FromArgument, i}; }
  static constexpr CountSpec omitted() noexcept { return {CountTag::Omitted, 0}; }
};

enum Flag : u32 {
  SignPlus = 0,
  SignMinus = 1,
  Alternate = 2,
  SignAwareZeroPad = 3,
  DebugLowerHex = 4,
  DebugUpperHex = 5,
};

// Alignment as stored in specs and formatters; Unknown means unset.
enum class RawAlign : u8 { Left = 0, Right = 1, Center = 2, Unknown = 3 };
enum class Alignment : u8 { Left = 0, Right = 1, Center = 2 };

struct PlaceholderSpec {
  CountSpec precision;
  CountSpec width;
  u32 flags;
  char32_t fill;
  RawAlign align;
  usize position;
};

// A pre-compiled format: literal pieces, optional placeholder specs (absent
// when every placeholder is default and in order), and the arguments.
struct Arguments {
  ::std::span<const str> pieces;
  const PlaceholderSpec* specs;  // null when absent
  usize specs_len;
  ::std::span<const ArgumentV1> args;

  static constexpr Arguments new_const(::std::span<const str> pieces) noexcept {
    return Arguments{pieces, nullptr, 0, {}};
  }
  static constexpr Arguments new_v1(::std::span<const str> pieces, ::std::span<const ArgumentV1> args) noexcept {
    return Arguments{pieces, nullptr, 0, args};
  }
  static constexpr Arguments new_v1_formatted(::std::span<const str> pieces, ::std::span<const ArgumentV1> args,
                                              ::std::span<const PlaceholderSpec> specs) noexcept {
    return Arguments{pieces, specs.data(), specs.size(), args};
  }

  // The whole text when there is nothing to format.
  constexpr Option<str> as_str() const noexcept {
    if (args.empty()) {
      if (pieces.empty()) return Some(str());
      if (pieces.size() == 1) return Some(pieces[0]);
    }
    return None;
  }
};

class Formatter {
 public:
  explicit Formatter(DynWrite buf) noexcept
      : flags_(0), fill_(U' '), align_(RawAlign::Unknown), width_(None), precision_(None), buf_(buf) {}
  template <Write W>
  explicit Formatter(W& w) noexcept : Formatter(dyn_write(w)) {}

  u32 flags() const noexcept { return flags_; }
  char32_t fill() const noexcept { return fill_; }
  Option<Alignment> align() const noexcept {
    if (align_ == RawAlign::Unknown) return None;
    return Some(static_cast<Alignment>(align_));
  }
  Option<usize> width() const noexcept { return width_; }
  Option<usize> precision() const noexcept { return precision_; }
  bool sign_plus() const noexcept { return flags_ >> SignPlus & 1; }
  bool sign_minus() const noexcept { return flags_ >> SignMinus & 1; }
  bool alternate() const noexcept { return flags_ >> Alternate & 1; }
  bool sign_aware_zero_pad() const noexcept { return flags_ >> SignAwareZeroPad & 1; }
  bool debug_lower_hex() const noexcept { return flags_ >> DebugLowerHex & 1; }
  bool debug_upper_hex() const noexcept { return flags_ >> DebugUpperHex & 1; }

  Result write_str(str s) { return buf_.write_str(s); }
  Result write_char(char32_t c) { return buf_.write_char(c); }
  VESK_API Result write_fmt(const Arguments& args);

  VESK_API Result pad(str s);
  VESK_API Result pad_integral(bool is_nonnegative, str prefix, str digits);
  // Pads pre-split numeric text (float text, the integer exponent form).
  VESK_API Result pad_formatted_parts(const num::fmt::Formatted& formatted);
  // Writes pre-split numeric text with no padding.
  VESK_API Result write_formatted_parts(const num::fmt::Formatted& formatted);

  DynWrite sink() const noexcept { return buf_; }
  // A formatter with the same settings writing to another sink.
  Formatter with_sink(DynWrite sink) const noexcept {
    Formatter f(*this);
    f.buf_ = sink;
    return f;
  }

  // The Debug builders (vesk/core/fmt/builders.hpp).
  VESK_API DebugStruct debug_struct(str name);
  VESK_API DebugTuple debug_tuple(str name);
  VESK_API DebugList debug_list();
  VESK_API DebugSet debug_set();
  VESK_API DebugMap debug_map();

  VESK_API Result debug_struct_field1_finish(str name, str n1, DynDebug v1);
  VESK_API Result debug_struct_field2_finish(str name, str n1, DynDebug v1, str n2, DynDebug v2);
  VESK_API Result debug_struct_field3_finish(str name, str n1, DynDebug v1, str n2, DynDebug v2, str n3, DynDebug v3);
  VESK_API Result debug_struct_field4_finish(str name, str n1, DynDebug v1, str n2, DynDebug v2, str n3, DynDebug v3,
                                             str n4, DynDebug v4);
  VESK_API Result debug_struct_field5_finish(str name, str n1, DynDebug v1, str n2, DynDebug v2, str n3, DynDebug v3,
                                             str n4, DynDebug v4, str n5, DynDebug v5);
  // Panics through the equality assertion when the spans differ in length.
  VESK_API Result debug_struct_fields_finish(str name, ::std::span<const str> names, ::std::span<const DynDebug> values,
                                             const Location& loc = VESK_CALLER);
  VESK_API Result debug_tuple_field1_finish(str name, DynDebug v1);
  VESK_API Result debug_tuple_field2_finish(str name, DynDebug v1, DynDebug v2);
  VESK_API Result debug_tuple_field3_finish(str name, DynDebug v1, DynDebug v2, DynDebug v3);
  VESK_API Result debug_tuple_field4_finish(str name, DynDebug v1, DynDebug v2, DynDebug v3, DynDebug v4);
  VESK_API Result debug_tuple_field5_finish(str name, DynDebug v1, DynDebug v2, DynDebug v3, DynDebug v4, DynDebug v5);
  VESK_API Result debug_tuple_fields_finish(str name, ::std::span<const DynDebug> values);

 private:
  friend Result write(DynWrite, const Arguments&);
  template <class W>
  friend Result write_loop(W&, DynWrite, const Arguments&);
  friend Result pointer_fmt_inner(usize addr, Formatter& f);
  friend struct PaddingAccess;
  u32 flags_;
  char32_t fill_;
  RawAlign align_;
  Option<usize> width_;
  Option<usize> precision_;
  DynWrite buf_;
};

namespace detail {
// A count's value. An index outside the arguments, like an argument that is
// not a count, gives no value.
inline Option<usize> resolve_count(const CountSpec& c, ::std::span<const ArgumentV1> args) noexcept {
  switch (c.tag) {
    case CountTag::Literal: return Some(c.value);
    case CountTag::FromArgument:
      if (c.value < args.size() && args[c.value].is_count())
        return Some(*static_cast<const usize*>(args[c.value].value));
      return None;
    case CountTag::Omitted: break;
  }
  return None;
}
}  // namespace detail

// The write loop. `out` is the sink the literal pieces go to, `dyn` the same
// sink as the formatter hands it to the arguments' routines: fmt::write runs
// it over a DynWrite; a caller that knows its sink's type (the standard
// output's print) instantiates it so that the pieces reach the sink without
// the table.
template <class W>
VESK_INLINE Result write_loop(W& out, DynWrite dyn, const Arguments& args) {
  Formatter f(dyn);
  usize idx = 0;
  const usize npieces = args.pieces.size();
  if (args.specs == nullptr) {
    const usize nargs = args.args.size();
    for (; idx < nargs; ++idx) {
      if (idx < npieces && !args.pieces[idx].is_empty())
        if (VESK_UNLIKELY(out.write_str(args.pieces[idx]).is_err())) return error();
      const ArgumentV1& a = args.args[idx];
      if (VESK_UNLIKELY(a.formatter(a.value, f).is_err())) return error();
    }
  } else {
    for (; idx < args.specs_len; ++idx) {
      const PlaceholderSpec& s = args.specs[idx];
      if (idx < npieces && !args.pieces[idx].is_empty())
        if (VESK_UNLIKELY(out.write_str(args.pieces[idx]).is_err())) return error();
      f.fill_ = s.fill;
      f.align_ = s.align;
      f.flags_ = s.flags;
      f.width_ = detail::resolve_count(s.width, args.args);
      f.precision_ = detail::resolve_count(s.precision, args.args);
      if (VESK_UNLIKELY(s.position >= args.args.size())) bad_position(s.position, args.args.size());
      const ArgumentV1& a = args.args[s.position];
      if (VESK_UNLIKELY(a.formatter(a.value, f).is_err())) return error();
    }
  }
  if (idx < npieces)
    if (out.write_str(args.pieces[idx]).is_err()) return error();
  return ok();
}

// The text-form traits. A type gets a form by specialising the trait:
//   template <> struct fmt::Display<Point> {
//     static fmt::Result fmt(const Point& p, fmt::Formatter& f);
//   };
// or by a member `fmt::Result fmt_display(fmt::Formatter&) const` (and
// `fmt_debug`, `fmt_lower_hex`, ... for the other forms), which the primary
// templates pick up.
#define VESK_FMT_TRAIT(Trait, member)                                   \
  template <class T>                                                    \
  struct Trait;                                                         \
  template <class T>                                                    \
  requires requires(const T& v, Formatter& f) {                         \
    { v.member(f) } -> ::std::same_as<Result>;                          \
  }                                                                     \
  struct Trait<T> {                                                     \
    static Result fmt(const T& v, Formatter& f) { return v.member(f); } \
  };                                                                    \
  template <class T>                                                    \
  concept Has##Trait = requires(const T& v, Formatter& f) {             \
    { Trait<T>::fmt(v, f) } -> ::std::same_as<Result>;                  \
  };
VESK_FMT_TRAIT(Display, fmt_display)
VESK_FMT_TRAIT(Debug, fmt_debug)
VESK_FMT_TRAIT(Binary, fmt_binary)
VESK_FMT_TRAIT(Octal, fmt_octal)
VESK_FMT_TRAIT(LowerHex, fmt_lower_hex)
VESK_FMT_TRAIT(UpperHex, fmt_upper_hex)
VESK_FMT_TRAIT(LowerExp, fmt_lower_exp)
VESK_FMT_TRAIT(UpperExp, fmt_upper_exp)
VESK_FMT_TRAIT(Pointer, fmt_pointer)
#undef VESK_FMT_TRAIT

// The type-erased routine of a trait for T, as stored in an ArgumentV1.
template <template <class> class Trait, class T>
Result erased(const void* v, Formatter& f) {
  return Trait<T>::fmt(*static_cast<const T*>(v), f);
}
template <template <class> class Trait, class T>
constexpr ArgumentV1 argument(const T& v) noexcept {
  return ArgumentV1{&v, &erased<Trait, T>};
}

// A borrowed Debug-formattable value (what builders and assertions take).
struct DynDebug {
  const void* value;
  Result (*fmt)(const void*, Formatter&);

  template <HasDebug T>
  static DynDebug of(const T& v) noexcept {
    return DynDebug{&v, &erased<Debug, T>};
  }
  Result format(Formatter& f) const { return fmt(value, f); }
};
template <>
struct Debug<DynDebug> {
  static Result fmt(const DynDebug& d, Formatter& f) { return d.format(f); }
};

// Built-in forms.
#define VESK_FMT_DECLARE(Trait, T)                    \
  template <>                                         \
  struct Trait<T> {                                   \
    VESK_API static Result fmt(const T&, Formatter&); \
  };
#define VESK_FMT_INTEGERS(Trait)              \
  VESK_FMT_DECLARE(Trait, signed char)        \
  VESK_FMT_DECLARE(Trait, short)              \
  VESK_FMT_DECLARE(Trait, int)                \
  VESK_FMT_DECLARE(Trait, long)               \
  VESK_FMT_DECLARE(Trait, long long)          \
  VESK_FMT_DECLARE(Trait, unsigned char)      \
  VESK_FMT_DECLARE(Trait, unsigned short)     \
  VESK_FMT_DECLARE(Trait, unsigned int)       \
  VESK_FMT_DECLARE(Trait, unsigned long)      \
  VESK_FMT_DECLARE(Trait, unsigned long long) \
  VESK_FMT_DECLARE(Trait, i128)               \
  VESK_FMT_DECLARE(Trait, u128)
VESK_FMT_INTEGERS(Display)
VESK_FMT_INTEGERS(Debug)
VESK_FMT_INTEGERS(Binary)
VESK_FMT_INTEGERS(Octal)
VESK_FMT_INTEGERS(LowerHex)
VESK_FMT_INTEGERS(UpperHex)
VESK_FMT_INTEGERS(LowerExp)
VESK_FMT_INTEGERS(UpperExp)
#undef VESK_FMT_INTEGERS
VESK_FMT_DECLARE(Display, str)
VESK_FMT_DECLARE(Display, char32_t)
VESK_FMT_DECLARE(Display, bool)
VESK_FMT_DECLARE(Debug, bool)
VESK_FMT_DECLARE(Display, Arguments)
VESK_FMT_DECLARE(Debug, Arguments)
VESK_FMT_DECLARE(Display, Error)
VESK_FMT_DECLARE(Debug, Error)
VESK_FMT_DECLARE(Debug, Unit)
VESK_FMT_DECLARE(Display, Location)
VESK_FMT_DECLARE(Debug, Location)
VESK_FMT_DECLARE(Debug, Alignment)

// Pointers: "0x" and the address in lower-case hex; the alternate form
// zero-extends to 18 characters unless a width is given.
VESK_API Result pointer_fmt_inner(usize addr, Formatter& f);
template <class T>
struct Pointer<T*> {
  static Result fmt(T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};
template <class T>
struct Debug<T*> {
  static Result fmt(T* p, Formatter& f) { return pointer_fmt_inner(reinterpret_cast<usize>(p), f); }
};
template <>
struct Pointer<::std::nullptr_t> {
  static Result fmt(::std::nullptr_t, Formatter& f) { return pointer_fmt_inner(0, f); }
};

// The digit of a radix form; panics with "number not in the range 0..=" when
// x is not below base.
VESK_API u8 radix_digit(u8 base, bool upper, u8 x);

}  // namespace vesk::core::fmt

#include "vesk/core/fmt/builders.hpp"

namespace vesk::core::result {
[[noreturn]] VESK_API void unwrap_failed_dyn(str msg, fmt::DynDebug error, const Location& loc);
template <class E>
[[noreturn]] void unwrap_failed(str msg, const E& error, const Location& loc) {
  unwrap_failed_dyn(msg, fmt::DynDebug::of(error), loc);
}
}  // namespace vesk::core::result
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/fmt/float.hpp"
