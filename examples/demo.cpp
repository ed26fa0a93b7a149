// A small program built against libvesk.so: formats, allocates, panics
// inside a catch boundary and reports what came back.
#include "vesk/std/env.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/panic.hpp"

// vesk::std is the library's system layer; C++'s own namespace is ::std.
namespace core = vesk::core;
namespace alloc = vesk::alloc;
namespace vstd = vesk::std;

// Through the line-buffered standard output.
static void out(core::str s) { VESK_PRINT("{}", s); }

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
  // Start-up code will do this at exit; until then the program does.
  vstd::io::stdio::shutdown_stdout();
  return 0;
}
