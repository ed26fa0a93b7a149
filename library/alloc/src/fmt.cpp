#include "vesk/alloc/fmt.hpp"

namespace vesk::alloc::fmt {

// A first guess at the length: the pieces, doubled when there are arguments
// unless the text starts with one and the pieces are short.
static usize estimated_capacity(const core::fmt::Arguments& args) {
  usize pieces = 0;
  for (core::str p : args.pieces) pieces += p.len();
  if (args.args.empty()) return pieces;
  if (!args.pieces.empty() && args.pieces[0].is_empty() && pieces < 16) return 0;
  usize doubled;
  return __builtin_mul_overflow(pieces, 2, &doubled) ? pieces : doubled;
}

String format(const core::fmt::Arguments& args) {
  if (core::Option<core::str> s = args.as_str(); s.is_some()) return String::from(s.unwrap_unchecked());
  String out;
  usize cap = estimated_capacity(args);
  if (cap > 0) out.reserve(cap);
  // An owned string never refuses text; a failing argument routine is a bug
  // in that type's form.
  if (core::fmt::write(core::fmt::dyn_write(out), args).is_err())
    core::panicking::panic("a formatting trait implementation returned an error");
  return out;
}

}  // namespace vesk::alloc::fmt
