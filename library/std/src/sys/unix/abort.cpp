#include "sys/unix/abort.hpp"

#include <stdlib.h>

#include "sys/unix/libc.hpp"

namespace vesk::std::sys::unix {

core::fmt::Result PanicOutput::write_str(core::str s) noexcept {
  (void)libc::write_all(2, s);  // a failed or refused write drops the rest
  return core::fmt::ok();
}

void panic_output(const core::fmt::Arguments& args) noexcept {
  PanicOutput out;
  (void)core::fmt::write(core::fmt::dyn_write(out), args);
}

void panic_output(core::str text) noexcept { (void)PanicOutput{}.write_str(text); }

void abort_internal() noexcept { ::abort(); }

void rtabort(core::str message) noexcept {
  const core::str pieces[] = {"fatal runtime error: ", "\n"};
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(message)};
  panic_output(core::fmt::Arguments::new_v1(pieces, args));
  abort_internal();
}

void rtabort(const core::fmt::Arguments& message) noexcept {
  const core::str pieces[] = {"fatal runtime error: ", "\n"};
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(message)};
  panic_output(core::fmt::Arguments::new_v1(pieces, args));
  abort_internal();
}

}  // namespace vesk::std::sys::unix
