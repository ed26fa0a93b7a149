// Child processes, run for real (see process_support.hpp for the routes):
// Wait statuses decoded against Python's os.WIF* model.
#include "std/process_support.hpp"

// ---- wait statuses ------------------------------------------------------------

VESK_TEST(exit_status_texts) {
  // The low seven bits of a raw status hold the ending signal, 0x80 marks a core dump, and the
  // next byte holds the exit code. A low byte of 0x7F means stopped, with the signal one byte up:
  // 0x137F gives 0x13, which is 19, SIGSTOP. So 0x86 is signal 6 with a core dump.
  struct Case {
    i32 raw;
    const char* display;
  } cases[] = {
      {0, "exit status: 0"},
      {0x100, "exit status: 1"},
      {0xFF00, "exit status: 255"},
      {9, "signal: 9 (SIGKILL)"},
      {0x86, "signal: 6 (SIGABRT) (core dumped)"},
      {15, "signal: 15 (SIGTERM)"},
      {31, "signal: 31 (SIGSYS)"},
      {16, "signal: 16 (SIGSTKFLT)"},
      {34, "signal: 34"},
      {0x7E, "signal: 126"},
      {0xFE, "signal: 126 (core dumped)"},
      {0x137F, "stopped (not terminated) by signal: 19 (SIGSTOP)"},
      {0x057F, "stopped (not terminated) by signal: 5 (SIGTRAP)"},
      {0x237F, "stopped (not terminated) by signal: 35"},
      {0xFFFF, "continued (WIFCONTINUED)"},
      {0x80, "exit status: 0"},
      {0xFF, "unrecognised wait status: 255 0xff"},
      {0x17F, "stopped (not terminated) by signal: 1 (SIGHUP)"},
      {-1, "unrecognised wait status: -1 0xffffffff"},
  };
  for (const Case& c : cases) {
    process::ExitStatus s = process::ExitStatus::from_raw(c.raw);
    CHECK_EQ(display(s).as_str(), cs(c.display));
    CHECK_EQ(debug(s).as_str(), VESK_FORMAT("ExitStatus(unix_wait_status({}))", c.raw).as_str());
    CHECK_EQ(s.into_raw(), c.raw);
    // The split is on the raw value, not on the decoded code: 0x80 reads as "exit status: 0" and
    // still has to come back from exit_ok as an error.
    if (c.raw != 0) {
      process::ExitStatusError e = err(s.exit_ok());
      CHECK_EQ(display(e).as_str(), VESK_FORMAT("process exited unsuccessfully: {}", cs(c.display)).as_str());
      CHECK_EQ(debug(e).as_str(), VESK_FORMAT("ExitStatusError(unix_wait_status({}))", c.raw).as_str());
      CHECK(e.into_status() == s);
      // An error never reports code 0. For 0x80 the status gives Some(0) while the error gives
      // None; for 0x100 both give Some(1).
      CHECK(e.code() == (s.code() == core::Some(0) ? core::Option<i32>(core::None) : s.code()));
    } else {
      CHECK(s.success() && s.exit_ok().is_ok());
    }
  }
}

// Every status query against Python's os.WIF* / os.W* macros, over all low
// bytes with a few high bytes.
VESK_TEST(status_queries_match_python_model) {
  alloc::String list;
  alloc::Vec<i32> raws;
  // Five high bytes times 256 low bytes make 1280 statuses, and the push after the loop makes
  // 1281. Their order matters, because the model's output lines are matched to them by position.
  for (i32 hi : {0, 1, 0x13, 0x7F, 0xFF})
    for (i32 lo = 0; lo < 256; ++lo) raws.push(hi << 8 | lo);
  raws.push(0xFFFF);
  for (i32 r : raws) list.push_str(VESK_FORMAT("{} ", r).as_str());
  const char* model =
      "import os,sys\n"
      "for s in map(int, sys.argv[1].split()):\n"
      "  print(int(os.WIFEXITED(s)), os.WEXITSTATUS(s), int(os.WIFSIGNALED(s)), os.WTERMSIG(s),"
      " int(os.WCOREDUMP(s)), int(os.WIFSTOPPED(s)), os.WSTOPSIG(s), int(os.WIFCONTINUED(s)))\n";
  // The whole list travels as one space-separated argument, which the script splits itself.
  Command py("python3");
  py.arg("-c").arg(cs(model)).arg(list.as_str());
  process::Output o = run(py);
  CHECK(o.status.success());
  str rest = text(o.stdout_);
  usize i = 0;
  for (i32 r : raws) {
    process::ExitStatus s = process::ExitStatus::from_raw(r);
    // A missing value becomes 0, the same filler that the model's fields get below, so both sides
    // print alike when a predicate is false.
    i32 code = s.code().unwrap_or(0), sig = s.signal().unwrap_or(0), stop = s.stopped_signal().unwrap_or(0);
    // Python leaves WEXITSTATUS/WTERMSIG/WSTOPSIG defined for every status;
    // compare them only where the matching predicate holds.
    alloc::String mine =
        VESK_FORMAT("{} {} {} {} {} {} {} {}", int(s.code().is_some()), code, int(s.signal().is_some()), sig,
                    int(s.core_dumped()), int(s.stopped_signal().is_some()), stop, int(s.continued()));
    // Each pass takes one line off the front of the output. Once a line is missing there is
    // nothing left to pair with the remaining statuses, so the test stops.
    core::Option<usize> nl = rest.find('\n');
    if (nl.is_none()) {
      vesk_test::fail(__FILE__, __LINE__, "python gave too few lines");
      return;
    }
    str line = rest.get(0, nl.unwrap_unchecked()).unwrap();
    rest = rest.get(nl.unwrap_unchecked() + 1, rest.len()).unwrap();
    // Zero the fields whose predicate is false in the model too.
    int f[8] = {0};
    sscanf(Z(line).c(), "%d %d %d %d %d %d %d %d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
    if (!f[0]) f[1] = 0;
    // The core dump flag goes too: for 0x80 the bare bit test says 1 although the process exited,
    // and core_dumped() is expected to be false there.
    if (!f[2]) f[3] = 0, f[4] = 0;
    if (!f[5]) f[6] = 0;
    alloc::String want = VESK_FORMAT("{} {} {} {} {} {} {} {}", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    if (!(mine.as_str() == want.as_str())) {
      vesk_test::fail(__FILE__, __LINE__, "status decoding differs from os.WIF*",
                      Z(VESK_FORMAT("raw {:#x}: mine {} model {}", r, mine, want).as_str()).c());
      return;
    }
    ++i;
  }
  CHECK_EQ(i, raws.len());
}

VESK_TEST(exit_status_error_from_raw) {
  // 0x300 is exit code 3 shifted up by eight bits, with no signal bits set.
  process::ExitStatusError e = process::ExitStatusError::from_raw(0x300);
  CHECK(e.code() == core::Some(3));
  CHECK(e.code_nonzero().unwrap().get() == 3);
  CHECK(process::ExitStatusError::from_raw(9).code_nonzero().is_none());
  CHECK(process::ExitStatusError::from_raw(9).code().is_none());
  CHECK(process::ExitStatusError::from_raw(9).signal() == core::Some(9));
  // Not success, yet an exit code of 0 by the bits: no code.
  for (i32 raw : {0x80, 0x10000}) {
    // 0x10000 has its only set bit above the sixteen that carry the code and signal, so it decodes
    // as exit 0 while the whole number is still nonzero.
    CHECK(process::ExitStatus::from_raw(raw).code() == core::Some(0));
    CHECK(process::ExitStatusError::from_raw(raw).code().is_none());
    CHECK(process::ExitStatusError::from_raw(raw).code_nonzero().is_none());
  }
  // The call is expected to panic, so it runs in a forked process that can die without ending the
  // test.
  const vesk_test::Outcome& o = vesk_test::forked([] { (void)process::ExitStatusError::from_raw(0); });
  // Exit code 101, an abort or another end without exiting all count; the message checked next
  // pins down the cause.
  CHECK(o.exited_with(101) || o.aborted() || !o.exited);
  CHECK(o.stderr_text().contains("<ExitStatusError as ExitStatusExt>::from_raw(0) but zero is not an error: ()"));
}

VESK_TEST(exit_code_forms) {
  CHECK_EQ(debug(process::ExitCode::SUCCESS).as_str(), str("ExitCode(unix_exit_status(0))"));
  CHECK_EQ(debug(process::ExitCode::FAILURE).as_str(), str("ExitCode(unix_exit_status(1))"));
  CHECK_EQ(debug(process::ExitCode::from(200)).as_str(), str("ExitCode(unix_exit_status(200))"));
  CHECK_EQ(process::ExitCode::from(7).to_i32(), 7);
  struct Case {
    process::ExitCode code;
    int status;
  } cases[] = {{process::ExitCode::SUCCESS, 0}, {process::ExitCode::FAILURE, 1}, {process::ExitCode::from(255), 255}};
  for (const Case& c : cases) {
    // exit_process ends its caller, hence one fork for each code. 255 is the largest that fits the
    // status byte.
    const vesk_test::Outcome& o = vesk_test::forked([&] { c.code.exit_process(); });
    CHECK(o.exited_with(c.status));
  }
}

// Real ends of real children, on every route.
VESK_TEST(exit_codes_and_signals_of_children) {
  // A script's exit code lands in the second byte, so "exit 3" gives 0x300. In the kill scripts $$
  // is the shell itself, which leaves the bare signal number.
  struct Case {
    const char* script;
    i32 raw;
  } cases[] = {
      {"exit 0", 0},     {"exit 3", 0x300},     {"exit 255", 0xFF00},
      {"kill -9 $$", 9}, {"kill -TERM $$", 15}, {"kill -USR1 $$", 10},
  };
  for (Route r : ROUTES) {
    for (const Case& c : cases) {
      Command cmd = sh(c.script);
      io::Result<process::ExitStatus> s = on(cmd, r).status();
      CHECK(s.is_ok());
      if (s.is_ok()) CHECK_EQ(s.unwrap_unchecked().into_raw(), c.raw);
    }
  }
  // status() waits for its child, so after all routes and scripts none may be left over.
  CHECK(no_children());
}
