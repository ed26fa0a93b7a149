// A whole program that starts through libvesk (VESK_MAIN): it prints, catches
// a panic, writes and reads back a file, runs a child process and reads its
// output, talks to itself over TCP on the loopback interface, runs a few
// threads, and ends with a panic in a spawned thread (reported on standard
// error, with a short backtrace where the library prints one) before main
// returns exit code 3.
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"
#include "vesk/std/net/tcp.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/path.hpp"
#include "vesk/std/process.hpp"
#include "vesk/std/thread/mod.hpp"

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

static core::str text_of(const alloc::Vec<vesk::u8>& bytes) {
  return core::str::from_utf8_unchecked(bytes.data(), bytes.len());
}

static int demo_main() {
  // Ask for short backtraces of panics (unless the caller chose otherwise).
  if (vstd::env::var_os("VESK_BACKTRACE").is_none()) vstd::env::set_var("VESK_BACKTRACE", "1");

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
  for (auto&& a : vstd::env::args_os()) {
    out(" ");
    out(a.as_os_str().to_string_lossy().as_str());
  }
  out("\n");

  // A file: written whole, read back.
  vstd::path::PathBuf file = vstd::path::PathBuf::from(vstd::env::temp_dir());
  alloc::String name = VESK_FORMAT("vesk-demo-{}.txt", vstd::process::id());
  file.push(name.as_str());
  vstd::fs::write(file, "a line in a file\n").expect("demo: writing the file");
  alloc::String back = vstd::fs::read_to_string(file).expect("demo: reading the file");
  VESK_PRINT("demo: read back from {}: {}", file.as_path().display(), back.as_str());
  (void)vstd::fs::remove_file(file);

  // A child process and its output.
  auto child = vstd::process::Command::new_("/bin/echo").arg("hello from a child").output();
  if (child.is_ok()) VESK_PRINT("demo: the child said: {}", text_of(child.unwrap_unchecked().stdout_));

  // TCP over loopback: a thread echoes one line back.
  auto listener = vstd::net::TcpListener::bind("127.0.0.1:0").expect("demo: binding a listener");
  auto addr = listener.local_addr().expect("demo: the listener's address");
  auto echo = vstd::thread::Builder::new_().name(core::str("echo")).spawn([&listener] {
    auto accepted = listener.accept().expect("demo: accepting");
    alloc::Vec<vesk::u8> got;
    (void)accepted.first.read_to_end(got);
    (void)accepted.first.write_all(::std::span<const vesk::u8>(got.data(), got.len()));
  });
  {
    auto stream = vstd::net::TcpStream::connect(addr).expect("demo: connecting");
    (void)stream.write_all(core::str("ping over TCP\n"));
    (void)stream.shutdown(vstd::net::Shutdown::Write);
    alloc::Vec<vesk::u8> reply;
    (void)stream.read_to_end(reply);
    VESK_PRINT("demo: {} echoed: {}", addr, text_of(reply));
  }
  (void)::std::move(echo.unwrap_unchecked()).join();

  // A few threads sharing the work of a sum, borrowing the numbers.
  vesk::u64 numbers[1000];
  for (int i = 0; i < 1000; ++i) numbers[i] = vesk::u64(i) + 1;
  vesk::u64 parts[4] = {};
  vstd::thread::scope([&](const vstd::thread::Scope& sc) {
    for (int t = 0; t < 4; ++t)
      sc.spawn([&, t] {
        for (int i = t * 250; i < (t + 1) * 250; ++i) parts[t] += numbers[i];
      });
  });
  VESK_PRINTLN("demo: 4 threads summed 1..1000 to {}", parts[0] + parts[1] + parts[2] + parts[3]);

  // A thread that panics: its report (and backtrace) go to standard error;
  // join hands back the payload.
  auto worker = vstd::thread::Builder::new_().name(core::str("worker")).spawn([] { VESK_PANIC("the worker gave up"); });
  bool panicked = ::std::move(worker.unwrap_unchecked()).join().is_err();
  VESK_PRINTLN("demo: the worker thread {}; exiting with code 3", panicked ? "panicked" : "finished");
  return 3;
}

VESK_MAIN(demo_main)
