// Anonymous pipes and read2 against real writers in child processes.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/std/sys/unix/pipe.hpp"

using namespace vesk;
using core::Some;
namespace io = vesk::std::io;
namespace pipe_ = vesk::std::sys::unix::pipe;
using alloc::Vec;
using pipe_::AnonPipe;

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

void write_all(int fd, const u8* p, usize n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) _exit(90);
    p += k;
    n -= usize(k);
  }
}
void write_text(int fd, const char* s) { write_all(fd, reinterpret_cast<const u8*>(s), strlen(s)); }
void pause_ms(int ms) { usleep(useconds_t(ms) * 1000); }

// Data whose every byte depends on its position and on the stream.
u8 pattern(usize i, u8 salt) { return u8(i * 31 + salt + (i >> 9)); }
bool holds_pattern(const Vec<u8>& v, usize n, u8 salt) {
  if (v.len() != n) return false;
  for (usize i = 0; i < n; ++i)
    if (v.as_ptr()[i] != pattern(i, salt)) return false;
  return true;
}

// Forks a writer that gets the two write ends; the parent keeps the read
// ends and runs read2. Returns read2's result; the child must exit 0.
struct Run {
  io::Result<Unit> result = core::Ok();
  Vec<u8> out, err;
  int child_status = -1;
};
template <class W>
void run(Run& r, W writer) {
  pipe_::Pipes a = pipe_::anon_pipe().unwrap();
  pipe_::Pipes b = pipe_::anon_pipe().unwrap();
  pid_t pid = fork();
  if (pid == 0) {
    int wa = a.write.as_raw_fd(), wb = b.write.as_raw_fd();
    ::close(a.read.as_raw_fd());
    ::close(b.read.as_raw_fd());
    writer(wa, wb);
    _exit(0);
  }
  { AnonPipe wa = ::std::move(a.write), wb = ::std::move(b.write); }  // the parent's write ends close
  int ra = a.read.as_raw_fd(), rb = b.read.as_raw_fd();
  r.result = pipe_::read2(::std::move(a.read), r.out, ::std::move(b.read), r.err);
  CHECK(!is_open(ra) && !is_open(rb));  // consumed and closed
  while (waitpid(pid, &r.child_status, 0) < 0 && errno == EINTR) {}
  CHECK(WIFEXITED(r.child_status) && WEXITSTATUS(r.child_status) == 0);
}

volatile sig_atomic_t alarms;
void on_alarm(int) { alarms = alarms + 1; }

}  // namespace

VESK_TEST(anon_pipe_ends_are_cloexec_and_connected) {
  pipe_::Pipes p = pipe_::anon_pipe().unwrap();
  CHECK(p.read.as_inner().get_cloexec().unwrap());
  CHECK(p.write.as_inner().get_cloexec().unwrap());
  const u8 msg[] = {'p', 'i', 'n', 'g'};
  CHECK(p.write.write(msg).unwrap() == 4);
  u8 got[8];
  CHECK(p.read.read(got).unwrap() == 4 && memcmp(got, msg, 4) == 0);
  int raw = p.write.into_raw_fd();
  AnonPipe again = AnonPipe::from_raw_fd(raw);
  CHECK_EQ(again.as_raw_fd(), raw);
  { AnonPipe closing = ::std::move(again); }
  Vec<u8> rest;
  CHECK(p.read.read_to_end(rest).unwrap() == 0);
}

VESK_TEST(read2_second_pipe_closes_first) {
  Run r;
  run(r, [](int out, int err) {
    write_text(out, "out-1;");
    write_text(err, "err-all");
    ::close(err);
    pause_ms(50);
    write_text(out, "out-2");
    pause_ms(50);
    write_text(out, ";out-3");
    ::close(out);
  });
  CHECK(r.result.is_ok());
  CHECK_EQ(core::str::from_utf8_unchecked(r.out.as_ptr(), r.out.len()), core::str("out-1;out-2;out-3"));
  CHECK_EQ(core::str::from_utf8_unchecked(r.err.as_ptr(), r.err.len()), core::str("err-all"));
}

VESK_TEST(read2_first_pipe_closes_first) {
  Run r;
  run(r, [](int out, int err) {
    write_text(err, "e1");
    write_text(out, "all of it");
    ::close(out);
    pause_ms(30);
    write_text(err, "e2");
  });
  CHECK(r.result.is_ok());
  CHECK_EQ(core::str::from_utf8_unchecked(r.out.as_ptr(), r.out.len()), core::str("all of it"));
  CHECK_EQ(core::str::from_utf8_unchecked(r.err.as_ptr(), r.err.len()), core::str("e1e2"));
}

VESK_TEST(read2_more_than_a_pipe_buffer_on_both) {
  // A writer that alternates between the pipes would block forever on a full
  // pipe if the reader waited on the other one.
  constexpr usize N = 300 * 1024;
  Run r;
  run(r, [](int out, int err) {
    static u8 a[N], b[N];
    for (usize i = 0; i < N; ++i) a[i] = pattern(i, 1), b[i] = pattern(i, 2);
    for (usize off = 0; off < N; off += 20000) {
      usize n = N - off < 20000 ? N - off : 20000;
      write_all(out, a + off, n);
      write_all(err, b + off, n);
    }
  });
  CHECK(r.result.is_ok());
  CHECK(holds_pattern(r.out, N, 1));
  CHECK(holds_pattern(r.err, N, 2));
}

VESK_TEST(read2_retries_a_poll_interrupted_by_a_signal) {
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: poll fails with EINTR
  sigaction(SIGALRM, &sa, nullptr);
  alarms = 0;
  struct itimerval it = {};
  it.it_value.tv_usec = 20 * 1000;
  it.it_interval.tv_usec = 20 * 1000;
  setitimer(ITIMER_REAL, &it, nullptr);
  Run r;
  run(r, [](int out, int err) {
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    pause_ms(200);
    write_text(out, "late");
    write_text(err, "later");
  });
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  signal(SIGALRM, SIG_DFL);
  CHECK(alarms > 0);
  CHECK(r.result.is_ok());
  CHECK_EQ(core::str::from_utf8_unchecked(r.out.as_ptr(), r.out.len()), core::str("late"));
  CHECK_EQ(core::str::from_utf8_unchecked(r.err.as_ptr(), r.err.len()), core::str("later"));
}

VESK_TEST(read2_reports_errors_and_closes_both) {
  // A descriptor that cannot be read: read2 returns the OS error and still
  // closes both descriptors.
  pipe_::Pipes a = pipe_::anon_pipe().unwrap();
  pipe_::Pipes b = pipe_::anon_pipe().unwrap();
  int wa = a.write.as_raw_fd(), rb = b.read.as_raw_fd();
  const u8 x[] = {'x'};
  CHECK(b.write.write(x).unwrap() == 1);
  Vec<u8> v1, v2;
  // The write end of pipe a is "readable" (POLLIN is not set, but POLLERR is
  // when the read end is gone) and reading it fails with EBADF.
  { AnonPipe ra = ::std::move(a.read); }
  io::Result<Unit> r = pipe_::read2(::std::move(a.write), v1, ::std::move(b.read), v2);
  CHECK(r.is_err());
  CHECK_EQ(r.unwrap_err_unchecked().raw_os_error(), Some(i32(EBADF)));
  CHECK(!is_open(wa) && !is_open(rb));
}
