// Child processes, run for real (see process_support.hpp for the routes):
// Replacing the calling process with exec.
#include "std/process_support.hpp"

// ---- exec ----------------------------------------------------------------------------------

VESK_TEST(exec_replaces_the_process) {
  const vesk_test::Outcome& ok = vesk_test::forked([] {
    Command c = sh("exit 7");
    (void)c.exec();
    _exit(1);
  });
  CHECK(ok.exited_with(7));
  const vesk_test::Outcome& bad = vesk_test::forked([] {
    io::Error e = Command("/nonexistent/vesk").env("A", "1").exec();
    _exit(e.raw_os_error() == core::Some(ENOENT) ? 0 : 1);
  });
  CHECK(bad.exited_with(0));
}

VESK_TEST(process_ids) {
  CHECK_EQ(process::id(), u32(getpid()));
  CHECK_EQ(vesk::std::os::unix::process::parent_id(), u32(getppid()));
}
