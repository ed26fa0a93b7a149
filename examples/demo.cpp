// A small program built against libvesk.so: formats, allocates, panics
// inside a catch boundary and reports what came back.
#include "vesk/std/env.hpp"
#include "vesk/std/panic.hpp"
#include <unistd.h>

// vesk::std is the library's system layer; C++'s own namespace is ::std.
namespace core = vesk::core;
namespace alloc = vesk::alloc;
namespace vstd = vesk::std;

static void out(core::str s) { (void)!::write(1, s.data(), s.len()); }

struct Noisy {
  ~Noisy() {
    out(vstd::thread::panicking() ? core::str("demo: destructor ran during unwinding (panicking)\n")
                                  : core::str("demo: destructor ran\n"));
  }
};

int main(int argc, char** argv) {
  vstd::sys::unix::args::init(argc, argv);
  alloc::String s = alloc::String::from("hello from libvesk");
  out(s.as_str());
  out("\n");

  auto caught = vstd::panic::catch_unwind([] {
    Noisy n;
    core::Option<int> nothing;
    return nothing.unwrap();  // panics
  });
  if (caught.is_err()) {
    core::str scratch;
    const core::str* text = vstd::panic::payload_str(caught.unwrap_err_unchecked(), &scratch);
    out("demo: caught a panic: ");
    out(text ? *text : core::str("<non-text payload>"));
    out("\n");
  }
  out("demo: arguments:");
  for (auto& a : vstd::env::args_os()) {
    out(" ");
    out(a.as_os_str().to_string_lossy().as_str());
  }
  out("\n");
  return 0;
}
