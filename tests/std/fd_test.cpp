// Descriptors: ownership and its panics, FileDesc calls on real pipes and
// files, close-on-exec, blocking mode, the read-to-end loop, the raw standard
// streams and the process-ending primitives.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include "harness.hpp"
#include "sys/unix/abort.hpp"
#include "vesk/std/sys/unix/fd.hpp"
#include "vesk/std/sys/unix/stdio.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
using core::None;
using core::Option;
using core::Some;
using core::str;
namespace fmt = vesk::core::fmt;
namespace io = vesk::std::io;
namespace sysu = vesk::std::sys::unix;
using alloc::Vec;
using io::ErrorKind;
using sysu::fd::FileDesc;
using vesk::std::os::fd::BorrowedFd;
using vesk::std::os::fd::OwnedFd;

namespace {

using vesk_test::panic_message;
using vesk_test::to_text;

// F_GETFD changes nothing and fails for a number that is not open. It cannot tell who opened the
// number: one that was closed and then handed out again counts as open.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Each end is owned by its FileDesc and closed with it. Tests that need the end of the stream move
// w into a short-lived local, because a reader sees end of file after the last writing end is
// gone.
struct Pipe {
  FileDesc r, w;
};
Pipe make_pipe() {
  // pipe2 puts the reading end in slot 0 and the writing end in slot 1. Both get close-on-exec at
  // creation, which the close-on-exec test below relies on.
  int fds[2];
  CHECK_EQ(pipe2(fds, O_CLOEXEC), 0);
  return Pipe{FileDesc::from_raw_fd(fds[0]), FileDesc::from_raw_fd(fds[1])};
}

::std::span<const u8> bytes(const char* s) { return {reinterpret_cast<const u8*>(s), strlen(s)}; }

// A type that a signal handler may write while the interrupted code reads it; volatile makes the
// test load it again after the read.
volatile sig_atomic_t alarms;
void on_alarm(int) { alarms = alarms + 1; }
// SIGALRM without SA_RESTART every `ms` milliseconds (repeating, so that a
// tick that comes before the call under test is followed by another).
void arm_alarm(int ms) {
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  struct itimerval it = {};
  // The microsecond field has to stay below 1,000,000, so ms may be at most 999. The tests pass
  // 50, which gives 50,000.
  it.it_value.tv_usec = ms * 1000;
  it.it_interval.tv_usec = ms * 1000;
  setitimer(ITIMER_REAL, &it, nullptr);
}
void disarm_alarm() {
  struct itimerval off = {};
  // The timer is stopped before the handler is taken away. In the other order a late tick would
  // meet the default action of SIGALRM, which ends the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  signal(SIGALRM, SIG_DFL);
}

}  // namespace

// -1 is what C calls return on failure, so none of the three types accepts it. The first two
// compare with an assertion that prints both operands; BorrowedFd states its condition in words,
// where -1 has the same bits as the largest u32.
VESK_TEST(minus_one_is_never_held) {
  CHECK_EQ(panic_message([] { (void)OwnedFd::from_raw_fd(-1); }),
           str("assertion failed: `(left != right)`\n  left: `-1`,\n right: `-1`"));
  CHECK_EQ(panic_message([] { (void)FileDesc::from_raw_fd(-1); }),
           str("assertion failed: `(left != right)`\n  left: `-1`,\n right: `-1`"));
  CHECK_EQ(panic_message([] { (void)BorrowedFd::borrow_raw(-1); }), str("assertion failed: fd != u32::MAX as RawFd"));
}

VESK_TEST(ownership_closes_once_and_ignores_errors) {
  int fds[2];
  CHECK_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    OwnedFd a = OwnedFd::from_raw_fd(fds[0]);
    // The move leaves a with nothing to close, so the descriptor is closed once, when b goes. A
    // second close could hit an unrelated file that had been given the same number in the
    // meantime.
    OwnedFd b = ::std::move(a);
    CHECK_EQ(b.as_raw_fd(), fds[0]);
    CHECK(is_open(fds[0]));
  }
  CHECK(!is_open(fds[0]));
  {
    OwnedFd w = OwnedFd::from_raw_fd(fds[1]);
    CHECK_EQ(w.into_raw_fd(), fds[1]);  // given away: not closed
  }
  CHECK(is_open(fds[1]));
  ::close(fds[1]);
  // Closing a number that is not open fails with EBADF; destruction drops it.
  { OwnedFd stale = OwnedFd::from_raw_fd(987); }
  CHECK(!is_open(987));
}

VESK_TEST(duplicates_are_above_the_standard_streams_and_cloexec) {
  Pipe p = make_pipe();
  io::Result<OwnedFd> d0 = BorrowedFd::borrow_raw(0).try_clone_to_owned();
  CHECK(d0.is_ok());
  OwnedFd dup0 = ::std::move(d0.unwrap_unchecked());
  // A copy that landed on 0, 1 or 2 would be taken for a standard stream by whatever reads or
  // writes those numbers.
  CHECK(dup0.as_raw_fd() >= 3);
  CHECK_EQ(fcntl(dup0.as_raw_fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  io::Result<FileDesc> d = p.w.duplicate();
  CHECK(d.is_ok());
  // The duplicate refers to the same pipe, so a byte written through it arrives at the original
  // reading end.
  CHECK(d.unwrap_unchecked().write(bytes("x")).unwrap() == 1);
  u8 c = 0;
  CHECK(p.r.read({&c, 1}).unwrap() == 1 && c == 'x');
  // Even with descriptors 1 and 2 free, a duplicate lands at 3 or above.
  const vesk_test::Outcome& o = vesk_test::forked([] {
    ::close(1);
    ::close(2);
    io::Result<OwnedFd> d = BorrowedFd::borrow_raw(0).try_clone_to_owned();
    // The result travels in the exit status, since the child has closed the descriptor on which a
    // failed check would be printed.
    _exit(d.is_ok() && d.unwrap_unchecked().as_raw_fd() >= 3 ? 0 : 1);
  });
  CHECK(o.exited_with(0));
  io::Result<OwnedFd> bad = BorrowedFd::borrow_raw(999).try_clone_to_owned();
  CHECK(bad.is_err() && bad.unwrap_err_unchecked().raw_os_error() == Some(i32(EBADF)));
}

VESK_TEST(debug_forms) {
  int fd = ::dup(2);
  // The number that dup returns is not known beforehand, so each expected text is built from it.
  // FileDesc prints the OwnedFd it wraps, and that one prints the number.
  FileDesc f = FileDesc::from_raw_fd(fd);
  char want[128];
  snprintf(want, sizeof want, "FileDesc(OwnedFd { fd: %d })", fd);
  CHECK_EQ(to_text<fmt::Debug>(f), str::from_c_unchecked(want));
  snprintf(want, sizeof want, "OwnedFd { fd: %d }", fd);
  CHECK_EQ(to_text<fmt::Debug>(f.as_inner()), str::from_c_unchecked(want));
  snprintf(want, sizeof want, "BorrowedFd { fd: %d }", fd);
  CHECK_EQ(to_text<fmt::Debug>(f.as_fd()), str::from_c_unchecked(want));
  snprintf(want, sizeof want, "FileDesc(\n    OwnedFd {\n        fd: %d,\n    },\n)", fd);
  // Alternate is a bit position, so it is shifted into the flags. The flag selects the form spread
  // over several lines, indented by four spaces per level and with trailing commas.
  CHECK_EQ(to_text<fmt::Debug>(f, {.flags = 1u << fmt::Alternate}), str::from_c_unchecked(want));
}

VESK_TEST(reads_and_writes_on_a_pipe) {
  Pipe p = make_pipe();
  CHECK(p.w.write(bytes("hello")).unwrap() == 5);
  u8 buf[16];
  // Two of the five bytes are taken here and "llo" stays in the pipe. The vectored read then fills
  // a with "ll" and puts 'o' in b, so it returns 3 although there was room for 10.
  CHECK(p.r.read({buf, 2}).unwrap() == 2);
  u8 a[2], b[8];
  io::IoSliceMut parts[] = {io::IoSliceMut(a, 2), io::IoSliceMut(b, 8)};
  CHECK(p.r.read_vectored(parts).unwrap() == 3);
  CHECK(memcmp(buf, "he", 2) == 0 && memcmp(a, "ll", 2) == 0 && b[0] == 'o');
  // Errors are the OS errors of the calls.
  io::Result<usize> wrong = p.r.write(bytes("x"));
  CHECK(wrong.is_err() && wrong.unwrap_err_unchecked().raw_os_error() == Some(i32(EBADF)));
  // A vectored write passes at most 1024 buffers.
  static u8 one = 'v';
  static io::IoSlice many[2000];
  for (io::IoSlice& s : many) s = io::IoSlice(&one, 1);
  // The 2000 slices all point at the same byte, so the count returned is the number of slices
  // passed on. Linux refuses a writev with more than 1024; the call cuts the list and reports a
  // short write, leaving the rest to the caller.
  CHECK(p.w.write_vectored(many).unwrap() == 1024);
  Vec<u8> got;
  { FileDesc closing = ::std::move(p.w); }
  CHECK(p.r.read_to_end(got).unwrap() == 1024);
  CHECK_EQ(got.len(), usize(1024));
  CHECK(p.r.read({buf, 16}).unwrap() == 0);  // end of file
}

VESK_TEST(positioned_reads_and_writes) {
  int m = memfd_create("vesk-fd-test", MFD_CLOEXEC);
  CHECK(m >= 0);
  FileDesc f = FileDesc::from_raw_fd(m);
  // Writing at offset 10 gives a file of 16 bytes that starts with a gap. 'a' lies at 10, so the
  // read at 12 gives "cdef", and the one at 100 is past the end and returns 0 without an error.
  CHECK(f.write_at(bytes("abcdef"), 10).unwrap() == 6);
  u8 buf[4] = {};
  CHECK(f.read_at({buf, 4}, 12).unwrap() == 4);
  CHECK(memcmp(buf, "cdef", 4) == 0);
  CHECK(f.read_at({buf, 4}, 100).unwrap() == 0);
  // The offset is passed bit for bit: 2^63 and above are negative offsets.
  io::Result<usize> neg = f.read_at({buf, 4}, u64(1) << 63);
  CHECK(neg.is_err() && neg.unwrap_err_unchecked().kind() == ErrorKind::InvalidInput);
  Pipe p = make_pipe();
  io::Result<usize> spipe = p.r.read_at({buf, 1}, 0);
  // A pipe has no position to read from, so the system refuses the positioned call whatever the
  // offset is.
  CHECK(spipe.is_err() && spipe.unwrap_err_unchecked().kind() == ErrorKind::NotSeekable);
}

VESK_TEST(read_buf_moves_the_watermarks) {
  Pipe p = make_pipe();
  CHECK(p.w.write(bytes("abc")).unwrap() == 3);
  u8 region[8];
  // Eight bytes of room with one counted as initialised. Three bytes arrive, so the filled length
  // goes from 0 to 3 and the initialised length from 1 to 3.
  io::BorrowedBuf bb(region, 8, 1);
  io::BorrowedCursor c(bb);
  CHECK(p.r.read_buf(c).is_ok());
  CHECK_EQ(bb.len(), usize(3));
  CHECK_EQ(bb.init_len(), usize(3));
  CHECK_EQ(c.written(), usize(3));
  io::BorrowedBuf bb2(region, 8, 6);
  io::BorrowedCursor c2(bb2);
  CHECK(p.w.write(bytes("de")).unwrap() == 2);
  CHECK(p.r.read_buf(c2).is_ok());
  CHECK_EQ(bb2.len(), usize(2));
  // Six bytes were already initialised and two arrive, so this mark stays at 6. It never drops to
  // the filled length, as that would forget bytes known to be initialised.
  CHECK_EQ(bb2.init_len(), usize(6));
  // Nothing changes on an error.
  io::BorrowedBuf bb3(region, 8, 0);
  io::BorrowedCursor c3(bb3);
  CHECK(p.w.read_buf(c3).is_err());
  CHECK(bb3.len() == 0 && bb3.init_len() == 0);
}

VESK_TEST(cloexec_and_blocking_mode) {
  int raw = ::dup(0);  // dup does not set close-on-exec
  FileDesc f = FileDesc::from_raw_fd(raw);
  CHECK(f.get_cloexec().unwrap() == false);
  CHECK(f.set_cloexec().is_ok());
  CHECK(f.get_cloexec().unwrap() == true);
  // Setting the flag a second time succeeds and changes nothing.
  CHECK(f.set_cloexec().is_ok());
  CHECK(f.get_cloexec().unwrap() == true);

  Pipe p = make_pipe();
  CHECK(p.r.get_cloexec().unwrap());
  CHECK(p.r.set_nonblocking(true).is_ok());
  u8 b;
  // The pipe is empty and its writing end is open, so a blocking read would wait forever.
  // WouldBlock shows that the mode took effect, and the flag is then read with fcntl as a second
  // witness.
  io::Result<usize> r = p.r.read({&b, 1});
  CHECK(r.is_err() && r.unwrap_err_unchecked().kind() == ErrorKind::WouldBlock);
  CHECK((fcntl(p.r.as_raw_fd(), F_GETFL) & O_NONBLOCK) != 0);
  CHECK(p.r.set_nonblocking(false).is_ok());
  CHECK((fcntl(p.r.as_raw_fd(), F_GETFL) & O_NONBLOCK) == 0);
  // The descriptor is closed behind the object's back to make the calls fail. At the end
  // into_raw_fd takes the number away from the object, so that its destructor does not close it
  // again.
  FileDesc closed = FileDesc::from_raw_fd(::dup(0));
  ::close(closed.as_raw_fd());
  io::Result<bool> g = closed.get_cloexec();
  CHECK(g.is_err() && g.unwrap_err_unchecked().raw_os_error() == Some(i32(EBADF)));
  CHECK(closed.set_cloexec().is_err());
  CHECK(closed.set_nonblocking(true).is_err());
  (void)closed.into_raw_fd();
}

VESK_TEST(a_single_read_passes_interrupted_up) {
  Pipe p = make_pipe();
  alarms = 0;
  arm_alarm(50);
  u8 b;
  // Nothing is ever written, so the read waits until a tick arrives and then fails with EINTR. The
  // count shows that the handler really ran, and the error shows that a single read does not retry
  // by itself.
  io::Result<usize> r = p.r.read({&b, 1});
  disarm_alarm();
  CHECK(alarms >= 1);
  CHECK(r.is_err() && r.unwrap_err_unchecked().kind() == ErrorKind::Interrupted);
}

namespace {
// A reader that fails with Interrupted on chosen calls and otherwise hands out
// a fixed text in pieces of at most `chunk` bytes.
struct Script {
  str data;
  usize pos = 0, chunk = 7, calls = 0;
  usize interrupt_mask = 0;  // bit i: call i is interrupted
  io::Result<usize> read(::std::span<u8> out) {
    // Interrupted calls are counted too, so the bits of the mask refer to attempts and not to
    // pieces delivered. The mask has 64 bits; the bound keeps the shift in range and lets later
    // calls through.
    usize i = calls++;
    if (i < 64 && (interrupt_mask >> i & 1)) return core::Err(io::Error(ErrorKind::Interrupted));
    // The smallest of the rest of the text, the piece size and the room offered. When the text is
    // used up this is 0, which readers take as the end.
    usize n = data.len() - pos;
    if (n > chunk) n = chunk;
    if (n > out.size()) n = out.size();
    memcpy(out.data(), data.data() + pos, n);
    pos += n;
    return core::Ok(n);
  }
  io::Result<Unit> read_buf(io::BorrowedCursor& c) {
    // The spare room is initialised before it is handed out as plain bytes. The cursor moves on
    // success alone, so an interrupted call leaves the buffer as it was.
    c.ensure_init();
    io::Result<usize> r = read({c.as_mut(), c.capacity()});
    if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
    c.advance(r.unwrap_unchecked());
    return core::Ok();
  }
};
}  // namespace

VESK_TEST(read_to_end_loop) {
  // An exactly sized buffer is probed, not doubled.
  Pipe p = make_pipe();
  u8 hundred[100];
  memset(hundred, 'h', sizeof hundred);
  CHECK(p.w.write({hundred, 100}).unwrap() == 100);
  { FileDesc closing = ::std::move(p.w); }
  Vec<u8> exact = Vec<u8>::with_capacity(100);
  CHECK(p.r.read_to_end(exact).unwrap() == 100);
  CHECK_EQ(exact.len(), usize(100));
  // When the 100 bytes have filled the vector, the end of the data is still unknown. Growing the
  // vector to ask for more would show here as a larger capacity.
  CHECK_EQ(exact.capacity(), usize(100));

  // Interrupted reads (in the loop and in the probe) are retried.
  Script s{"the quick brown fox jumps over the lazy dog"};
  // Bits 0, 2 and 6 are set, so the first, third and seventh attempts fail. The text of 43 bytes
  // still arrives in order in pieces of 7, behind the '>' that was there before. The returned
  // count covers the new bytes alone.
  s.interrupt_mask = 0b1000101;
  Vec<u8> out;
  out.extend_from_slice(bytes(">"));
  CHECK(io::default_read_to_end(s, out).unwrap() == 43);
  CHECK(out.len() == 44 && memcmp(out.as_ptr(), ">the quick brown fox jumps over the lazy dog", 44) == 0);

  Script probe{"0123456789abcdef"};
  // The first call delivers the 16 bytes and fills the vector, the second is interrupted, and the
  // third returns 0. If the interruption were taken as a result, the loop would fail after reading
  // everything.
  probe.chunk = 16;
  probe.interrupt_mask = 0b10;  // the probe's first attempt
  Vec<u8> sized = Vec<u8>::with_capacity(16);
  CHECK(io::default_read_to_end(probe, sized).unwrap() == 16);
  CHECK_EQ(sized.capacity(), usize(16));

  // Any other error is returned; what was read stays.
  Pipe q = make_pipe();
  CHECK(q.w.write(bytes("kept")).unwrap() == 4);
  CHECK(q.r.set_nonblocking(true).is_ok());
  Vec<u8> partial;
  // The writing end stays open, so after the four bytes there is no end of file, just nothing to
  // read yet. The error is returned without a count, and the caller finds the bytes in the vector.
  io::Result<usize> r = q.r.read_to_end(partial);
  CHECK(r.is_err() && r.unwrap_err_unchecked().kind() == ErrorKind::WouldBlock);
  CHECK(partial.len() == 4 && memcmp(partial.as_ptr(), "kept", 4) == 0);
}

VESK_TEST(raw_standard_streams) {
  // The child replaces its own descriptors 0 and 1, which must not happen to the test runner. Each
  // step leaves with its own status, so a failure can be traced to the step.
  const vesk_test::Outcome& o = vesk_test::forked([] {
    sysu::stdio::Stderr err = sysu::stdio::panic_output();
    (void)err.write(bytes("to fd 2;"));
    io::IoSlice parts[] = {io::IoSlice(bytes("a")), io::IoSlice(bytes("b"))};
    (void)sysu::stdio::Stderr{}.write_vectored(parts);
    // Standard input from a pipe.
    int fds[2];
    if (pipe(fds) != 0) _exit(3);
    (void)!::write(fds[1], "in", 2);
    dup2(fds[0], 0);
    u8 got[4];
    if (sysu::stdio::Stdin{}.read({got, 4}).unwrap() != 2 || memcmp(got, "in", 2) != 0) _exit(4);
    // Standard output into the same pipe's other direction.
    dup2(fds[1], 1);
    if (sysu::stdio::Stdout{}.write(bytes("out")).unwrap() != 3) _exit(5);
    if (sysu::stdio::Stdout{}.flush().is_err()) _exit(6);
    // Descriptors 0 and 1 are now the two ends of one pipe, so what was written as standard output
    // comes back as standard input.
    if (sysu::stdio::Stdin{}.read({got, 4}).unwrap() != 3 || memcmp(got, "out", 3) != 0) _exit(7);
    // A closed descriptor is an error here (no EBADF special case).
    ::close(1);
    io::Result<usize> r = sysu::stdio::Stdout{}.write(bytes("x"));
    if (!r.is_err() || r.unwrap_err_unchecked().raw_os_error() != Some(i32(EBADF))) _exit(8);
    _exit(0);
  });
  CHECK(o.exited_with(0));
  CHECK_EQ(o.stderr_text(), str("to fd 2;ab"));
}

VESK_TEST(rtabort_and_abort_internal) {
  const vesk_test::Outcome& o = vesk_test::forked([] { sysu::rtabort("the invariant broke"); });
  CHECK(o.aborted());
  CHECK_EQ(o.stderr_text(), str("fatal runtime error: the invariant broke\n"));
  const vesk_test::Outcome& closed = vesk_test::forked([] {
    ::close(2);
    // With descriptor 2 closed the message cannot be delivered, and the process must abort all the
    // same.
    sysu::rtabort("nobody listens");
  });
  CHECK(closed.aborted());
  const vesk_test::Outcome& a = vesk_test::forked([] { sysu::abort_internal(); });
  CHECK(a.aborted());
  // This way of ending prints nothing, unlike rtabort, which puts its prefix before the message
  // and a newline after it.
  CHECK_EQ(a.stderr_text(), str(""));
}
