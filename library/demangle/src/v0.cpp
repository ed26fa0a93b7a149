// The current mangling ("_R" ...): a path grammar with types, generic
// arguments, constants, binders, back-references and Punycode identifiers.
//
// One recursive printer serves both passes. Recognising a symbol runs it with
// no output (back-references are then not followed, so the pass is linear in
// the symbol's length); printing runs it again writing to the formatter. A
// parse failure prints a marker and puts the printer into its stopped state,
// in which every later element prints "?".
//
// Stack use: every recursion level goes through print_path, print_type or
// print_const and at most a few small helpers; nothing that needs a large
// buffer (Punycode decoding) lives in those frames.
#include "v0.hpp"

#include "vesk/core/unicode/mod.hpp"

namespace vesk::demangle::v0 {

namespace fmt = core::fmt;

namespace {

#define VESK_DM_TRY(x)                                      \
  do {                                                      \
    if ((x).is_err()) return ::vesk::core::fmt::error();    \
  } while (0)

// An identifier: with a 'u' prefix, `punycode` holds the encoded part and
// `ascii` the basic code points before it.
struct Ident {
  str ascii;
  str punycode;
  bool is_punycode;
  bool is_empty() const noexcept { return ascii.is_empty() && punycode.is_empty(); }
};

str slice(const u8* p, usize n) noexcept { return str::from_utf8_unchecked(p, n); }

constexpr bool is_scalar(u64 v) noexcept { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

// The value of lower-case hex nibbles when it fits in 64 bits (leading zeros
// do not count); empty nibbles are 0.
bool nibbles_to_u64(str nibbles, u64& out) noexcept {
  const u8* p = nibbles.as_ptr();
  usize n = nibbles.len();
  while (n > 0 && *p == '0') ++p, --n;
  if (n > 16) return false;
  u64 v = 0;
  for (usize i = 0; i < n; ++i) v = v << 4 | u64(p[i] <= '9' ? p[i] - '0' : p[i] - 'a' + 10);
  out = v;
  return true;
}

// Decodes the next UTF-8 character of a string constant's nibbles (two per
// byte) starting at nibble *i; false on malformed UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
bool next_nibble_char(str nibbles, usize& i, char32_t& out) noexcept {
  const u8* p = nibbles.as_ptr();
  const usize n = nibbles.len();
  auto byte_at = [&](usize k) -> u32 {
    auto h = [](u8 c) -> u32 { return c <= '9' ? c - '0' : c - 'a' + 10; };
    return h(p[k]) << 4 | h(p[k + 1]);
  };
  const u32 b0 = byte_at(i);
  usize extra;
  u32 cp, min;
  if (b0 < 0x80) {
    extra = 0, cp = b0, min = 0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (n - i < 2 * (extra + 1)) return false;
  for (usize k = 1; k <= extra; ++k) {
    const u32 b = byte_at(i + 2 * k);
    if ((b & 0xC0) != 0x80) return false;
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || !is_scalar(cp)) return false;
  i += 2 * (extra + 1);
  out = char32_t(cp);
  return true;
}

bool nibbles_are_utf8(str nibbles) noexcept {
  if (nibbles.len() % 2 != 0) return false;
  char32_t c;
  for (usize i = 0; i < nibbles.len();)
    if (!next_nibble_char(nibbles, i, c)) return false;
  return true;
}

// RFC 3492 decoding of an identifier (basic code points from `ascii`) into
// `out`, at most PUNYCODE_BUFFER_CHARS characters; false when the encoding is
// malformed, overflows, yields a value that is not a scalar value or needs
// more room.
bool punycode_decode(const Ident& id, char32_t* out, usize& out_len) noexcept {
  constexpr usize base = 36, t_min = 1, t_max = 26, skew = 38;
  usize len = 0;
  auto insert = [&](usize at, char32_t c) {
    if (len == PUNYCODE_BUFFER_CHARS) return false;
    for (usize j = len; j > at; --j) out[j] = out[j - 1];
    out[at] = c;
    ++len;
    return true;
  };
  for (u8 c : id.ascii)
    if (!insert(len, char32_t(c))) return false;

  const u8* p = id.punycode.as_ptr();
  const u8* const end = p + id.punycode.len();
  usize damp = 700, bias = 72, i = 0, n = 0x80;
  while (p != end) {
    usize delta = 0, w = 1;
    for (usize k = base;; k += base) {
      // t = clamp(k - bias, t_min, t_max), with k - bias taken as 0 below 0.
      usize t = k > bias ? k - bias : 0;
      if (t < t_min) t = t_min;
      if (t > t_max) t = t_max;
      if (p == end) return false;
      const u8 c = *p++;
      usize d;
      if (c >= 'a' && c <= 'z')
        d = c - 'a';
      else if (c >= '0' && c <= '9')
        d = 26 + (c - '0');
      else
        return false;
      usize dw;
      if (__builtin_mul_overflow(d, w, &dw) || __builtin_add_overflow(delta, dw, &delta)) return false;
      if (d < t) break;
      if (__builtin_mul_overflow(w, base - t, &w)) return false;
    }
    const usize count = len + 1;
    if (__builtin_add_overflow(i, delta, &i)) return false;
    if (__builtin_add_overflow(n, i / count, &n)) return false;
    i %= count;
    if (!is_scalar(n)) return false;
    if (!insert(i, char32_t(n))) return false;
    ++i;
    if (p == end) break;
    // Bias adaptation.
    delta /= damp;
    damp = 2;
    delta += delta / count;
    usize k = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
      delta /= base - t_min;
      k += base;
    }
    bias = k + ((base - t_min + 1) * delta) / (delta + skew);
  }
  out_len = len;
  return true;
}

// Kept out of line so that its buffer is never part of a recursive frame.
[[gnu::noinline]] fmt::Result print_ident(const Ident& id, fmt::Formatter& f) {
  if (id.punycode.is_empty()) return f.write_str(id.ascii);
  char32_t buf[PUNYCODE_BUFFER_CHARS];
  usize n = 0;
  if (punycode_decode(id, buf, n)) {
    for (usize k = 0; k < n; ++k) VESK_DM_TRY(f.write_char(buf[k]));
    return fmt::ok();
  }
  VESK_DM_TRY(f.write_str("punycode{"));
  if (!id.ascii.is_empty()) {
    VESK_DM_TRY(f.write_str(id.ascii));
    VESK_DM_TRY(f.write_str("-"));
  }
  VESK_DM_TRY(f.write_str(id.punycode));
  return f.write_str("}");
}

// Decimal or lower-case hexadecimal digits of v; the radix is a constant so
// that each digit costs a multiply or a shift, not a division.
template <unsigned Radix>
[[gnu::noinline]] fmt::Result print_u64(u64 v, fmt::Formatter& f) {
  char buf[20];
  usize i = sizeof buf;
  do {
    const unsigned d = unsigned(v % Radix);
    buf[--i] = char(d < 10 ? '0' + d : 'a' + d - 10);
    v /= Radix;
  } while (v != 0);
  return f.write_str(slice(reinterpret_cast<const u8*>(buf + i), sizeof buf - i));
}

[[gnu::noinline]] fmt::Result print_str_literal(str nibbles, fmt::Formatter& f) {
  VESK_DM_TRY(f.write_char(U'"'));
  char32_t c;
  for (usize i = 0; i < nibbles.len();) {
    next_nibble_char(nibbles, i, c);  // checked before printing
    for (char32_t x : core::unicode::EscapeDebug::ext(c, core::unicode::EscapeDebugExtArgs{true, false, true}))
      VESK_DM_TRY(f.write_char(x));
  }
  return f.write_char(U'"');
}

const char* basic_type(u8 tag) noexcept {
  switch (tag) {
    case 'a': return "i8";
    case 'b': return "bool";
    case 'c': return "char";
    case 'd': return "f64";
    case 'e': return "str";
    case 'f': return "f32";
    case 'h': return "u8";
    case 'i': return "isize";
    case 'j': return "usize";
    case 'l': return "i32";
    case 'm': return "u32";
    case 'n': return "i128";
    case 'o': return "u128";
    case 'p': return "_";
    case 's': return "i16";
    case 't': return "u16";
    case 'u': return "()";
    case 'v': return "...";
    case 'x': return "i64";
    case 'y': return "u64";
    case 'z': return "!";
    default: return nullptr;
  }
}

str cstr(const char* s) noexcept { return slice(reinterpret_cast<const u8*>(s), __builtin_strlen(s)); }

// The symbol text after the prefix, a position in it and the nesting depth.
// Every step that fails records why in `error` and returns false.
struct Parser {
  const u8* sym;
  usize len;
  usize next;
  u32 depth;
  ParseError error;

  bool invalid() noexcept {
    error = ParseError::Invalid;
    return false;
  }
  bool push_depth() noexcept {
    if (++depth > DEPTH_LIMIT) {
      error = ParseError::RecursedTooDeep;
      return false;
    }
    return true;
  }
  void pop_depth() noexcept { --depth; }
  bool at(u8 b) const noexcept { return next < len && sym[next] == b; }
  bool eat(u8 b) noexcept {
    if (!at(b)) return false;
    ++next;
    return true;
  }
  bool next_byte(u8& b) noexcept {
    if (next == len) return invalid();
    b = sym[next++];
    return true;
  }
  bool hex_nibbles(str& out) noexcept {
    const usize start = next;
    for (;;) {
      u8 c;
      if (!next_byte(c)) return false;
      if (c == '_') break;
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return invalid();
    }
    out = slice(sym + start, next - 1 - start);
    return true;
  }
  bool integer_62(u64& out) noexcept {
    if (eat('_')) {
      out = 0;
      return true;
    }
    u64 x = 0;
    while (!eat('_')) {
      if (next == len) return invalid();
      const u8 c = sym[next];
      u64 d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'z')
        d = 10 + (c - 'a');
      else if (c >= 'A' && c <= 'Z')
        d = 36 + (c - 'A');
      else
        return invalid();
      ++next;
      if (__builtin_mul_overflow(x, u64(62), &x) || __builtin_add_overflow(x, d, &x)) return invalid();
    }
    if (__builtin_add_overflow(x, u64(1), &out)) return invalid();
    return true;
  }
  bool opt_integer_62(u8 tag, u64& out) noexcept {
    if (!eat(tag)) {
      out = 0;
      return true;
    }
    u64 v;
    if (!integer_62(v)) return false;
    if (__builtin_add_overflow(v, u64(1), &out)) return invalid();
    return true;
  }
  bool disambiguator(u64& out) noexcept { return opt_integer_62('s', out); }
  // 'B' has been read; the target must lie strictly before it.
  bool backref(Parser& out) noexcept {
    const usize b_at = next - 1;
    u64 i;
    if (!integer_62(i)) return false;
    if (i >= u64(b_at)) return invalid();
    out = *this;
    out.next = usize(i);
    if (out.push_depth()) return true;
    error = out.error;
    return false;
  }
  bool ident(Ident& out) noexcept {
    const bool puny = eat('u');
    if (next == len || sym[next] < '0' || sym[next] > '9') return invalid();
    usize n = sym[next++] - '0';
    if (n != 0) {
      while (next < len && sym[next] >= '0' && sym[next] <= '9') {
        if (__builtin_mul_overflow(n, usize(10), &n) || __builtin_add_overflow(n, usize(sym[next] - '0'), &n))
          return invalid();
        ++next;
      }
    }
    eat('_');
    if (n > len - next) return invalid();
    const u8* p = sym + next;
    next += n;
    out.is_punycode = puny;
    if (!puny) {
      out.ascii = slice(p, n);
      out.punycode = str();
      return true;
    }
    usize cut = n;
    while (cut > 0 && p[cut - 1] != '_') --cut;
    if (cut == 0) {
      out.ascii = str();
      out.punycode = slice(p, n);
    } else {
      out.ascii = slice(p, cut - 1);
      out.punycode = slice(p + cut, n - cut);
    }
    return true;
  }
};

// Runs a parser step; a failure prints its marker and stops the printer, and
// once stopped every step prints "?" instead.
#define VESK_DM_PARSE(call)                            \
  do {                                                 \
    if (!ok_) return print("?");                       \
    if (!parser_.call) return fail(parser_.error);     \
  } while (0)
#define VESK_DM_INVALID() return fail(ParseError::Invalid)

class Printer {
 public:
  Printer(Parser p, fmt::Formatter* out) noexcept : parser_(p), ok_(true), out_(out), bound_lifetime_depth_(0) {}

  fmt::Result print_path(bool in_value);
  bool ok() const noexcept { return ok_; }
  const Parser& parser() const noexcept { return parser_; }

 private:
  fmt::Result print(str s) { return out_ ? out_->write_str(s) : fmt::ok(); }
  fmt::Result print(const char* s) { return print(cstr(s)); }
  fmt::Result print_char(char32_t c) { return out_ ? out_->write_char(c) : fmt::ok(); }
  fmt::Result print_dec(u64 v) { return out_ ? print_u64<10>(v, *out_) : fmt::ok(); }
  fmt::Result print_name(const Ident& id) { return out_ ? print_ident(id, *out_) : fmt::ok(); }
  fmt::Result fail(ParseError e) {
    VESK_DM_TRY(print(e == ParseError::Invalid ? "{invalid syntax}" : "{recursion limit reached}"));
    ok_ = false;
    parser_.error = e;
    return fmt::ok();
  }
  bool eat(u8 b) noexcept { return ok_ && parser_.eat(b); }
  bool alternate() const noexcept { return out_ && out_->alternate(); }

  template <class F>
  fmt::Result print_backref(F&& f) {
    Parser target;
    VESK_DM_PARSE(backref(target));
    if (!out_) return fmt::ok();
    const Parser saved = parser_;
    parser_ = target;
    const fmt::Result r = f();
    // A failure inside the target stays: everything after it prints "?".
    if (ok_) parser_ = saved;
    return r;
  }
  template <class F>
  fmt::Result print_sep_list(F&& f, const char* sep, usize* count = nullptr) {
    usize i = 0;
    while (ok_ && !eat('E')) {
      if (i > 0) VESK_DM_TRY(print(sep));
      VESK_DM_TRY(f());
      ++i;
    }
    if (count) *count = i;
    return fmt::ok();
  }
  template <class F>
  fmt::Result in_binder(F&& f);

  fmt::Result print_lifetime_from_index(u64 lt);
  fmt::Result print_generic_arg();
  fmt::Result print_type();
  fmt::Result print_fn_type();
  fmt::Result print_path_maybe_open_generics(bool& open);
  fmt::Result print_dyn_trait();
  fmt::Result print_const(bool in_value);
  fmt::Result print_const_uint(u8 ty_tag);
  fmt::Result print_const_str_literal();

  Parser parser_;
  bool ok_;
  fmt::Formatter* out_;  // null while validating or skipping output
  u64 bound_lifetime_depth_;
};

fmt::Result Printer::print_lifetime_from_index(u64 lt) {
  // Bound lifetimes are not tracked while nothing is printed.
  if (!out_) return fmt::ok();
  VESK_DM_TRY(print("'"));
  if (lt == 0) return print("_");
  if (lt > bound_lifetime_depth_) VESK_DM_INVALID();
  const u64 d = bound_lifetime_depth_ - lt;
  if (d < 26) return print_char(char32_t('a' + d));
  VESK_DM_TRY(print("_"));
  return print_dec(d);
}

template <class F>
fmt::Result Printer::in_binder(F&& f) {
  u64 n;
  VESK_DM_PARSE(opt_integer_62('G', n));
  if (!out_) return f();
  const u64 saved = bound_lifetime_depth_;
  if (n > 0) {
    VESK_DM_TRY(print("for<"));
    for (u64 i = 0; i < n; ++i) {
      if (i > 0) VESK_DM_TRY(print(", "));
      if (bound_lifetime_depth_ != ~u64(0)) ++bound_lifetime_depth_;  // saturates
      VESK_DM_TRY(print_lifetime_from_index(1));
    }
    VESK_DM_TRY(print("> "));
  }
  const fmt::Result r = f();
  bound_lifetime_depth_ = saved;
  return r;
}

fmt::Result Printer::print_path(bool in_value) {
  VESK_DM_PARSE(push_depth());
  u8 tag;
  VESK_DM_PARSE(next_byte(tag));
  switch (tag) {
    case 'C': {
      u64 dis;
      Ident name;
      VESK_DM_PARSE(disambiguator(dis));
      VESK_DM_PARSE(ident(name));
      VESK_DM_TRY(print_name(name));
      if (out_ && !alternate()) {
        VESK_DM_TRY(print("["));
        VESK_DM_TRY(print_u64<16>(dis, *out_));
        VESK_DM_TRY(print("]"));
      }
      break;
    }
    case 'N': {
      u8 ns;
      VESK_DM_PARSE(next_byte(ns));
      VESK_DM_TRY(print_path(in_value));
      // After a failure inside the inner path the element shows as "::?".
      if (!ok_) VESK_DM_TRY(print("::"));
      u64 dis;
      Ident name;
      VESK_DM_PARSE(disambiguator(dis));
      VESK_DM_PARSE(ident(name));
      if (ns >= 'A' && ns <= 'Z') {
        VESK_DM_TRY(print("::{"));
        if (ns == 'C')
          VESK_DM_TRY(print("closure"));
        else if (ns == 'S')
          VESK_DM_TRY(print("shim"));
        else
          VESK_DM_TRY(print_char(char32_t(ns)));
        if (!name.is_empty()) {
          VESK_DM_TRY(print(":"));
          VESK_DM_TRY(print_name(name));
        }
        VESK_DM_TRY(print("#"));
        VESK_DM_TRY(print_dec(dis));
        VESK_DM_TRY(print("}"));
      } else if (ns >= 'a' && ns <= 'z') {
        if (!name.is_empty()) {
          VESK_DM_TRY(print("::"));
          VESK_DM_TRY(print_name(name));
        }
      } else {
        VESK_DM_INVALID();
      }
      break;
    }
    case 'M':
    case 'X':
    case 'Y': {
      if (tag != 'Y') {
        // The impl's own path is checked but not printed.
        u64 dis;
        VESK_DM_PARSE(disambiguator(dis));
        fmt::Formatter* const saved = out_;
        out_ = nullptr;
        (void)print_path(false);
        out_ = saved;
      }
      VESK_DM_TRY(print("<"));
      VESK_DM_TRY(print_type());
      if (tag != 'M') {
        VESK_DM_TRY(print(" as "));
        VESK_DM_TRY(print_path(false));
      }
      VESK_DM_TRY(print(">"));
      break;
    }
    case 'I': {
      VESK_DM_TRY(print_path(in_value));
      if (in_value) VESK_DM_TRY(print("::"));
      VESK_DM_TRY(print("<"));
      VESK_DM_TRY(print_sep_list([this] { return print_generic_arg(); }, ", "));
      VESK_DM_TRY(print(">"));
      break;
    }
    case 'B':
      VESK_DM_TRY(print_backref([this, in_value] { return print_path(in_value); }));
      break;
    default:
      VESK_DM_INVALID();
  }
  if (ok_) parser_.pop_depth();
  return fmt::ok();
}

fmt::Result Printer::print_generic_arg() {
  if (eat('L')) {
    u64 lt;
    VESK_DM_PARSE(integer_62(lt));
    return print_lifetime_from_index(lt);
  }
  if (eat('K')) return print_const(false);
  return print_type();
}

fmt::Result Printer::print_fn_type() {
  const bool is_unsafe = eat('U');
  bool has_abi = false;
  Ident abi{};
  if (eat('K')) {
    has_abi = true;
    if (eat('C')) {
      abi.ascii = "C";
    } else {
      VESK_DM_PARSE(ident(abi));
      if (abi.ascii.is_empty() || abi.is_punycode) VESK_DM_INVALID();
    }
  }
  if (is_unsafe) VESK_DM_TRY(print("unsafe "));
  if (has_abi) {
    VESK_DM_TRY(print("extern \""));
    // '-' cannot appear in a symbol, so the mangling spells it '_'.
    const u8* p = abi.ascii.as_ptr();
    const usize n = abi.ascii.len();
    usize from = 0;
    for (usize i = 0; i <= n; ++i) {
      if (i < n && p[i] != '_') continue;
      VESK_DM_TRY(print(slice(p + from, i - from)));
      if (i < n) VESK_DM_TRY(print("-"));
      from = i + 1;
    }
    VESK_DM_TRY(print("\" "));
  }
  VESK_DM_TRY(print("fn("));
  VESK_DM_TRY(print_sep_list([this] { return print_type(); }, ", "));
  VESK_DM_TRY(print(")"));
  if (eat('u')) return fmt::ok();  // the unit return type is not shown
  VESK_DM_TRY(print(" -> "));
  return print_type();
}

fmt::Result Printer::print_type() {
  u8 tag;
  VESK_DM_PARSE(next_byte(tag));
  if (const char* basic = basic_type(tag)) return print(basic);
  VESK_DM_PARSE(push_depth());
  switch (tag) {
    case 'R':
    case 'Q': {
      VESK_DM_TRY(print("&"));
      if (eat('L')) {
        u64 lt;
        VESK_DM_PARSE(integer_62(lt));
        if (lt != 0) {
          VESK_DM_TRY(print_lifetime_from_index(lt));
          VESK_DM_TRY(print(" "));
        }
      }
      if (tag == 'Q') VESK_DM_TRY(print("mut "));
      VESK_DM_TRY(print_type());
      break;
    }
    case 'P':
    case 'O':
      VESK_DM_TRY(print(tag == 'P' ? "*const " : "*mut "));
      VESK_DM_TRY(print_type());
      break;
    case 'A':
    case 'S':
      VESK_DM_TRY(print("["));
      VESK_DM_TRY(print_type());
      if (tag == 'A') {
        VESK_DM_TRY(print("; "));
        VESK_DM_TRY(print_const(true));
      }
      VESK_DM_TRY(print("]"));
      break;
    case 'T': {
      usize count;
      VESK_DM_TRY(print("("));
      VESK_DM_TRY(print_sep_list([this] { return print_type(); }, ", ", &count));
      if (count == 1) VESK_DM_TRY(print(","));
      VESK_DM_TRY(print(")"));
      break;
    }
    case 'F':
      VESK_DM_TRY(in_binder([this] { return print_fn_type(); }));
      break;
    case 'D': {
      VESK_DM_TRY(print("dyn "));
      VESK_DM_TRY(in_binder([this] { return print_sep_list([this] { return print_dyn_trait(); }, " + "); }));
      if (!eat('L')) {
        if (!ok_) return print("?");
        VESK_DM_INVALID();
      }
      u64 lt;
      VESK_DM_PARSE(integer_62(lt));
      if (lt != 0) {
        VESK_DM_TRY(print(" + "));
        VESK_DM_TRY(print_lifetime_from_index(lt));
      }
      break;
    }
    case 'B':
      VESK_DM_TRY(print_backref([this] { return print_type(); }));
      break;
    default:
      // Any other tag starts a path: step back so that print_path sees it.
      --parser_.next;
      VESK_DM_TRY(print_path(false));
  }
  if (ok_) parser_.pop_depth();
  return fmt::ok();
}

// A trait of a `dyn` type may be followed by associated-type bindings, which
// belong inside its angle brackets: an 'I' path leaves them open.
fmt::Result Printer::print_path_maybe_open_generics(bool& open) {
  open = false;
  if (eat('B')) {
    return print_backref([this, &open] { return print_path_maybe_open_generics(open); });
  }
  if (eat('I')) {
    // A path like any other for the nesting count.
    VESK_DM_PARSE(push_depth());
    VESK_DM_TRY(print_path(false));
    VESK_DM_TRY(print("<"));
    VESK_DM_TRY(print_sep_list([this] { return print_generic_arg(); }, ", "));
    open = true;
    if (ok_) parser_.pop_depth();
    return fmt::ok();
  }
  return print_path(false);
}

fmt::Result Printer::print_dyn_trait() {
  bool open;
  VESK_DM_TRY(print_path_maybe_open_generics(open));
  while (eat('p')) {
    VESK_DM_TRY(print(open ? ", " : "<"));
    open = true;
    Ident name;
    VESK_DM_PARSE(ident(name));
    VESK_DM_TRY(print_name(name));
    VESK_DM_TRY(print(" = "));
    VESK_DM_TRY(print_type());
  }
  if (open) VESK_DM_TRY(print(">"));
  return fmt::ok();
}

fmt::Result Printer::print_const_uint(u8 ty_tag) {
  str hex;
  VESK_DM_PARSE(hex_nibbles(hex));
  u64 v;
  if (nibbles_to_u64(hex, v)) {
    VESK_DM_TRY(print_dec(v));
  } else {
    VESK_DM_TRY(print("0x"));
    VESK_DM_TRY(print(hex));
  }
  if (out_ && !alternate()) VESK_DM_TRY(print(basic_type(ty_tag)));
  return fmt::ok();
}

fmt::Result Printer::print_const_str_literal() {
  str hex;
  VESK_DM_PARSE(hex_nibbles(hex));
  if (!nibbles_are_utf8(hex)) VESK_DM_INVALID();
  return out_ ? print_str_literal(hex, *out_) : fmt::ok();
}

fmt::Result Printer::print_const(bool in_value) {
  u8 tag;
  VESK_DM_PARSE(next_byte(tag));
  VESK_DM_PARSE(push_depth());
  // Only literals stand bare among generic arguments; every other form is
  // put in braces there.
  bool braced = false;
  auto open_brace = [&]() -> fmt::Result {
    if (in_value) return fmt::ok();
    braced = true;
    return print("{");
  };
  switch (tag) {
    case 'p':
      VESK_DM_TRY(print("_"));
      break;
    case 'h':
    case 't':
    case 'm':
    case 'y':
    case 'o':
    case 'j':
      VESK_DM_TRY(print_const_uint(tag));
      break;
    case 'a':
    case 's':
    case 'l':
    case 'x':
    case 'n':
    case 'i':
      if (eat('n')) VESK_DM_TRY(print("-"));
      VESK_DM_TRY(print_const_uint(tag));
      break;
    case 'b': {
      str hex;
      u64 v;
      VESK_DM_PARSE(hex_nibbles(hex));
      if (!nibbles_to_u64(hex, v) || v > 1) VESK_DM_INVALID();
      VESK_DM_TRY(print(v ? "true" : "false"));
      break;
    }
    case 'c': {
      str hex;
      u64 v;
      VESK_DM_PARSE(hex_nibbles(hex));
      if (!nibbles_to_u64(hex, v) || !is_scalar(v)) VESK_DM_INVALID();
      if (out_) VESK_DM_TRY(fmt::Debug<char32_t>::fmt(char32_t(v), *out_));
      break;
    }
    case 'e':
      VESK_DM_TRY(open_brace());
      VESK_DM_TRY(print("*"));
      VESK_DM_TRY(print_const_str_literal());
      break;
    case 'R':
    case 'Q':
      // A reference to a string constant prints as the literal alone.
      if (tag == 'R' && eat('e')) {
        VESK_DM_TRY(print_const_str_literal());
      } else {
        VESK_DM_TRY(open_brace());
        VESK_DM_TRY(print(tag == 'R' ? "&" : "&mut "));
        VESK_DM_TRY(print_const(true));
      }
      break;
    case 'A':
      VESK_DM_TRY(open_brace());
      VESK_DM_TRY(print("["));
      VESK_DM_TRY(print_sep_list([this] { return print_const(true); }, ", "));
      VESK_DM_TRY(print("]"));
      break;
    case 'T': {
      usize count;
      VESK_DM_TRY(open_brace());
      VESK_DM_TRY(print("("));
      VESK_DM_TRY(print_sep_list([this] { return print_const(true); }, ", ", &count));
      if (count == 1) VESK_DM_TRY(print(","));
      VESK_DM_TRY(print(")"));
      break;
    }
    case 'V': {
      VESK_DM_TRY(open_brace());
      VESK_DM_TRY(print_path(true));
      u8 kind;
      VESK_DM_PARSE(next_byte(kind));
      if (kind == 'U') {
      } else if (kind == 'T') {
        VESK_DM_TRY(print("("));
        VESK_DM_TRY(print_sep_list([this] { return print_const(true); }, ", "));
        VESK_DM_TRY(print(")"));
      } else if (kind == 'S') {
        VESK_DM_TRY(print(" { "));
        VESK_DM_TRY(print_sep_list(
            [this]() -> fmt::Result {
              u64 dis;
              Ident name;
              VESK_DM_PARSE(disambiguator(dis));
              VESK_DM_PARSE(ident(name));
              VESK_DM_TRY(print_name(name));
              VESK_DM_TRY(print(": "));
              return print_const(true);
            },
            ", "));
        VESK_DM_TRY(print(" }"));
      } else {
        VESK_DM_INVALID();
      }
      break;
    }
    case 'B':
      VESK_DM_TRY(print_backref([this, in_value] { return print_const(in_value); }));
      break;
    default:
      VESK_DM_INVALID();
  }
  if (braced) VESK_DM_TRY(print("}"));
  if (ok_) parser_.pop_depth();
  return fmt::ok();
}

// Checks one path from the parser's position without printing; the parser
// ends after it.
bool validate_path(Parser& p) noexcept {
  Printer check(p, nullptr);
  (void)check.print_path(false);
  p = check.parser();
  return check.ok();
}

#undef VESK_DM_PARSE
#undef VESK_DM_INVALID

}  // namespace

core::Result<Parsed, ParseError> parse(str symbol) noexcept {
  const u8* s = symbol.as_ptr();
  const usize len = symbol.len();
  usize start;
  if (len > 2 && s[0] == '_' && s[1] == 'R')
    start = 2;
  else if (len > 1 && s[0] == 'R')
    start = 1;
  else if (len > 3 && s[0] == '_' && s[1] == '_' && s[2] == 'R')
    start = 3;
  else
    return core::Err(ParseError::Invalid);
  if (!(s[start] >= 'A' && s[start] <= 'Z')) return core::Err(ParseError::Invalid);
  for (usize i = start; i < len; ++i)
    if (s[i] & 0x80) return core::Err(ParseError::Invalid);

  Parser p{s + start, len - start, 0, 0, ParseError::Invalid};
  if (!validate_path(p)) return core::Err(p.error);
  // The instantiating unit's path, when there is one.
  if (p.next < p.len && p.sym[p.next] >= 'A' && p.sym[p.next] <= 'Z') {
    p.depth = 0;
    if (!validate_path(p)) return core::Err(p.error);
  }
  return core::Ok(Parsed{slice(p.sym, p.len), slice(p.sym + p.next, p.len - p.next)});
}

fmt::Result print(str body, fmt::Formatter& f) {
  Printer printer(Parser{body.as_ptr(), body.len(), 0, 0, ParseError::Invalid}, &f);
  return printer.print_path(true);
}

}  // namespace vesk::demangle::v0
