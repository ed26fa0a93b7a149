// Child processes, run for real (see process_support.hpp for the routes):
// The child's standard streams: pipes, inherited and null descriptors.
#include "std/process_support.hpp"

// ---- streams ----------------------------------------------------------------------------

VESK_TEST(output_collects_both_streams) {
  for (Route r : ROUTES) {
    Command c = sh("printf out; printf err >&2; exit 2");
    process::Output o = run(on(c, r));
    CHECK_EQ(text(o.stdout_), str("out"));
    CHECK_EQ(text(o.stderr_), str("err"));
    CHECK(o.status.code() == core::Some(2));
  }
  // A stream the command routes elsewhere is not collected.
  Command c = sh("printf out; printf err >&2");
  c.stderr_(Stdio::null());
  process::Output o = run(c);
  CHECK_EQ(text(o.stdout_), str("out"));
  CHECK(o.stderr_.is_empty());
  // An unset stdin is the null device for output().
  Command cat("/bin/cat");
  process::Output in = run(cat);
  CHECK(in.stdout_.is_empty() && in.status.success());
}

// 1 MiB on each stream: both are drained at once, so neither blocks.
VESK_TEST(output_of_a_mebibyte_on_both_streams) {
  const usize n = 1 << 20;
  for (Route r : ROUTES) {
    Command c(HELPER);
    c.args({"spew", "1048576"});
    process::Output o = run(on(c, r));
    CHECK(o.status.success());
    CHECK_EQ(o.stdout_.len(), n);
    CHECK_EQ(o.stderr_.len(), n);
    bool pattern = o.stdout_.len() == n && o.stderr_.len() == n;
    for (usize i = 0; pattern && i < n; ++i)
      pattern = o.stdout_[i] == u8((i % 65536) * 7 + 3) && o.stderr_[i] == o.stdout_[i];
    CHECK(pattern);
  }
}

// Swapped standard streams: the child's stdout is our stderr and the other
// way round. Both sources are among 0-2, so they are moved above 2 before
// the dup2 calls, which would otherwise overwrite one with the other.
VESK_TEST(swapped_standard_streams) {
  for (Route r : ROUTES) {
    int p1[2], p2[2];
    CHECK(pipe(p1) == 0 && pipe(p2) == 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(p1[1], 1);
      dup2(p2[1], 2);
      close(p1[0]), close(p1[1]), close(p2[0]), close(p2[1]);
      Command c = sh("printf to-out; printf to-err >&2");
      c.stdout_(Stdio::from(vesk::std::os::fd::OwnedFd::from_raw_fd(2)))
          .stderr_(Stdio::from(vesk::std::os::fd::OwnedFd::from_raw_fd(1)));
      io::Result<process::ExitStatus> s = on(c, r).status();
      _exit(s.is_ok() && s.unwrap_unchecked().success() ? 0 : 1);
    }
    close(p1[1]), close(p2[1]);
    char a[64] = {0}, b[64] = {0};
    ssize_t na = 0, nb = 0, k;
    while ((k = read(p1[0], a + na, sizeof a - 1 - na)) > 0) na += k;
    while ((k = read(p2[0], b + nb, sizeof b - 1 - nb)) > 0) nb += k;
    int st;
    CHECK(waitpid(pid, &st, 0) == pid && st == 0);
    CHECK_EQ(cs(a), str("to-err"));  // our stdout got the child's stderr
    CHECK_EQ(cs(b), str("to-out"));
    close(p1[0]), close(p2[0]);
  }
}

// The pipe ends are streams: formatted writes into stdin, generic reads
// from stdout; one child's stdout feeds another's stdin; a file is a stream
// choice.
VESK_TEST(pipes_are_streams) {
  static_assert(io::Write<process::ChildStdin> && io::Read<process::ChildStdout> && io::Read<process::ChildStderr>);
  for (Route r : ROUTES) {
    Command c("/bin/cat");
    c.stdin_(Stdio::piped()).stdout_(Stdio::piped());
    process::Child ch = on(c, r).spawn().unwrap();
    CHECK(VESK_WRITE(ch.stdin_.unwrap_unchecked(), "{} and {}\n", 1, str("two")).is_ok());
    ch.stdin_ = core::None;
    alloc::String got;
    CHECK(io::read_to_string(ch.stdout_.unwrap_unchecked(), got).unwrap() == 10);
    CHECK_EQ(got.as_str(), str("1 and two\n"));
    CHECK(ch.wait().unwrap().success());
  }
  // echo | tr, joined by a pipe that the first child's stdout hands over.
  Command first = sh("echo piped-through");
  first.stdout_(Stdio::piped());
  process::Child a = first.spawn().unwrap();
  Command second("/usr/bin/tr");
  second.args({"a-z", "A-Z"}).stdin_(Stdio::from(::std::move(a.stdout_.unwrap_unchecked())));
  a.stdout_ = core::None;
  process::Output o = run(second);
  CHECK_EQ(text(o.stdout_), str("PIPED-THROUGH\n"));
  CHECK(a.wait().unwrap().success());
  // Output into a file.
  char path[] = "/tmp/vesk-proc-out-XXXXXX";
  close(mkstemp(path));
  for (Route r : ROUTES) {
    Command w = sh("printf into-file");
    w.stdout_(Stdio::from(vesk::std::fs::File::create(cs(path)).unwrap()));
    CHECK(on(w, r).status().unwrap().success());
    alloc::Vec<u8> back;
    CHECK(vesk::std::fs::File::open(cs(path)).unwrap().read_to_end(back).is_ok());
    CHECK_EQ(text(back), str("into-file"));
  }
  unlink(path);
}

// A child gets only 0-2, whatever else this process holds open (all of the
// library's descriptors are close-on-exec), while another thread keeps
// making pipes and children.
VESK_TEST(child_sees_only_its_streams) {
  struct Churn {
    static void* run(void* p) {
      volatile bool* stop = static_cast<volatile bool*>(p);
      while (!*stop) {
        Command c("/bin/true");
        c.stdin_(Stdio::piped()).stdout_(Stdio::piped());
        process::Child ch = c.spawn().unwrap();
        (void)ch.wait();
      }
      return nullptr;
    }
  };
  volatile bool stop = false;
  pthread_t t;
  CHECK(pthread_create(&t, nullptr, Churn::run, const_cast<bool*>(&stop)) == 0);
  // Held open here for the whole test.
  vesk::std::sys::unix::pipe::Pipes held = vesk::std::sys::unix::pipe::anon_pipe().unwrap();
  // Descriptors this process inherited without close-on-exec pass on; the
  // child must show exactly those besides 0-2.
  alloc::String want = alloc::String::from(str("0 1 2"));
  for (int fd = 3; fd < 1024; ++fd) {
    int fl = fcntl(fd, F_GETFD);
    if (fl != -1 && !(fl & FD_CLOEXEC)) want.push_str(VESK_FORMAT(" {}", fd).as_str());
  }
  want.push_str(str("\n"));
  for (int round = 0; round < 5; ++round) {
    for (Route r : ROUTES) {
      Command c(HELPER);
      c.arg("fds");
      process::Output o = run(on(c, r));
      CHECK_EQ(text(o.stdout_), want.as_str());
    }
  }
  stop = true;
  pthread_join(t, nullptr);
  (void)held;
}

VESK_TEST(child_gets_sigpipe_at_default) {
  struct sigaction ign = {}, old = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  for (Route r : ROUTES) {
    Command c(HELPER);
    c.arg("sigpipe");
    CHECK_EQ(text(run(on(c, r)).stdout_), str("default\n"));
  }
  // Once start-up records that the program chose, children inherit it.
  const vesk_test::Outcome& o = vesk_test::forked([] {
    vesk::std::sys::unix::process::record_sigpipe_choice();
    for (Route r : ROUTES) {
      Command c(HELPER);
      c.arg("sigpipe");
      if (!(text(run(on(c, r)).stdout_) == str("ignored\n"))) _exit(3);
    }
  });
  CHECK(o.exited_with(0));
  sigaction(SIGPIPE, &old, nullptr);
}
