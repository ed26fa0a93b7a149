// The write loop, the padding services and the simple built-in forms.
#include "vesk/core/fmt/mod.hpp"

#include "vesk/core/panicking.hpp"

namespace vesk::core::fmt {

// Turns values into text on a sink: write() hands pieces and arguments to the write loop, and the
// built-in forms write through a Formatter or its sink. The padding methods work out how many fill
// characters are missing, have padding() write those in front, write the text, and let the
// returned PostPadding write the rest. They share fill_, align_, width_ and flags_, which some
// steps override for a while and then put back. USIZE_MARKER serves by its address alone and traps
// if called.
Result USIZE_MARKER(const void*, Formatter&) { __builtin_trap(); }

// The marker in the formatter slot tags the argument as a count, which is_count() detects by
// address. Only a pointer to n is kept, so n must outlive the argument.
ArgumentV1 ArgumentV1::from_usize(const usize& n) noexcept { return ArgumentV1{&n, &USIZE_MARKER}; }
bool ArgumentV1::is_count() const noexcept { return formatter == &USIZE_MARKER; }

// Encodes c as one to four UTF-8 bytes and sends them in a single write. U+20AC takes the third
// branch and gives E2 82 AC. c must be a Unicode scalar value, because the bytes go to
// from_utf8_unchecked with no range check.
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

void bad_position(usize position, usize len) { panicking::panic_bounds_check(position, len); }

Result write(DynWrite out, const Arguments& args) { return write_loop(out, out, args); }

Result Formatter::write_fmt(const Arguments& args) { return fmt::write(buf_, args); }

// Characters of UTF-8 text (bytes outside 0x80..0xBF); the string module
// counts texts of 32 bytes or more a word at a time.
static usize char_count(str s) { return str::count::count_chars(s); }

struct PostPadding {
  char32_t fill;
  usize count;
  Result write(Formatter& f) const {
    for (usize i = 0; i < count; ++i)
      if (f.write_char(fill).is_err()) return error();
    return ok();
  }
};

struct PaddingAccess {
  // Writes the pre-padding for n fill characters; the post-padding is left
  // for the caller.
  static Option<PostPadding> padding(Formatter& f, usize n, Alignment dflt) {
    // An alignment set on the formatter wins over dflt. The cast relies on RawAlign and Alignment
    // sharing their values.
    Alignment a = f.align_ == RawAlign::Unknown ? dflt : static_cast<Alignment>(f.align_);
    usize pre = 0, post = 0;
    switch (a) {
      case Alignment::Left: post = n; break;
      case Alignment::Right: pre = n; break;
      case Alignment::Center:
        // An odd count puts the extra character after the text: n = 5 gives 2 in front and 3
        // behind.
        pre = n / 2;
        post = (n + 1) / 2;
        break;
    }
    // None reports a failed write, not an absence of padding; with nothing owed after the text the
    // result is still Some, with count 0.
    for (usize i = 0; i < pre; ++i)
      if (f.write_char(f.fill_).is_err()) return None;
    return Some(PostPadding{f.fill_, post});
  }
  static char32_t& fill(Formatter& f) { return f.fill_; }
  static RawAlign& align(Formatter& f) { return f.align_; }
};

static inline Option<PostPadding> padding(Formatter& f, usize n, Alignment dflt) {
  return PaddingAccess::padding(f, n, dflt);
}

// Precision is a maximum and width a minimum, both in characters. The cut comes first, so "abcdef"
// with precision 3 and width 5 gives "abc" and two fill characters, on the right by default.
Result Formatter::pad(str s) {
  if (VESK_LIKELY(width_.is_none() && precision_.is_none())) return buf_.write_str(s);
  if (precision_.is_some()) {
    usize p = precision_.unwrap_unchecked(), chars = 0;
    const u8* b = s.as_ptr();
    for (usize i = 0; i < s.len(); ++i) {
      // Continuation bytes do not start a character, so the cut falls on a character boundary:
      // with p = 2, "héb" is cut at i = 3, after both bytes of é.
      if ((b[i] & 0xC0) == 0x80) continue;
      if (chars == p) {
        s = str::from_utf8_unchecked(b, i);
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

// digits is the magnitude alone; the sign and prefix count towards the width. For -5 with width 5,
// total is 2 and three fill characters are due: "   -5" with spaces, "-0005" with zero padding.
Result Formatter::pad_integral(bool is_nonnegative, str prefix, str digits) {
  usize total = digits.len();
  char32_t sign = 0;
  if (!is_nonnegative) {
    sign = U'-';
    ++total;
  } else if (sign_plus()) {
    sign = U'+';
    ++total;
  }
  bool use_prefix = alternate();
  if (use_prefix) total += char_count(prefix);
  auto write_prefix = [&](Formatter& f) -> Result {
    if (sign != 0 && f.buf_.write_char(sign).is_err()) return error();
    if (use_prefix) return f.buf_.write_str(prefix);
    return ok();
  };
  if (width_.is_none() || total >= width_.unwrap_unchecked()) {
    if (write_prefix(*this).is_err()) return error();
    return buf_.write_str(digits);
  }
  usize w = width_.unwrap_unchecked();
  // Zeros belong between the prefix and the digits, so the prefix goes out first. Right alignment
  // is forced because zeros after the digits would change the number.
  if (sign_aware_zero_pad()) {
    char32_t old_fill = fill_;
    RawAlign old_align = align_;
    fill_ = U'0';
    align_ = RawAlign::Right;
    if (write_prefix(*this).is_err()) return error();
    Option<PostPadding> post = padding(*this, w - total, Alignment::Right);
    if (post.is_none() || buf_.write_str(digits).is_err() || post.unwrap_unchecked().write(*this).is_err())
      return error();
    fill_ = old_fill;
    align_ = old_align;
    return ok();
  }
  Option<PostPadding> post = padding(*this, w - total, Alignment::Right);
  if (post.is_none() || write_prefix(*this).is_err() || buf_.write_str(digits).is_err()) return error();
  return post.unwrap_unchecked().write(*this);
}

static constexpr char ZEROS[] = "0000000000000000000000000000000000000000000000000000000000000000";

Result Formatter::write_formatted_parts(const num::fmt::Formatted& formatted) {
  using num::fmt::Part;
  if (!formatted.sign.is_empty() && buf_.write_str(formatted.sign).is_err()) return error();
  for (const Part& p : formatted.parts) {
    switch (p.kind) {
      case Part::Kind::Zero: {
        usize n = p.zeros;
        // Long runs go out in slices: 150 zeros become writes of 64, 64 and 22.
        while (n > 64) {
          if (buf_.write_str(str::from_utf8_unchecked(ZEROS, 64)).is_err()) return error();
          n -= 64;
        }
        if (n > 0 && buf_.write_str(str::from_utf8_unchecked(ZEROS, n)).is_err()) return error();
        break;
      }
      case Part::Kind::Num: {
        u8 b[5];
        usize len = p.len();
        u16 v = p.num;
        for (usize i = len; i > 0; --i) {
          b[i - 1] = u8('0' + v % 10);
          v = u16(v / 10);
        }
        if (buf_.write_str(str::from_utf8_unchecked(b, len)).is_err()) return error();
        break;
      }
      case Part::Kind::Copy:
        if (buf_.write_str(str::from_utf8_unchecked(p.bytes, p.bytes_len)).is_err()) return error();
        break;
    }
  }
  return ok();
}

// With zero padding the sign is written first and taken out of both the width and the copy: "-",
// "1.5" and width 8 leave w = 7 and len = 3, so four zeros give "-00001.5".
Result Formatter::pad_formatted_parts(const num::fmt::Formatted& formatted) {
  if (width_.is_none()) return write_formatted_parts(formatted);
  usize w = width_.unwrap_unchecked();
  num::fmt::Formatted copy = formatted;
  char32_t old_fill = fill_;
  RawAlign old_align = align_;
  if (sign_aware_zero_pad()) {
    // Returning directly is fine here, because fill_ and align_ have not been changed yet.
    if (!copy.sign.is_empty() && buf_.write_str(copy.sign).is_err()) return error();
    w = w > copy.sign.len() ? w - copy.sign.len() : 0;
    copy.sign = str();
    fill_ = U'0';
    align_ = RawAlign::Right;
  }
  usize len = copy.len();
  // From here on a failure is kept in r, so that fill_ and align_ are restored on either outcome.
  Result r = ok();
  if (w <= len) {
    r = write_formatted_parts(copy);
  } else {
    Option<PostPadding> post = padding(*this, w - len, Alignment::Right);
    if (post.is_none() || write_formatted_parts(copy).is_err() || post.unwrap_unchecked().write(*this).is_err())
      r = error();
  }
  fill_ = old_fill;
  align_ = old_align;
  return r;
}

Result pointer_fmt_inner(usize addr, Formatter& f) {
  Option<usize> old_width = f.width_;
  u32 old_flags = f.flags_;
  if (f.alternate()) {
    // The default width of 18 covers "0x" and 16 hex digits, so address 0x1234 gets 12 zeros
    // before 1234. A width already set is kept.
    f.flags_ |= 1u << SignAwareZeroPad;
    if (f.width_.is_none()) f.width_ = Some(usize(18));
  }
  // Gives plain pointers the 0x prefix too. It must follow the test above, which would otherwise
  // hold for every pointer.
  f.flags_ |= 1u << Alternate;
  Result r = LowerHex<usize>::fmt(addr, f);
  f.width_ = old_width;
  f.flags_ = old_flags;
  return r;
}

Result Display<str>::fmt(const str& s, Formatter& f) { return f.pad(s); }
Result Display<bool>::fmt(const bool& b, Formatter& f) { return f.pad(b ? str("true") : str("false")); }
Result Debug<bool>::fmt(const bool& b, Formatter& f) { return Display<bool>::fmt(b, f); }

Result Display<char32_t>::fmt(const char32_t& c, Formatter& f) {
  if (VESK_LIKELY(f.width().is_none() && f.precision().is_none())) return f.write_char(c);
  struct Bytes {
    u8 b[4];
    usize n = 0;
    Result write_str(str s) {
      // Four bytes are enough, because default_write_char sends one encoded character. The text is
      // collected so that pad() can apply width and precision to it.
      for (u8 x : s) b[n++] = x;
      return ok();
    }
  } bytes;
  (void)default_write_char(dyn_write(bytes), c);
  return f.pad(str::from_utf8_unchecked(bytes.b, bytes.n));
}

// Nested arguments receive only the sink, so the width, fill and flags of f do not carry over to
// them.
Result Display<Arguments>::fmt(const Arguments& a, Formatter& f) { return fmt::write(f.sink(), a); }
Result Debug<Arguments>::fmt(const Arguments& a, Formatter& f) { return fmt::write(f.sink(), a); }
Result Display<Error>::fmt(const Error&, Formatter& f) {
  return f.pad("an error occurred when formatting an argument");
}
Result Debug<Error>::fmt(const Error&, Formatter& f) { return f.write_str("Error"); }
Result Debug<Unit>::fmt(const Unit&, Formatter& f) { return f.pad("()"); }
Result Debug<Alignment>::fmt(const Alignment& a, Formatter& f) {
  return f.write_str(a == Alignment::Left ? str("Left") : a == Alignment::Right ? str("Right") : str("Center"));
}

Result Display<Location>::fmt(const Location& l, Formatter& f) {
  const str pieces[] = {"", ":", ":"};
  const ArgumentV1 args[] = {argument<Display>(l.file), argument<Display>(l.line), argument<Display>(l.col)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}

Result Debug<Location>::fmt(const Location& l, Formatter& f) {
  return f.debug_struct_field3_finish("Location", "file", DynDebug::of(l.file), "line", DynDebug::of(l.line), "col",
                                      DynDebug::of(l.col));
}

}  // namespace vesk::core::fmt

#include "vesk/core/fmt/parse.hpp"

namespace vesk::core::fmt::parse {
Result Error::fmt_display(Formatter& f) const {
  const str pieces[] = {"invalid format string: ", " at byte "};
  str text = message(kind);
  const ArgumentV1 args[] = {argument<Display>(text), argument<Display>(pos)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}
Result Error::fmt_debug(Formatter& f) const { return fmt_display(f); }
}  // namespace vesk::core::fmt::parse
