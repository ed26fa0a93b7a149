// The shared C-library wrappers: write-all (every byte, errors as values, a
// refused write ends it), the print and panic-output paths built on it, and
// the clamped single calls.
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "harness.hpp"
#include "sys/unix/libc.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
using core::Some;
namespace io = vesk::std::io;
namespace libc = vesk::std::sys::unix::libc;

// This program's write() interposes the C library's for the shared object's
// calls too; on the descriptor named here it accepts nothing (returns 0), as
// some devices do, and counts the calls.
static int refusing_fd = -1;
static int refused_calls = 0;
extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  if (fd == refusing_fd) {
    ++refused_calls;
    return 0;
  }
  return syscall(SYS_write, fd, buf, n);
}

namespace {
struct Pipe {
  int r, w;
  Pipe() {
    int fds[2];
    CHECK(::pipe(fds) == 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    ::close(r);
    if (w >= 0) ::close(w);
  }
};
}  // namespace

VESK_TEST(write_all_delivers_every_byte) {
  Pipe p;
  u8 data[3000];
  for (usize i = 0; i < sizeof data; ++i) data[i] = u8(i * 7);
  CHECK(libc::write_all(p.w, ::std::span<const u8>(data, sizeof data)).is_ok());
  CHECK(libc::write_all(p.w, ::std::span<const u8>()).is_ok());
  ::close(p.w);
  p.w = -1;
  u8 back[4000];
  usize got = 0;
  for (ssize_t n; (n = ::read(p.r, back + got, sizeof back - got)) > 0;) got += usize(n);
  CHECK_EQ(got, sizeof data);
  CHECK(__builtin_memcmp(back, data, sizeof data) == 0);
}

VESK_TEST(write_all_failures_are_values) {
  // (descriptor, expected errno): a closed number, a read-only end, a full device.
  Pipe p;
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  CHECK(full >= 0);
  struct {
    int fd;
    i32 err;
  } cases[] = {{1000, EBADF}, {p.r, EBADF}, {full, ENOSPC}};
  for (auto& c : cases) {
    io::Result<Unit> r = libc::write_all(c.fd, "text");
    CHECK(r.is_err());
    CHECK_EQ(r.unwrap_err_unchecked().raw_os_error(), Some(c.err));
  }
  CHECK(libc::is_ebadf(libc::write_all(1000, "x").unwrap_err_unchecked()));
  CHECK(!libc::is_ebadf(libc::write_all(full, "x").unwrap_err_unchecked()));
  ::close(full);
}

VESK_TEST(write_all_stops_when_nothing_is_accepted) {
  Pipe p;
  refusing_fd = p.w;
  refused_calls = 0;
  io::Result<Unit> r = libc::write_all(p.w, "some text");
  refusing_fd = -1;
  CHECK_EQ(refused_calls, 1);
  CHECK(r.is_err());
  CHECK_EQ(r.unwrap_err_unchecked().kind(), io::ErrorKind::WriteZero);
  vesk_test::FixedSink s;
  (void)VESK_WRITE(s, "{}", r.unwrap_err_unchecked());
  CHECK_EQ(s.text(), core::str("failed to write whole buffer"));
}

VESK_TEST(panic_output_gives_up_on_a_refusing_stderr) {
  // The panic message goes through the last-resort output, which must not
  // spin on a descriptor that takes nothing: each piece is tried once.
  const vesk_test::Outcome& o = vesk_test::forked([] {
    refusing_fd = 2;
    auto r = vesk::std::panic::catch_unwind([] { VESK_PANIC("lost"); });
    refusing_fd = -1;
    CHECK(r.is_err());
    (void)libc::write_all(2, refused_calls > 0 ? core::str("tried\n") : core::str("not tried\n"));
  });
  CHECK(o.exited_with(0));
  CHECK_EQ(o.stderr_text(), core::str("tried\n"));
}

VESK_TEST(print_counts_a_closed_stdout_as_success_and_panics_otherwise) {
  const vesk_test::Outcome& closed = vesk_test::forked([] {
    ::close(1);
    VESK_PRINTLN("into nothing");
  });
  CHECK(closed.exited_with(0));
  const vesk_test::Outcome& refusing = vesk_test::forked([] {
    refusing_fd = 1;
    VESK_PRINTLN("refused");
  });
  CHECK(!refusing.exited_with(0));
  CHECK(refusing.stderr_text().contains("failed printing to stdout: failed to write whole buffer"));
}

VESK_TEST(single_calls_clamp_and_report) {
  Pipe p;
  io::Result<usize> w = libc::write(p.w, ::std::span<const u8>(reinterpret_cast<const u8*>("abc"), 3));
  CHECK(w.is_ok() && w.unwrap_unchecked() == 3);
  u8 buf[8];
  io::Result<usize> r = libc::read(p.r, ::std::span<u8>(buf, sizeof buf));
  CHECK(r.is_ok() && r.unwrap_unchecked() == 3);
  io::Result<usize> bad = libc::read(p.w, ::std::span<u8>(buf, sizeof buf));
  CHECK(bad.is_err());
  CHECK_EQ(bad.unwrap_err_unchecked().raw_os_error(), Some(i32(EBADF)));
  io::Result<i32> d = libc::dup_cloexec(p.r, 10);
  CHECK(d.is_ok() && d.unwrap_unchecked() >= 10);
  io::Result<int> flags = libc::get_fd_flags(d.unwrap_unchecked());
  CHECK(flags.is_ok() && (flags.unwrap_unchecked() & FD_CLOEXEC) != 0);
  libc::close(d.unwrap_unchecked());
  CHECK(libc::get_fd_flags(d.unwrap_unchecked()).is_err());
}
