// The compile-time front end: a literal format string and its arguments
// become the fmt::Arguments record a compiler would emit — literal pieces,
// placeholder specs (omitted when every placeholder is default and in order)
// and type-erased arguments. Malformed strings, missing or unused arguments
// and argument types without the requested form are compile errors.
//
//   fmt::write(sink, VESK_FORMAT_ARGS("{} is {:>5}", name, 42));
//
// The record borrows the arguments: use it within the full expression that
// creates it, like any temporary.
#pragma once

#include <tuple>

#include "vesk/core/fmt/decimal.hpp"
#include "vesk/core/fmt/parse.hpp"
#include "vesk/core/fmt/radix.hpp"

namespace vesk::core::fmt::compile {

// A string literal as a template argument.
template <usize N>
struct Literal {
  char text[N];
  consteval Literal(const char (&s)[N]) noexcept : text() {
    for (usize i = 0; i < N; ++i) text[i] = s[i];
  }
  static constexpr usize size = N - 1;
};

// The slot kinds of the argument array: one per trait, and counts.
inline constexpr u8 COUNT_SLOT = u8(parse::TRAIT_COUNT);

// Everything the record needs, with capacities bounded by the string length.
template <usize N>
struct Analysis {
  static constexpr usize cap = N + 1;
  bool ok = true;
  parse::Error error{};
  // Unescaped literal text of all pieces, with each piece's range.
  char text[cap] = {};
  usize text_len = 0;
  usize piece_off[cap] = {};
  usize piece_len[cap] = {};
  usize npieces = 0;
  // Placeholders, in order, with their slot.
  PlaceholderSpec specs[cap] = {};
  usize nspecs = 0;
  // Argument slots: (caller's argument index, kind), first use first.
  usize slot_arg[cap] = {};
  u8 slot_kind[cap] = {};
  usize nslots = 0;
  usize max_arg = 0;  // one more than the largest argument index used
  bool used[cap] = {};
  bool needs_specs = false;

  constexpr usize slot(usize arg, u8 kind) noexcept {
    for (usize i = 0; i < nslots; ++i)
      if (slot_arg[i] == arg && slot_kind[i] == kind) return i;
    slot_arg[nslots] = arg;
    slot_kind[nslots] = kind;
    if (arg + 1 > max_arg) max_arg = arg + 1;
    if (arg < cap) used[arg] = true;
    return nslots++;
  }
  constexpr CountSpec count(CountSpec c) noexcept {
    if (c.tag != CountTag::FromArgument) return c;
    return CountSpec::from_argument(slot(c.value, COUNT_SLOT));
  }
};

template <usize N>
constexpr Analysis<N> analyse(const char* s) noexcept {
  Analysis<N> a;
  parse::Parser p(s, N);
  usize piece_start = 0;
  bool piece_open = false;
  for (;;) {
    parse::Event ev{};
    if (!p.next(ev, a.error)) {
      a.ok = false;
      return a;
    }
    if (ev.kind == parse::Event::Kind::Literal) {
      for (usize i = 0; i < ev.len; ++i) a.text[a.text_len++] = s[ev.begin + i];
      piece_open = true;
      continue;
    }
    if (ev.kind == parse::Event::Kind::End) {
      // A trailing piece only when it holds text; none at all for "".
      if (piece_open && a.text_len > piece_start) {
        a.piece_off[a.npieces] = piece_start;
        a.piece_len[a.npieces++] = a.text_len - piece_start;
      }
      break;
    }
    const parse::Placeholder& ph = ev.placeholder;
    a.piece_off[a.npieces] = piece_start;
    a.piece_len[a.npieces++] = a.text_len - piece_start;
    piece_start = a.text_len;
    piece_open = false;
    // The count slots come before the value's, as the parser took them.
    CountSpec precision = a.count(ph.precision);
    CountSpec width = a.count(ph.width);
    usize pos = a.slot(ph.arg, u8(ph.trait));
    a.specs[a.nspecs] = PlaceholderSpec{precision, width, ph.flags, ph.fill, ph.align, pos};
    if (!ph.is_default() || pos != a.nspecs) a.needs_specs = true;
    ++a.nspecs;
  }
  if (a.nslots != a.nspecs) a.needs_specs = true;
  return a;
}

// Compile errors with readable messages. Each check names what is wrong; the
// template arguments in the error's context give the byte offset or the
// argument index.
template <parse::ErrorKind K, usize Offset>
constexpr bool report_parse_error() {
  using E = parse::ErrorKind;
  static_assert(K != E::UnmatchedClose, "invalid format string: unmatched `}` found (escape it as `}}`)");
  static_assert(K != E::Unterminated, "invalid format string: expected `}` but string was terminated");
  static_assert(K != E::ExpectedClose, "invalid format string: expected `}` to end the placeholder");
  static_assert(K != E::NamedArgument, "invalid format string: named arguments are not supported");
  static_assert(K != E::UnknownTrait, "invalid format string: unknown format trait (one of ? x? X? x X o b e E p)");
  static_assert(K != E::MissingPrecision, "invalid format string: expected a count or `*` after `.`");
  static_assert(K != E::CountTooLarge, "invalid format string: number too large");
  return true;
}
template <bool Ok, parse::ErrorKind K, usize Offset>
constexpr bool check_parse() {
  if constexpr (!Ok) return report_parse_error<K, Offset>();
  return true;
}
template <usize Used, usize Given>
constexpr bool report_missing_argument() {
  static_assert(Used <= Given, "the format string refers to an argument that was not given");
  return true;
}
template <usize Index, bool Used>
constexpr bool report_unused_argument() {
  static_assert(Used, "argument never used by the format string");
  return true;
}

// The routine of a trait for T, or a readable error.
template <u8 Kind, class T>
consteval auto routine() {
  using parse::Trait;
  constexpr Trait t = Trait(Kind);
  if constexpr (t == Trait::Display) {
    // A path's bytes need not be text: it shows itself through display().
    if constexpr (!HasDisplay<T> && requires(const T& v) { v.display(); })
      static_assert(HasDisplay<T>, "a path has no Display form ({}): its bytes need not be text; format p.display()");
    else
      static_assert(HasDisplay<T>,
                    "the argument has no Display form ({}): specialise fmt::Display<T> or add fmt_display");
    return &erased<Display, T>;
  } else if constexpr (t == Trait::Debug) {
    static_assert(HasDebug<T>, "the argument has no Debug form ({:?}): specialise fmt::Debug<T> or add fmt_debug");
    return &erased<Debug, T>;
  } else if constexpr (t == Trait::LowerHex) {
    static_assert(HasLowerHex<T>, "the argument has no LowerHex form ({:x})");
    return &erased<LowerHex, T>;
  } else if constexpr (t == Trait::UpperHex) {
    static_assert(HasUpperHex<T>, "the argument has no UpperHex form ({:X})");
    return &erased<UpperHex, T>;
  } else if constexpr (t == Trait::Octal) {
    static_assert(HasOctal<T>, "the argument has no Octal form ({:o})");
    return &erased<Octal, T>;
  } else if constexpr (t == Trait::Binary) {
    static_assert(HasBinary<T>, "the argument has no Binary form ({:b})");
    return &erased<Binary, T>;
  } else if constexpr (t == Trait::LowerExp) {
    static_assert(HasLowerExp<T>, "the argument has no LowerExp form ({:e})");
    return &erased<LowerExp, T>;
  } else if constexpr (t == Trait::UpperExp) {
    static_assert(HasUpperExp<T>, "the argument has no UpperExp form ({:E})");
    return &erased<UpperExp, T>;
  } else {
    static_assert(HasPointer<T>, "the argument has no Pointer form ({:p})");
    return &erased<Pointer, T>;
  }
}

// Runs the form of a trait for T directly.
template <u8 Kind, class T>
VESK_INLINE Result call_form(const T& v, Formatter& f) {
  using parse::Trait;
  constexpr Trait t = Trait(Kind);
  if constexpr (t == Trait::Display)
    return Display<T>::fmt(v, f);
  else if constexpr (t == Trait::Debug)
    return Debug<T>::fmt(v, f);
  else if constexpr (t == Trait::LowerHex)
    return LowerHex<T>::fmt(v, f);
  else if constexpr (t == Trait::UpperHex)
    return UpperHex<T>::fmt(v, f);
  else if constexpr (t == Trait::Octal)
    return Octal<T>::fmt(v, f);
  else if constexpr (t == Trait::Binary)
    return Binary<T>::fmt(v, f);
  else if constexpr (t == Trait::LowerExp)
    return LowerExp<T>::fmt(v, f);
  else if constexpr (t == Trait::UpperExp)
    return UpperExp<T>::fmt(v, f);
  else
    return Pointer<T>::fmt(v, f);
}

// How an argument is held: string literals (char arrays) become str views,
// everything else is borrowed.
template <class A>
struct Held {
  using type = const A&;
  static const A& make(const A& a) noexcept { return a; }
};
template <usize M>
struct Held<char[M]> {
  using type = str;
  // Up to the first zero byte (a literal's terminator), never past the array.
  static str make(const char (&a)[M]) noexcept {
    usize n = 0;
    while (n < M && a[n] != 0) ++n;
    return str::from_utf8_unchecked(a, n);
  }
};

// The per-format-string constants.
template <Literal S>
struct Compiled {
  static constexpr Analysis<S.size> a = analyse<S.size>(S.text);
  static_assert(check_parse<a.ok, a.error.kind, a.error.pos>());

  static constexpr usize npieces = a.npieces;
  static constexpr usize nslots = a.nslots;
  static constexpr usize nspecs = a.nspecs;

  // The literal text on its own, so that only it reaches the binary.
  static constexpr auto text = [] {
    struct Text {
      char t[a.text_len == 0 ? 1 : a.text_len];
    } out{};
    for (usize i = 0; i < a.text_len; ++i) out.t[i] = a.text[i];
    return out;
  }();
  template <usize... I>
  static constexpr auto make_pieces(::std::index_sequence<I...>) {
    struct Pieces {
      str p[sizeof...(I) == 0 ? 1 : sizeof...(I)];
    };
    return Pieces{{str::from_utf8_unchecked(text.t + a.piece_off[I], a.piece_len[I])...}};
  }
  static constexpr auto pieces = make_pieces(::std::make_index_sequence<npieces>());

  template <usize... I>
  static constexpr auto make_specs(::std::index_sequence<I...>) {
    struct Specs {
      PlaceholderSpec s[sizeof...(I) == 0 ? 1 : sizeof...(I)];
    };
    return Specs{{a.specs[I]...}};
  }
  static constexpr auto specs = make_specs(::std::make_index_sequence<(a.needs_specs ? nspecs : 0)>());
};

// The record together with the arguments it points to. Built in place by
// format_args and never copied.
template <Literal S, class... A>
class Bound {
  using C = Compiled<S>;
  static constexpr auto& a = C::a;
  using Tuple = ::std::tuple<typename Held<A>::type...>;

  static constexpr bool check_arguments() {
    if constexpr (a.ok) {
      report_missing_argument<a.max_arg, sizeof...(A)>();
      return check_used(::std::make_index_sequence<sizeof...(A)>());
    }
    return true;
  }
  template <usize... I>
  static constexpr bool check_used(::std::index_sequence<I...>) {
    return (report_unused_argument<I, (I < a.cap && a.used[I])>() && ... && true);
  }
  static_assert(check_arguments());

  template <usize K>
  ArgumentV1 slot() const noexcept {
    constexpr usize arg = a.slot_arg[K];
    constexpr u8 kind = a.slot_kind[K];
    using T = ::std::remove_cvref_t<::std::tuple_element_t<arg, Tuple>>;
    const T& v = ::std::get<arg>(held_);
    if constexpr (kind == COUNT_SLOT) {
      static_assert(parse::CountInteger<T>, "a width or precision argument must be an integer");
      // Negative counts are zero; counts beyond a machine word saturate.
      if (v < T(0))
        counts_[K] = 0;
      else if (sizeof(T) > sizeof(usize) && v > T(usize(-1)))
        counts_[K] = usize(-1);
      else
        counts_[K] = usize(v);
      return ArgumentV1::from_usize(counts_[K]);
    } else {
      constexpr auto r = routine<kind, T>();
      return ArgumentV1{&v, r};
    }
  }
  template <usize... K>
  void fill(::std::index_sequence<K...>) const noexcept {
    ((args_[K] = slot<K>()), ...);
  }
  // The record, built on first use (the single-placeholder path needs none).
  const Arguments& record() const noexcept {
    fill(::std::make_index_sequence<C::nslots>());
    ::std::span<const str> pieces(C::pieces.p, C::npieces);
    ::std::span<const ArgumentV1> argv(args_, C::nslots);
    if constexpr (a.needs_specs)
      record_ = Arguments::new_v1_formatted(pieces, argv, ::std::span<const PlaceholderSpec>(C::specs.s, C::nspecs));
    else
      record_ = Arguments::new_v1(pieces, argv);
    return record_;
  }

 public:
  explicit Bound(const A&... args) noexcept : held_(Held<A>::make(args)...) {}
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  // One placeholder of default settings and no literal text: the value's
  // routine can run on its own.
  static constexpr bool single_plain =
      C::nslots == 1 && C::nspecs == 1 && !a.needs_specs && C::npieces == 1 && a.piece_len[0] == 0;
  // Writes the record: for a single plain placeholder straight through the
  // value's form, which is what the write loop would do.
  Result write(DynWrite out) const {
    if constexpr (single_plain) {
      constexpr usize arg = a.slot_arg[0];
      using T = ::std::remove_cvref_t<::std::tuple_element_t<arg, Tuple>>;
      [[maybe_unused]] constexpr auto r = routine<a.slot_kind[0], T>();  // the readable error
      Formatter f(out);
      return call_form<a.slot_kind[0], T>(::std::get<arg>(held_), f);
    } else {
      return fmt::write(out, record());
    }
  }

  // One placeholder, no literal text, no width or precision, and no flag
  // but `#`: what a radix form writes then is its prefix (with `#`) and its
  // digits, nothing else.
  static constexpr bool single_bare = C::nslots == 1 && C::nspecs == 1 && C::npieces == 1 && a.piece_len[0] == 0 &&
                                      a.specs[0].position == 0 && a.specs[0].width.tag == CountTag::Omitted &&
                                      a.specs[0].precision.tag == CountTag::Omitted &&
                                      (a.specs[0].flags & ~(1u << Alternate)) == 0;

  // One placeholder, no literal text, no width or flag, and a precision
  // given in the string: for a float, its exact decimal text.
  static constexpr bool single_precise = C::nslots == 1 && C::nspecs == 1 && C::npieces == 1 &&
                                         a.piece_len[0] == 0 && a.specs[0].position == 0 &&
                                         a.specs[0].width.tag == CountTag::Omitted &&
                                         a.specs[0].precision.tag == CountTag::Literal && a.specs[0].flags == 0;

  // A lone default Display of an integer, a lone {:x}, {:X}, {:o} or {:b}
  // of an integer up to 64 bits (also with `#`), or a lone default {}, {:e},
  // {:E} or {:.N} of a float, into a sink that lends room: the text goes
  // straight to the sink (a float only while the sink has the room without
  // growing).
  template <class W>
  static constexpr bool in_place = [] {
    if constexpr (single_precise && LendsRoom<W>) {
      using T = ::std::remove_cvref_t<::std::tuple_element_t<a.slot_arg[0], Tuple>>;
      constexpr parse::Trait t = parse::Trait(a.slot_kind[0]);
      return (::std::is_same_v<T, float> || ::std::is_same_v<T, double>) &&
             (t == parse::Trait::Display || t == parse::Trait::Debug);
    } else if constexpr (single_bare && LendsRoom<W>) {
      using T = ::std::remove_cvref_t<::std::tuple_element_t<a.slot_arg[0], Tuple>>;
      constexpr parse::Trait t = parse::Trait(a.slot_kind[0]);
      constexpr bool is_float = ::std::is_same_v<T, float> || ::std::is_same_v<T, double>;
      constexpr bool is_radix = t == parse::Trait::LowerHex || t == parse::Trait::UpperHex ||
                                t == parse::Trait::Octal || t == parse::Trait::Binary;
      if constexpr (is_radix) return decimal::PLAIN_INT<T>;
      if constexpr (!single_plain) return false;
      return (t == parse::Trait::Display && (decimal::PLAIN_INT<T> || is_float)) ||
             (is_float && (t == parse::Trait::LowerExp || t == parse::Trait::UpperExp));
    } else {
      return false;
    }
  }();
  template <class W>
  Result write_in_place(W& w) const {
    const auto& v = ::std::get<a.slot_arg[0]>(held_);
    using T = ::std::remove_cvref_t<decltype(v)>;
    constexpr parse::Trait t = parse::Trait(a.slot_kind[0]);
    if constexpr (single_precise) {
      if (Room<W>::spare(w) >= FIXED_ROOM) {
        usize n = fixed_text(v, a.specs[0].precision.value, Room<W>::take(w, FIXED_ROOM));
        if (n != 0) {
          Room<W>::commit(w, n);
          return ok();
        }
      }
      return write(dyn_write(w));
    } else if constexpr (t == parse::Trait::LowerHex || t == parse::Trait::UpperHex || t == parse::Trait::Octal ||
                  t == parse::Trait::Binary) {
      constexpr unsigned base = t == parse::Trait::Binary ? 2 : t == parse::Trait::Octal ? 8 : 16;
      constexpr bool alternate = (a.specs[0].flags >> Alternate & 1) != 0;
      constexpr usize pre = alternate ? 2 : 0;
      u8* p = Room<W>::take(w, pre + radix::ROOM<base>);
      if constexpr (alternate) {
        p[0] = '0';
        p[1] = base == 2 ? 'b' : base == 8 ? 'o' : 'x';
      }
      // The two's-complement bit pattern of the type's own width.
      const u64 bits = u64(::std::make_unsigned_t<T>(v));
      Room<W>::commit(w, pre + radix::write<base>(bits, p + pre, t == parse::Trait::UpperHex));
      return ok();
    } else if constexpr (decimal::PLAIN_INT<T>) {
      return decimal::display_into(w, v);
    } else {
      constexpr ShortestForm form = t == parse::Trait::Display    ? ShortestForm::Decimal
                                    : t == parse::Trait::LowerExp ? ShortestForm::LowerExp
                                                                  : ShortestForm::UpperExp;
      if (Room<W>::spare(w) >= SHORTEST_ROOM) {
        usize n = shortest_text(v, form, Room<W>::take(w, SHORTEST_ROOM));
        if (n != 0) {
          Room<W>::commit(w, n);
          return ok();
        }
      }
      return write(dyn_write(w));
    }
  }

  operator const Arguments&() const& noexcept { return record(); }
  const Arguments& get() const& noexcept { return record(); }

 private:
  Tuple held_;
  mutable ArgumentV1 args_[C::nslots == 0 ? 1 : C::nslots];
  mutable usize counts_[C::nslots == 0 ? 1 : C::nslots];
  mutable Arguments record_;
};

template <Literal S, class... A>
Bound<S, A...> format_args(const A&... args) noexcept {
  return Bound<S, A...>(args...);
}

}  // namespace vesk::core::fmt::compile

// The record of a literal format string and its arguments.
#define VESK_FORMAT_ARGS(...) (VESK_FORMAT_BOUND(__VA_ARGS__).get())
// The same as an object that holds the record (what VESK_WRITE passes on).
#define VESK_FORMAT_BOUND(fmtstr, ...) (::vesk::core::fmt::compile::format_args<fmtstr>(__VA_ARGS__))
