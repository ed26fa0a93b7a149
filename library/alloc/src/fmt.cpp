// Formatting into a new string: sized from the literal pieces first, then
// the text is staged on the stack, so that a short text reaches the string
// in one piece and the string grows once rather than at every piece.
#include "vesk/alloc/fmt.hpp"

#include "vesk/core/slice/copy.hpp"

namespace vesk::alloc::fmt {

namespace {

// A first guess at the length: the pieces, doubled when there are arguments
// unless the text starts with one and the pieces are short.
usize estimated_capacity(const core::fmt::Arguments& args) {
  usize pieces = 0;
  for (core::str p : args.pieces) pieces += p.len();
  if (args.args.empty()) return pieces;
  if (!args.pieces.empty() && args.pieces[0].is_empty() && pieces < 16) return 0;
  usize doubled;
  return __builtin_mul_overflow(pieces, 2, &doubled) ? pieces : doubled;
}


// Text on its way into a string, held in a stack buffer until the end or
// until the buffer is full; pieces longer than the buffer go straight on.
class Staged {
 public:
  explicit Staged(String& out) noexcept : out_(out) {}
  core::fmt::Result write_str(core::str s) {
    const usize n = s.len();
    if (VESK_LIKELY(n <= sizeof buf_ - len_)) {
      core::slice::copy::copy_bytes(buf_ + len_, s.as_ptr(), n);
      len_ += n;
      return core::fmt::ok();
    }
    flush();
    if (n <= sizeof buf_) {
      __builtin_memcpy(buf_, s.as_ptr(), n);
      len_ = n;
    } else {
      out_.push_str(s);
    }
    return core::fmt::ok();
  }
  core::fmt::Result write_char(char32_t c) {
    if (VESK_LIKELY(u32(c) < 0x80 && len_ < sizeof buf_)) {
      buf_[len_++] = u8(c);
      return core::fmt::ok();
    }
    return core::fmt::default_write_char(core::fmt::dyn_write(*this), c);
  }
  void flush() {
    if (len_ == 0) return;
    Vec<u8>& v = out_.as_mut_vec();
    v.reserve(len_);
    core::slice::copy::copy_bytes(v.spare_ptr(), buf_, len_);
    v.set_len(v.len() + len_);
    len_ = 0;
  }

 private:
  String& out_;
  usize len_ = 0;
  u8 buf_[256];
};

}  // namespace

String format(const core::fmt::Arguments& args) {
  if (core::Option<core::str> s = args.as_str(); s.is_some()) return String::from(s.unwrap_unchecked());
  String out;
  usize cap = estimated_capacity(args);
  if (cap > 0) out.reserve(cap);
  Staged staged(out);
  // An owned string never refuses text; a failing argument routine is a bug
  // in that type's form.
  if (core::fmt::write(core::fmt::dyn_write(staged), args).is_err())
    core::result::unwrap_failed("a formatting trait implementation returned an error", core::fmt::Error{},
                                VESK_CALLER);
  staged.flush();
  return out;
}

}  // namespace vesk::alloc::fmt
