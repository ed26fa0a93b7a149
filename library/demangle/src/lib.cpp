// Recognising a symbol (".llvm." endings, the two manglings, the suffix rule)
// and printing it through a writer that stops after OUTPUT_LIMIT bytes.
#include "legacy.hpp"
#include "v0.hpp"
#include "vesk/core/fmt/builders.hpp"

namespace vesk::demangle {

using core::None;
using core::Option;
using core::Some;
namespace fmt = core::fmt;

namespace {

// Finds the first ".llvm." and cuts the text there when everything after it
// is upper-case hex digits and '@' (what LLVM appends to renamed locals).
str strip_llvm_suffix(str s) noexcept {
  const u8* p = s.as_ptr();
  const usize n = s.len();
  constexpr usize k = 6;  // ".llvm."
  if (n < k) return s;
  for (usize i = 0; i + k <= n; ++i) {
    if (p[i] != '.' || __builtin_memcmp(p + i, ".llvm.", k) != 0) continue;
    for (usize j = i + k; j < n; ++j) {
      const u8 c = p[j];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '@')) return s;
    }
    return str::from_utf8_unchecked(p, i);
  }
  return s;
}

constexpr bool is_ascii_graphic(u8 c) noexcept { return c > 0x20 && c < 0x7F; }

// A kept suffix looks like more symbol text: '.' first, then only ASCII
// letters, digits and punctuation.
bool is_symbol_like_suffix(str s) noexcept {
  if (s.as_ptr()[0] != '.') return false;
  for (u8 c : s)
    if (!is_ascii_graphic(c)) return false;
  return true;
}

// Passes writes on until OUTPUT_LIMIT bytes have gone through; a write that
// would go past it is refused whole, and so is everything after it.
struct SizeLimitedWriter {
  fmt::Formatter* inner;
  usize remaining;
  bool exhausted;

  fmt::Result write_str(str s) {
    if (exhausted || s.len() > remaining) {
      exhausted = true;
      return fmt::error();
    }
    remaining -= s.len();
    return inner->write_str(s);
  }
};

}  // namespace

Demangle demangle(str symbol) noexcept {
  const str s = strip_llvm_suffix(symbol);
  Option<DemangleStyle> style = None;
  str suffix;
  if (Option<legacy::Parsed> l = legacy::parse(s); l.is_some()) {
    const legacy::Parsed& p = l.unwrap_unchecked();
    style = Some(DemangleStyle::legacy(p.body, p.element_count));
    suffix = p.rest;
  } else if (auto c = v0::parse(s); c.is_ok()) {
    const v0::Parsed& p = c.unwrap_unchecked();
    style = Some(DemangleStyle::current(p.body));
    suffix = p.rest;
  }
  if (!suffix.is_empty() && !is_symbol_like_suffix(suffix)) {
    style = None;
    suffix = str();
  }
  return Demangle(style, s, suffix);
}

core::Result<Demangle, TryDemangleError> try_demangle(str symbol) noexcept {
  Demangle d = demangle(symbol);
  if (d.style().is_none()) return core::Err(TryDemangleError{});
  return core::Ok(d);
}

// The path alone, through the limited writer: past OUTPUT_LIMIT bytes the
// marker follows what was written.
fmt::Result DemangleStyle::fmt_display(fmt::Formatter& f) const {
  SizeLimitedWriter w{&f, OUTPUT_LIMIT, false};
  fmt::Formatter limited = f.with_sink(fmt::dyn_write(w));
  const fmt::Result r =
      kind_ == Kind::Legacy ? legacy::print(body_, element_count_, limited) : v0::print(body_, limited);
  if (r.is_ok()) return r;
  // The formatter's own failures pass on; running out of room is shown.
  if (!w.exhausted) return fmt::error();
  return f.write_str("{size limit reached}");
}

fmt::Result Demangle::fmt_display(fmt::Formatter& f) const {
  if (style_.is_none()) {
    if (f.write_str(mangled_text_).is_err()) return fmt::error();
  } else if (style_.unwrap_unchecked().fmt_display(f).is_err()) {
    return fmt::error();
  }
  return f.write_str(suffix_);
}

fmt::Result TryDemangleError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("TryDemangleError").field("_priv", unit).finish();
}

fmt::Result SizeLimitExhausted::fmt_debug(fmt::Formatter& f) const { return f.write_str("SizeLimitExhausted"); }

}  // namespace vesk::demangle

namespace vesk::core::fmt {
Result Debug<demangle::v0::ParseError>::fmt(const demangle::v0::ParseError& e, Formatter& f) {
  return f.write_str(e == demangle::v0::ParseError::Invalid ? str("Invalid") : str("RecursedTooDeep"));
}
}  // namespace vesk::core::fmt
