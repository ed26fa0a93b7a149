// The standard streams in child processes: closed descriptors, write errors,
// the shutdown flush, a lock held at exit, the output capture, nested
// prints, and interrupted reads. The helper_* cases do nothing unless
// VESK_STDIO_HELPER is set; stdio_strace.py runs them under strace to check
// the system calls they make.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "harness.hpp"
#include "io_script.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/io/stdio.hpp"
#include "vesk/std/sys/unix/fd.hpp"
#include "vesk/std/thread/local.hpp"

using namespace vesk;
using namespace io_script;
using core::str;
using alloc::String;
using alloc::Vec;
namespace io = vesk::std::io;
using vesk::std::sys::unix::fd::FileDesc;

namespace {

// In a child: stops with `code` when the condition fails.
#define EXPECT_OR_EXIT(cond, code) \
  do {                             \
    if (!(cond)) _exit(code);      \
  } while (0)

// A pipe whose write end becomes descriptor 1; returns the read end, set
// non-blocking, so that a test can see what has been written so far.
int stdout_to_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) _exit(90);
  dup2(fds[1], 1);
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return fds[0];
}
// What is in the pipe now ("" when nothing).
String drain(int fd) {
  String out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.push_str(str::from_utf8_unchecked(buf, usize(n)));
  }
  return out;
}
// Standard input from a pipe holding text (the write end closed).
void stdin_from(const char* text) {
  int fds[2];
  if (pipe(fds) != 0) _exit(91);
  if (::write(fds[1], text, strlen(text)) != ssize_t(strlen(text))) _exit(92);
  close(fds[1]);
  dup2(fds[0], 0);
  close(fds[0]);
}

struct PrintsInside {
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const {
    VESK_PRINT("inner");
    return f.write_str("outer");
  }
};
struct EprintsInside {
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const {
    VESK_EPRINT("inner");
    return f.write_str("outer");
  }
};

bool helper_mode() { return getenv("VESK_STDIO_HELPER") != nullptr; }

}  // namespace

VESK_TEST(closed_descriptors_are_sinks_and_empty_sources) {
  const vesk_test::Outcome& out = vesk_test::forked([] {
    ::close(1);
    VESK_PRINTLN("into nothing {}", 1);
    VESK_PRINT("no line feed");
    io::Stdout s = io::stdout();
    EXPECT_OR_EXIT(s.write(bytes("abc")).unwrap() == 3, 3);
    io::IoSlice two[] = {io::IoSlice(bytes("ab")), io::IoSlice(bytes("cde"))};
    EXPECT_OR_EXIT(s.write_all(bytes("x")).is_ok(), 4);
    String big;
    for (int i = 0; i < 3000; ++i) big.push_str("y\n");
    EXPECT_OR_EXIT(s.write_all(big.as_bytes()).is_ok(), 5);
    EXPECT_OR_EXIT(s.lock().write_vectored(two).unwrap() == 5, 6);
    EXPECT_OR_EXIT(s.flush().is_ok(), 7);
  });
  CHECK(out.exited_with(0));
  CHECK_EQ(out.stderr_text(), str(""));

  const vesk_test::Outcome& err = vesk_test::forked([] {
    ::close(2);
    VESK_EPRINTLN("into nothing");
    io::Stderr e = io::stderr();
    EXPECT_OR_EXIT(e.write(bytes("abc")).unwrap() == 3, 3);
    io::IoSlice two[] = {io::IoSlice(bytes("ab")), io::IoSlice(bytes("cde"))};
    EXPECT_OR_EXIT(e.write_all_vectored(two).is_ok(), 4);
    io::attempt_print_to_stderr(VESK_FORMAT_ARGS("quiet {}", 2));
  });
  CHECK(err.exited_with(0));

  const vesk_test::Outcome& in = vesk_test::forked([] {
    ::close(0);
    io::Stdin s = io::stdin();
    String line;
    EXPECT_OR_EXIT(s.read_line(line).unwrap() == 0 && line.is_empty(), 3);
    Vec<u8> all;
    EXPECT_OR_EXIT(s.read_to_end(all).unwrap() == 0, 4);
    EXPECT_OR_EXIT(s.read_to_string(line).unwrap() == 0, 5);
    u8 b[4];
    EXPECT_OR_EXIT(s.read(b).unwrap() == 0, 6);
    EXPECT_OR_EXIT(outcome(s.read_exact(b)) == str("UnexpectedEof: failed to fill whole buffer"), 7);
    EXPECT_OR_EXIT(s.lock().fill_buf().unwrap().empty(), 8);
    EXPECT_OR_EXIT(io::StdinRaw{}.read(b).unwrap() == 0, 9);
  });
  CHECK(in.exited_with(0));
  CHECK_EQ(in.stderr_text(), str(""));
}

VESK_TEST(write_errors_panic_with_the_stream_name) {
  const vesk_test::Outcome& full = vesk_test::forked([] {
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    EXPECT_OR_EXIT(fd >= 0, 2);
    dup2(fd, 1);
    String msg = panic_message([] { VESK_PRINTLN("x"); });
    EXPECT_OR_EXIT(msg == str("failed printing to stdout: No space left on device (os error 28)"), 3);
    // The lock and the borrow were released by the unwinding.
    String again = panic_message([] { VESK_PRINTLN("y"); });
    EXPECT_OR_EXIT(again.as_str().starts_with("failed printing to stdout: "), 4);
    // Standard error on /dev/full: _eprint panics, attempt_print_to_stderr does not.
    dup2(fd, 2);
    String e = panic_message([] { VESK_EPRINTLN("z"); });
    if (e != str("failed printing to stderr: No space left on device (os error 28)")) _exit(5);
    io::attempt_print_to_stderr(VESK_FORMAT_ARGS("quiet"));
    // Nothing buffered is left for the exit to stumble on.
    io::stdio::shutdown_stdout();
  });
  CHECK(full.exited_with(0));
  CHECK(full.stderr_text().contains("failed printing to stdout: No space left on device (os error 28)"));
}

VESK_TEST(shutdown_flushes_and_leaves_stdout_unbuffered) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    int r = stdout_to_pipe();
    VESK_PRINT("partial");
    EXPECT_OR_EXIT(drain(r) == str(""), 3);  // held back: no line feed yet
    VESK_PRINT(" line\nnext");
    EXPECT_OR_EXIT(drain(r) == str("partial line\n"), 4);
    io::stdio::shutdown_stdout();
    EXPECT_OR_EXIT(drain(r) == str("next"), 5);
    VESK_PRINT("now");
    EXPECT_OR_EXIT(drain(r) == str("now"), 6);  // capacity 0: written at once
    io::stdio::shutdown_stdout();               // again: nothing to do
    VESK_PRINT("!");
    EXPECT_OR_EXIT(drain(r) == str("!"), 7);
  });
  CHECK(o.exited_with(0));
  // A standard output never created is created unbuffered.
  const vesk_test::Outcome& fresh = vesk_test::forked([] {
    int r = stdout_to_pipe();
    io::stdio::shutdown_stdout();
    VESK_PRINT("a");
    EXPECT_OR_EXIT(drain(r) == str("a"), 3);
  });
  CHECK(fresh.exited_with(0));
}

namespace {
::std::atomic<int> holder_state{0};
void* hold_stdout(void*) {
  io::StdoutLock l = io::stdout().lock();
  holder_state.store(1);
  for (;;) pause();
  return nullptr;
}
}  // namespace

VESK_TEST(a_thread_holding_the_stdout_lock_at_shutdown) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    alarm(10);  // a deadlock ends the child instead of the test run
    int r = stdout_to_pipe();
    VESK_PRINT("buffered");
    pthread_t t;
    EXPECT_OR_EXIT(pthread_create(&t, nullptr, hold_stdout, nullptr) == 0, 3);
    while (holder_state.load() == 0) sched_yield();
    io::stdio::shutdown_stdout();  // only tries the lock
    EXPECT_OR_EXIT(drain(r) == str(""), 4);
    _exit(0);
  });
  CHECK(o.exited_with(0));
}

VESK_TEST(capture_on_one_thread_while_another_prints) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    int r = stdout_to_pipe();
    // Clearing a capture that was never installed touches nothing.
    EXPECT_OR_EXIT(io::set_output_capture(core::None).is_none(), 3);
    io::stdio::LocalStream buf = io::stdio::LocalStream::make(Vec<u8>());
    EXPECT_OR_EXIT(io::set_output_capture(core::Some(buf.clone())).is_none(), 4);
    VESK_PRINT("captured {} ", 1);
    VESK_EPRINTLN("and error");
    io::attempt_print_to_stderr(VESK_FORMAT_ARGS("and attempt;"));
    // While formatting, the capture is out of its slot: a print inside goes
    // to the real stream.
    VESK_PRINT("[{}]", PrintsInside{});
    pthread_t t;
    EXPECT_OR_EXIT(pthread_create(
                       &t, nullptr,
                       [](void*) -> void* {
                         VESK_PRINTLN("other thread");
                         return nullptr;
                       },
                       nullptr) == 0,
                   5);
    pthread_join(t, nullptr);
    core::Option<io::stdio::LocalStream> back = io::set_output_capture(core::None);
    EXPECT_OR_EXIT(back.is_some(), 6);
    VESK_PRINTLN(" after");
    auto g = buf->lock().unwrap();
    EXPECT_OR_EXIT(text(g->as_slice()) == str("captured 1 and error\nand attempt;[outer]"), 7);
    EXPECT_OR_EXIT(drain(r) == str("innerother thread\n after\n"), 8);
  });
  CHECK(o.exited_with(0));
  CHECK_EQ(o.stderr_text(), str(""));
}

VESK_TEST(a_nested_print_panics_with_already_borrowed) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    int r = stdout_to_pipe();
    String msg = panic_message([] { VESK_PRINTLN("{}", PrintsInside{}); });
    EXPECT_OR_EXIT(msg == str("already borrowed"), 3);
    // The borrow and the lock are released by the unwinding.
    VESK_PRINTLN("after");
    EXPECT_OR_EXIT(drain(r) == str("after\n"), 4);
    String e = panic_message([] { VESK_EPRINTLN("{}", EprintsInside{}); });
    EXPECT_OR_EXIT(e == str("already borrowed"), 5);
    // A nested lock on the same thread is let through (re-entrant) and the
    // writes go in order.
    io::StdoutLock outer = io::stdout().lock();
    VESK_PRINTLN("nested");
    EXPECT_OR_EXIT(outer.write_all(bytes("held\n")).is_ok(), 6);
    EXPECT_OR_EXIT(drain(r) == str("nested\nheld\n"), 7);
  });
  CHECK(o.exited_with(0));
  CHECK(o.stderr_text().contains("already borrowed"));
}

VESK_TEST(stdin_lines_and_locked_reads) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    stdin_from("one\ntwo\r\nthree");
    io::Stdin in = io::stdin();
    String line;
    EXPECT_OR_EXIT(in.read_line(line).unwrap() == 4 && line == str("one\n"), 3);
    Vec<String> rest;
    for (auto&& l : ::std::move(in).lines()) rest.push(::std::move(l).unwrap());
    EXPECT_OR_EXIT(debug(rest) == str("[\"two\", \"three\"]"), 4);
  });
  CHECK(o.exited_with(0));
  const vesk_test::Outcome& exact = vesk_test::forked([] {
    stdin_from("abcdef");
    io::StdinLock l = io::stdin().lock();
    u8 b[4];
    EXPECT_OR_EXIT(l.read_exact(b).is_ok() && memcmp(b, "abcd", 4) == 0, 3);
    EXPECT_OR_EXIT(l.fill_buf().unwrap().size() == 2, 4);
    String s;
    EXPECT_OR_EXIT(l.read_to_string(s).unwrap() == 2 && s == str("ef"), 5);
  });
  CHECK(exact.exited_with(0));
}

namespace {
volatile sig_atomic_t ticks;
void on_tick(int) { ticks = ticks + 1; }
}  // namespace

VESK_TEST(interrupted_stdin_reads_lose_no_byte) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    int fds[2];
    EXPECT_OR_EXIT(pipe(fds) == 0, 2);
    pid_t writer = fork();
    if (writer == 0) {
      close(fds[0]);
      char chunk[3000];
      for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3000; ++i) chunk[i] = char(i % 7 == 6 ? '\n' : 'a' + (i + k) % 26);
        usleep(30000);
        if (::write(fds[1], chunk, sizeof chunk) != ssize_t(sizeof chunk)) _exit(1);
      }
      _exit(0);
    }
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
    // A timer without SA_RESTART interrupts the blocked reads.
    struct sigaction sa = {};
    sa.sa_handler = on_tick;
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval it = {};
    it.it_value.tv_usec = 5000;
    it.it_interval.tv_usec = 5000;
    setitimer(ITIMER_REAL, &it, nullptr);
    io::StdinLock in = io::stdin().lock();
    String line;
    usize lines = 0, total = 0;
    // read_line retries Interrupted inside; so does read_to_end.
    for (int i = 0; i < 500; ++i) {
      line.clear();
      usize n = in.read_line(line).unwrap();
      total += n;
      ++lines;
    }
    Vec<u8> rest;
    total += in.read_to_end(rest).unwrap();
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    int st;
    waitpid(writer, &st, 0);
    EXPECT_OR_EXIT(total == 12000, 3);
    EXPECT_OR_EXIT(ticks > 0, 4);
  });
  CHECK(o.exited_with(0));
}

namespace {
// Two threads print messages of many pieces; each message must arrive whole.
void* print_messages(void* tag) {
  str t = cs(static_cast<const char*>(tag));
  for (int i = 0; i < 200; ++i) VESK_PRINTLN("{}-{}-{}-{}-{}-{}", t, i, t, i, t, "end");
  return nullptr;
}
}  // namespace

VESK_TEST(one_lock_per_formatted_message) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    int r = stdout_to_pipe();
    pthread_t a, b;
    static char ta[] = "aaaaaaaaaaaaaaaaaaaa", tb[] = "bbbbbbbbbbbbbbbbbbbb";
    pthread_create(&a, nullptr, print_messages, ta);
    pthread_create(&b, nullptr, print_messages, tb);
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
    String all = drain(r);
    usize lines = 0;
    usize start = 0;
    for (usize i = 0; i < all.len(); ++i) {
      if (all.as_bytes()[i] != '\n') continue;
      str line = all.as_str().get(start, i).unwrap();
      char t = char(line.as_bytes()[0]);
      // The same tag throughout and the end marker last.
      for (u8 c : line.as_bytes()) EXPECT_OR_EXIT(c == u8(t) || c == '-' || (c >= '0' && c <= '9') || c == 'e' || c == 'n' || c == 'd', 3);
      EXPECT_OR_EXIT(line.ends_with("-end"), 4);
      ++lines;
      start = i + 1;
    }
    EXPECT_OR_EXIT(lines == 400, 5);
  });
  CHECK(o.exited_with(0));
}

namespace {
// A thread-local value whose destructor runs after the output capture's
// slot was destroyed (it is created after the slot, and thread-local values
// are destroyed in the order they were created).
struct LateUser {
  bool armed = false;
  ~LateUser() {
    if (!armed) return;
    VESK_PRINT("late print;");  // no capture any more: to standard output
    (void)io::set_output_capture(core::None);  // panics: the slot is gone
  }
};
VESK_THREAD_LOCAL(LateUser, LATE_USER, LateUser{});
}  // namespace

VESK_TEST(output_capture_after_the_thread_storage_is_gone) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    int r = stdout_to_pipe();
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void*) -> void* {
          io::stdio::LocalStream buf = io::stdio::LocalStream::make(Vec<u8>());
          (void)io::set_output_capture(core::Some(buf.clone()));  // the slot exists from here
          LATE_USER.with([](LateUser& u) { u.armed = true; });
          return nullptr;
        },
        nullptr);
    pthread_join(t, nullptr);
    io::stdio::shutdown_stdout();
    EXPECT_OR_EXIT(drain(r) == str("late print;"), 3);
  });
  CHECK(o.stderr_text().contains("cannot access a Thread Local Storage value during or after destruction"));
}

VESK_TEST(handles_and_locks_debug) {
  CHECK_EQ(debug(io::stdin()), str("Stdin { .. }"));
  CHECK_EQ(debug(io::stdout()), str("Stdout { .. }"));
  CHECK_EQ(debug(io::stderr()), str("Stderr { .. }"));
  CHECK_EQ(debug(io::stdin().lock()), str("StdinLock { .. }"));
  CHECK_EQ(debug(io::stdout().lock()), str("StdoutLock { .. }"));
  CHECK_EQ(debug(io::stderr().lock()), str("StderrLock { .. }"));
}

// ---- helpers for stdio_strace.py -------------------------------------------------------------

// Echoes standard input line by line; ends with a print without a line feed.
VESK_TEST(helper_lines) {
  if (!helper_mode()) return;
  usize n = 0;
  for (auto&& l : io::stdin().lines()) {
    VESK_PRINTLN("{}", ::std::move(l).unwrap());
    ++n;
  }
  VESK_PRINT("{} lines", n);  // written by the shutdown
}

// Batches: one write for lines written together, old text included.
VESK_TEST(helper_batches) {
  if (!helper_mode()) return;
  VESK_PRINT("x");
  VESK_PRINT("y\nz");
  io::StdoutLock l = io::stdout().lock();
  (void)l.write_all(bytes("a\nb\nc"));
  (void)l.write_all(bytes("\n"));
}

// Reads the file named by VESK_HELPER_FILE into a buffer of capacity 100.
VESK_TEST(helper_probe) {
  if (!helper_mode()) return;
  const char* path = getenv("VESK_HELPER_FILE");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) _exit(2);
  FileDesc f = FileDesc::from_raw_fd(fd);
  Vec<u8> v = Vec<u8>::with_capacity(100);
  usize n = io::read_to_end(f, v).unwrap();
  VESK_EPRINTLN("{} {}", n, v.capacity());
}

// Counts standard input's bytes and lines through read_line.
VESK_TEST(helper_count) {
  if (!helper_mode()) return;
  io::StdinLock in = io::stdin().lock();
  String line;
  usize bytes_read = 0, lines = 0, sum = 0;
  for (;;) {
    line.clear();
    usize n = in.read_line(line).unwrap();
    if (n == 0) break;
    bytes_read += n;
    ++lines;
    for (u8 c : line.as_bytes()) sum = sum * 31 + c;
  }
  VESK_EPRINTLN("{} {} {}", bytes_read, lines, sum);
}

// Prints VESK_HELPER_COUNT formatted lines (and as many to standard error).
VESK_TEST(helper_prints) {
  if (!helper_mode()) return;
  long n = atol(getenv("VESK_HELPER_COUNT"));
  for (long i = 0; i < n; ++i) {
    VESK_PRINTLN("{} {:>8} {:?}", i, "pad", 1.5);
    VESK_EPRINTLN("{:#x}", i);
  }
}
