// The texts of the buffered writer's errors.
#include "vesk/std/io/buffered/mod.hpp"

namespace vesk::std::io {

namespace fmt = core::fmt;

core::str WriterPanicked::description() const noexcept {
  return "BufWriter inner writer panicked, what data remains unwritten is not known";
}
fmt::Result WriterPanicked::fmt_display(fmt::Formatter& f) const { return f.write_str(description()); }
fmt::Result WriterPanicked::fmt_debug(fmt::Formatter& f) const {
  // The Debug form gets the buffer's length and capacity in place of its bytes: a buffer holding
  // 10 of 8192 bytes passes on just those two numbers.
  detail::Fraction frac{buf_.len(), buf_.capacity()};
  return f.debug_struct("WriterPanicked").field("buffer", frac).finish();
}

}  // namespace vesk::std::io
