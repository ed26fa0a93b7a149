#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::fmt {

Result USIZE_MARKER(const void*, Formatter&) { __builtin_trap(); }

ArgumentV1 ArgumentV1::from_usize(const usize& n) noexcept { return ArgumentV1{&n, &USIZE_MARKER}; }
bool ArgumentV1::is_count() const noexcept { return formatter == &USIZE_MARKER; }

Formatter::Formatter(DynWrite buf) noexcept
    : flags_(0), fill_(U' '), align_(RawAlign::Unknown), width_(None), precision_(None), buf_(buf) {}

Result default_write_char(DynWrite out, char32_t c) {
  u8 b[4];
  usize n;
  u32 v = c;
  if (v < 0x80) {
    b[0] = u8(v);
    n = 1;
  } else if (v < 0x800) {
    b[0] = u8(0xC0 | v >> 6);
    b[1] = u8(0x80 | (v & 0x3F));
    n = 2;
  } else if (v < 0x10000) {
    b[0] = u8(0xE0 | v >> 12);
    b[1] = u8(0x80 | (v >> 6 & 0x3F));
    b[2] = u8(0x80 | (v & 0x3F));
    n = 3;
  } else {
    b[0] = u8(0xF0 | v >> 18);
    b[1] = u8(0x80 | (v >> 12 & 0x3F));
    b[2] = u8(0x80 | (v >> 6 & 0x3F));
    b[3] = u8(0x80 | (v & 0x3F));
    n = 4;
  }
  return out.write_str(str::from_utf8_unchecked(b, n));
}

static Option<usize> resolve_count(const CountSpec& c, ::std::span<const ArgumentV1> args) {
  switch (c.tag) {
    case CountTag::Literal:
      return Some(c.value);
    case CountTag::FromArgument:
      if (args[c.value].is_count()) return Some(*static_cast<const usize*>(args[c.value].value));
      return None;
    case CountTag::Omitted:
      break;
  }
  return None;
}

Result write(DynWrite out, const Arguments& args) {
  Formatter f(out);
  usize idx = 0;
  if (args.specs == nullptr) {
    for (; idx < args.args.size(); ++idx) {
      if (idx < args.pieces.size() && !args.pieces[idx].is_empty())
        if (out.write_str(args.pieces[idx]).is_err()) return error();
      const ArgumentV1& a = args.args[idx];
      if (a.formatter(a.value, f).is_err()) return error();
    }
  } else {
    for (; idx < args.specs_len; ++idx) {
      const PlaceholderSpec& s = args.specs[idx];
      if (idx < args.pieces.size() && !args.pieces[idx].is_empty())
        if (out.write_str(args.pieces[idx]).is_err()) return error();
      f.fill_ = s.fill;
      f.align_ = s.align;
      f.flags_ = s.flags;
      f.width_ = resolve_count(s.width, args.args);
      f.precision_ = resolve_count(s.precision, args.args);
      const ArgumentV1& a = args.args[s.position];
      if (a.formatter(a.value, f).is_err()) return error();
    }
  }
  if (idx < args.pieces.size())
    if (out.write_str(args.pieces[idx]).is_err()) return error();
  return ok();
}

Result Formatter::write_fmt(const Arguments& args) { return fmt::write(buf_, args); }

// Characters of UTF-8 text: the bytes that are not continuation bytes.
static usize char_count(str s) {
  usize n = 0;
  for (u8 b : s) n += (b & 0xC0) != 0x80;
  return n;
}

namespace {
struct PostPadding {
  char32_t fill;
  usize count;
  Result write(Formatter& f) const {
    for (usize i = 0; i < count; ++i)
      if (f.write_char(fill).is_err()) return error();
    return ok();
  }
};

Option<PostPadding> padding(Formatter& f, usize n, Alignment dflt) {
  Alignment a = dflt;
  if (f.align().is_some()) a = f.align().unwrap_unchecked();
  usize pre = 0, post = 0;
  switch (a) {
    case Alignment::Left: post = n; break;
    case Alignment::Right: pre = n; break;
    case Alignment::Center: pre = n / 2; post = (n + 1) / 2; break;
  }
  for (usize i = 0; i < pre; ++i)
    if (f.write_char(f.fill()).is_err()) return None;
  return Some(PostPadding{f.fill(), post});
}
}  // namespace

Result Formatter::pad(str s) {
  if (width_.is_none() && precision_.is_none()) return buf_.write_str(s);
  if (precision_.is_some()) {
    usize p = precision_.unwrap_unchecked(), chars = 0;
    for (usize i = 0; i < s.len(); ++i) {
      if ((s.as_ptr()[i] & 0xC0) == 0x80) continue;
      if (chars == p) {
        s = str::from_utf8_unchecked(s.as_ptr(), i);
        break;
      }
      ++chars;
    }
  }
  if (width_.is_none()) return buf_.write_str(s);
  usize chars = char_count(s), w = width_.unwrap_unchecked();
  if (chars >= w) return buf_.write_str(s);
  Option<PostPadding> post = padding(*this, w - chars, Alignment::Left);
  if (post.is_none() || buf_.write_str(s).is_err()) return error();
  return post.unwrap_unchecked().write(*this);
}

Result Formatter::pad_integral(bool is_nonnegative, str prefix, str digits) {
  usize width = digits.len();
  char32_t sign = 0;
  if (!is_nonnegative) {
    sign = U'-';
    ++width;
  } else if (sign_plus()) {
    sign = U'+';
    ++width;
  }
  bool use_prefix = alternate();
  if (use_prefix) width += char_count(prefix);
  auto write_prefix = [&](Formatter& f) -> Result {
    if (sign != 0 && f.buf_.write_char(sign).is_err()) return error();
    if (use_prefix) return f.buf_.write_str(prefix);
    return ok();
  };
  if (width_.is_none() || width >= width_.unwrap_unchecked()) {
    if (write_prefix(*this).is_err()) return error();
    return buf_.write_str(digits);
  }
  usize w = width_.unwrap_unchecked();
  if (sign_aware_zero_pad()) {
    char32_t old_fill = fill_;
    RawAlign old_align = align_;
    fill_ = U'0';
    align_ = RawAlign::Right;
    if (write_prefix(*this).is_err()) return error();
    Option<PostPadding> post = padding(*this, w - width, Alignment::Right);
    if (post.is_none() || buf_.write_str(digits).is_err() || post.unwrap_unchecked().write(*this).is_err())
      return error();
    fill_ = old_fill;
    align_ = old_align;
    return ok();
  }
  Option<PostPadding> post = padding(*this, w - width, Alignment::Right);
  if (post.is_none() || write_prefix(*this).is_err() || buf_.write_str(digits).is_err()) return error();
  return post.unwrap_unchecked().write(*this);
}

Result Display<str>::fmt(const str& s, Formatter& f) { return f.pad(s); }
Result Display<bool>::fmt(const bool& b, Formatter& f) { return f.pad(b ? str("true") : str("false")); }
Result Debug<bool>::fmt(const bool& b, Formatter& f) { return Display<bool>::fmt(b, f); }
Result Display<Arguments>::fmt(const Arguments& a, Formatter& f) { return fmt::write(f.sink(), a); }
Result Debug<Arguments>::fmt(const Arguments& a, Formatter& f) { return fmt::write(f.sink(), a); }
Result Display<Error>::fmt(const Error&, Formatter& f) {
  return f.pad("an error occurred when formatting an argument");
}
Result Debug<Error>::fmt(const Error&, Formatter& f) { return f.write_str("Error"); }
Result Debug<Unit>::fmt(const Unit&, Formatter& f) { return f.pad("()"); }

Result Display<Location>::fmt(const Location& l, Formatter& f) {
  const str pieces[] = {"", ":", ":"};
  const ArgumentV1 args[] = {argument<Display>(l.file), argument<Display>(l.line), argument<Display>(l.col)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}

}  // namespace vesk::core::fmt
