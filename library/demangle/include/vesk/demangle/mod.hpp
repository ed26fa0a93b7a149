// Symbol demangling: turns the linker symbols of Vesk programs back into
// readable paths. Two mangling forms are understood: the legacy one
// ("_ZN" ... "E", Itanium-like, the last element a hash) and the current one
// ("_R" ..., a compact grammar with types, generic arguments, constants,
// back-references and Punycode identifiers). Anything else passes through
// unchanged.
//
// Nothing here allocates: the parsers read the symbol text in place and write
// straight into the formatter. Output is bounded (OUTPUT_LIMIT bytes per
// symbol, nesting at most DEPTH_LIMIT) and malformed input degrades into
// marker texts ("{invalid syntax}", "{recursion limit reached}",
// "{size limit reached}") instead of failing.
//
//   Demangle d = demangle(symbol);
//   VESK_WRITE(sink, "{}", d);    // with the hash / crate disambiguators
//   VESK_WRITE(sink, "{:#}", d);  // without them
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/option.hpp"
#include "vesk/core/result.hpp"
#include "vesk/core/str/str.hpp"

namespace vesk::demangle {

using core::str;

// The deepest nesting of paths, types, constants and back-references that is
// printed; deeper input prints "{recursion limit reached}".
inline constexpr u32 DEPTH_LIMIT = 500;
// The most bytes one symbol prints; more ends in "{size limit reached}".
inline constexpr usize OUTPUT_LIMIT = 1'000'000;
// Decoded Punycode identifiers longer than this print in their raw form.
inline constexpr usize PUNYCODE_BUFFER_CHARS = 128;

// `try_demangle` found no mangled name.
struct TryDemangleError {
  friend constexpr bool operator==(TryDemangleError, TryDemangleError) noexcept { return true; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// The size-limited writer ran out of room.
struct SizeLimitExhausted {
  friend constexpr bool operator==(SizeLimitExhausted, SizeLimitExhausted) noexcept { return true; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

namespace v0 {
// Why the current-form parser stopped.
enum class ParseError : u8 { Invalid, RecursedTooDeep };
}  // namespace v0

// Which form a symbol was recognised in, and its text after the prefix.
class DemangleStyle {
 public:
  enum class Kind : u8 { Legacy, Current };

  static constexpr DemangleStyle legacy(str body, usize element_count) noexcept {
    return DemangleStyle(Kind::Legacy, body, element_count);
  }
  static constexpr DemangleStyle current(str body) noexcept { return DemangleStyle(Kind::Current, body, 0); }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr str body() const noexcept { return body_; }
  // Path elements of a legacy symbol (0 for the current form).
  constexpr usize element_count() const noexcept { return element_count_; }

  // The demangled path alone (no suffix), limited to OUTPUT_LIMIT bytes like
  // the symbol's own Display.
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;

 private:
  constexpr DemangleStyle(Kind k, str body, usize n) noexcept : body_(body), element_count_(n), kind_(k) {}
  str body_;
  usize element_count_;
  Kind kind_;
};

// A symbol, demangled lazily when it is printed. Borrows the symbol text.
class Demangle {
 public:
  constexpr Demangle(core::Option<DemangleStyle> style, str mangled_text, str suffix) noexcept
      : style_(style), mangled_text_(mangled_text), suffix_(suffix) {}

  constexpr const core::Option<DemangleStyle>& style() const noexcept { return style_; }
  // The symbol text that was given, after a ".llvm." ending was cut off.
  constexpr str as_str() const noexcept { return mangled_text_; }
  // What followed the mangled name and is printed after it (".cold", ...).
  constexpr str suffix() const noexcept { return suffix_; }

  // The demangled text (at most OUTPUT_LIMIT bytes) and the suffix; the
  // alternate form leaves out hashes and crate disambiguators. A symbol that
  // was not recognised prints as it was given.
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return fmt_display(f); }

 private:
  core::Option<DemangleStyle> style_;
  str mangled_text_;
  str suffix_;
};

// Recognises the symbol (never fails: an unknown one prints unchanged).
VESK_API Demangle demangle(str symbol) noexcept;
// The same, but an unknown symbol is an error.
VESK_API core::Result<Demangle, TryDemangleError> try_demangle(str symbol) noexcept;

}  // namespace vesk::demangle

namespace vesk::core::fmt {
template <>
struct Debug<demangle::v0::ParseError> {
  VESK_API static Result fmt(const demangle::v0::ParseError& e, Formatter& f);
};
}  // namespace vesk::core::fmt
