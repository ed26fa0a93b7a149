// Demangles names as the backtrace printer does, for the differential test
// against c++filt: reads one name a line from standard input and prints, for
// each, "V" when the Vesk demangler takes the name (the printer never asks
// the C++ demangler then), else the full form, a tab and the short form;
// a name that is not a C++ symbol prints as itself in both, as c++filt
// prints it.
//
//   cxx-demangle-tool < names
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cxx_name.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/demangle/mod.hpp"

using namespace vesk;

namespace {

struct Out {
  core::fmt::Result write_str(core::str s) {
    fwrite(s.as_ptr(), 1, s.len(), stdout);
    return core::fmt::ok();
  }
};

struct Named {
  ::std::span<const u8> name;
  bool short_form;
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const {
    core::Option<core::fmt::Result> r = backtrace::cxx_name::write(f, name, short_form);
    if (r.is_some()) return r.unwrap_unchecked();
    return f.write_str(core::str::from_utf8_unchecked(reinterpret_cast<const char*>(name.data()), name.size()));
  }
};

}  // namespace

int main() {
  static char line[1 << 16];
  Out out;
  while (fgets(line, sizeof line, stdin) != nullptr) {
    size_t n = strcspn(line, "\n");
    line[n] = 0;
    core::str s = core::str::from_utf8_unchecked(line, n);
    if (demangle::try_demangle(s).is_ok()) {
      fputs("V\n", stdout);
      continue;
    }
    ::std::span<const u8> bytes(reinterpret_cast<const u8*>(line), n);
    if (VESK_WRITE(out, "{}\t{}\n", Named{bytes, false}, Named{bytes, true}).is_err()) return 1;
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
