// Child processes, run for real (see process_support.hpp for the routes):
// Waiting for and killing children.
#include "std/process_support.hpp"

// ---- waiting and killing ------------------------------------------------------------------

VESK_TEST(wait_try_wait_kill) {
  for (Route r : ROUTES) {
    Command c("/bin/sleep");
    c.arg("30");
    process::Child ch = on(c, r).spawn().unwrap();
    CHECK(ch.id() > 0);
    CHECK(ch.try_wait().unwrap().is_none());
    CHECK(ch.kill().is_ok());
    process::ExitStatus s = ch.wait().unwrap();
    CHECK(s.signal() == core::Some(SIGKILL));
    CHECK(ch.wait().unwrap() == s);
    CHECK(ch.try_wait().unwrap().unwrap() == s);
    io::Result<Unit> k = ch.kill();
    CHECK(k.is_err());
    CHECK(err(::std::move(k)).kind() == io::ErrorKind::InvalidInput);
    CHECK_EQ(display(err(ch.kill())).as_str(), str("invalid argument: can't kill an exited process"));
  }
  // try_wait collects a status that wait then repeats.
  process::Child ch = Command("/bin/true").spawn().unwrap();
  core::Option<process::ExitStatus> got = core::None;
  while (got.is_none()) got = ch.try_wait().unwrap();
  CHECK(got.unwrap().success());
  CHECK(ch.wait().unwrap().success());
  CHECK(no_children());
}

// wait closes stdin first, so cat sees its end of input and exits.
VESK_TEST(wait_closes_stdin) {
  for (Route r : ROUTES) {
    Command c("/bin/cat");
    c.stdin_(Stdio::piped()).stdout_(Stdio::null());
    process::Child ch = on(c, r).spawn().unwrap();
    CHECK(ch.stdin_.is_some() && ch.stdout_.is_none() && ch.stderr_.is_none());
    CHECK(ch.stdin_.unwrap_unchecked().write_all(::std::span<const u8>(reinterpret_cast<const u8*>("x\n"), 2)).is_ok());
    CHECK(ch.wait().unwrap().success());
    CHECK(ch.stdin_.is_none());
  }
  // status() gives an unset stdin the parent's, and closes nothing of ours.
  CHECK(sh("exit 4").status().unwrap().code() == core::Some(4));
}

VESK_TEST(child_debug_forms) {
  Command c("/bin/cat");
  c.stdin_(Stdio::piped()).stdout_(Stdio::piped());
  process::Child ch = c.spawn().unwrap();
  CHECK_EQ(debug(ch).as_str(),
           str("Child { stdin: Some(ChildStdin { .. }), stdout: Some(ChildStdout { .. }), stderr: None, .. }"));
  process::Output o = ::std::move(ch).wait_with_output().unwrap();
  CHECK(o.status.success());
  CHECK_EQ(debug(o).as_str(), str("Output { status: ExitStatus(unix_wait_status(0)), stdout: \"\", stderr: \"\" }"));
  process::Output b{process::ExitStatus::from_raw(0x100), alloc::Vec<u8>::from({u8(0xFF), u8('a')}),
                    alloc::Vec<u8>::from({u8('o'), u8('k')})};
  CHECK_EQ(debug(b).as_str(),
           str("Output { status: ExitStatus(unix_wait_status(256)), stdout: [255, 97], stderr: \"ok\" }"));
}
