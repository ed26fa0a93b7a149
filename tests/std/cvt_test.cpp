// The result convention of C calls, and byte strings handed to the C library
// as C strings on both the stack and the heap route.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"
#include "sys/unix/cvt.hpp"
#include "sys/unix/small_c_string.hpp"

using namespace vesk;
using core::Some;
using core::str;
namespace io = vesk::std::io;
namespace sysu = vesk::std::sys::unix;
using core::ffi::CStr;
using io::ErrorKind;
using sysu::small_c_string::run_with_cstr;

namespace {
// Only -1 means failure: the same type with -2 must come back as a success with its value intact.
// errno is set beforehand because cvt reads it to build the error.
template <class T>
void check_width() {
  errno = ENOENT;
  io::Result<T> bad = sysu::cvt(T(-1));
  CHECK(bad.is_err());
  CHECK_EQ(bad.unwrap_err_unchecked().raw_os_error(), Some(i32(ENOENT)));
  io::Result<T> good = sysu::cvt(T(-2));
  CHECK(good.is_ok() && good.unwrap_unchecked() == T(-2));
  CHECK(sysu::cvt(T(0)).is_ok());
}
}  // namespace

VESK_TEST(cvt_turns_minus_one_into_the_current_errno) {
  check_width<i8>();
  check_width<i16>();
  check_width<i32>();
  check_width<i64>();
  check_width<isize>();
  // A real failing call.
  io::Result<int> r = sysu::cvt(::access("/nonexistent/vesk", F_OK));
  // The path does not exist, so access sets ENOENT, which maps to NotFound.
  CHECK(r.is_err() && r.unwrap_err_unchecked().kind() == ErrorKind::NotFound);
}

VESK_TEST(cvt_r_retries_only_interrupted) {
  int calls = 0;
  io::Result<int> r = sysu::cvt_r([&] {
    // The first three calls are interrupted and the fourth returns 7, so calls ends at 4.
    if (++calls < 4) {
      errno = EINTR;
      return -1;
    }
    return 7;
  });
  CHECK(r.is_ok() && r.unwrap_unchecked() == 7);
  CHECK_EQ(calls, 4);
  calls = 0;
  io::Result<long> e = sysu::cvt_r([&] {
    ++calls;
    // The first call reports EINTR and is repeated; the second reports EAGAIN, which ends the loop
    // at once. Hence two calls and WouldBlock.
    errno = calls == 1 ? EINTR : EAGAIN;
    return -1L;
  });
  CHECK_EQ(calls, 2);
  CHECK(e.is_err() && e.unwrap_err_unchecked().kind() == ErrorKind::WouldBlock);
}

VESK_TEST(cvt_nz_takes_the_returned_number) {
  CHECK(sysu::cvt_nz(0).is_ok());
  // Cleared so that the EAGAIN found in the error can only come from the argument and not from
  // errno.
  errno = 0;
  io::Result<Unit> e = sysu::cvt_nz(EAGAIN);
  CHECK(e.is_err() && e.unwrap_err_unchecked().raw_os_error() == Some(i32(EAGAIN)));
  // A negative number is an error as well and is kept as it is, sign included.
  CHECK_EQ(sysu::cvt_nz(-3).unwrap_err_unchecked().raw_os_error(), Some(i32(-3)));
}

namespace {
// A path of exactly n bytes naming the root directory: "/" then "./" pairs,
// with one more "/" in front for even lengths.
struct Path {
  u8 bytes[4096];
  usize len;
  // n must lie between 1 and 4096. The prefix leaves an even number of bytes for the pairs: 5
  // gives "/././" and 4 gives "//./". No terminator is written.
  explicit Path(usize n) : len(n) {
    usize i = 0;
    if (n % 2 == 0) bytes[i++] = '/';
    bytes[i++] = '/';
    while (i < n) bytes[i++] = '.', bytes[i++] = '/';
  }
};

// What the action saw.
struct Seen {
  bool ran = false;
  usize len = 0;
  bool same_bytes = false;
  bool is_dir = false;
};
io::Result<Seen> stat_it(const u8* p, usize n) {
  return run_with_cstr(::std::span<const u8>(p, n), [&](const CStr& c) -> io::Result<Seen> {
    Seen s;
    s.ran = true;
    s.len = c.count_bytes();
    // The string must hold the same n bytes, end in a zero, and lie at another address than the
    // source, which has no terminator of its own.
    s.same_bytes = c.count_bytes() == n && memcmp(c.as_ptr(), p, n) == 0 && c.as_ptr()[n] == 0 &&
                   c.as_ptr() != reinterpret_cast<const char*>(p);
    struct stat st;
    io::Result<int> r = sysu::cvt(::stat(c.as_ptr(), &st));
    // The error is moved out so that it travels through run_with_cstr to the caller.
    if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
    s.is_dir = S_ISDIR(st.st_mode);
    return core::Ok(s);
  });
}
}  // namespace

VESK_TEST(run_with_cstr_both_routes) {
  // The lengths go up one by one from 382 to 385, so a mistake of one byte in the room for the
  // terminator would show there.
  for (usize n : {usize(1), usize(2), usize(40), usize(382), usize(383), usize(384), usize(385), usize(1000)}) {
    Path path(n);
    io::Result<Seen> r = stat_it(path.bytes, path.len);
    CHECK(r.is_ok());
    if (r.is_ok()) {
      const Seen& s = r.unwrap_unchecked();
      CHECK(s.ran && s.same_bytes && s.is_dir);
      CHECK_EQ(s.len, n);
    }
  }
  // The action's own error comes back unchanged.
  const char missing[] = "/nonexistent/vesk/path";
  io::Result<Seen> m = stat_it(reinterpret_cast<const u8*>(missing), sizeof missing - 1);
  CHECK(m.is_err() && m.unwrap_err_unchecked().raw_os_error() == Some(i32(ENOENT)));
}

VESK_TEST(run_with_cstr_rejects_zero_bytes_without_running) {
  for (usize n : {usize(1), usize(10), usize(383), usize(384), usize(2000)}) {
    // First, middle and last byte; for n = 1 all three are the same. A zero in the last place is
    // refused too and not taken as the terminator.
    for (usize at : {usize(0), n / 2, n - 1}) {
      Path path(n);
      path.bytes[at] = 0;
      bool ran = false;
      io::Result<int> r = run_with_cstr(::std::span<const u8>(path.bytes, n), [&](const CStr&) -> io::Result<int> {
        ran = true;
        return core::Ok(1);
      });
      CHECK(!ran);
      CHECK(r.is_err());
      const io::Error& e = r.unwrap_err_unchecked();
      CHECK_EQ(e.kind(), ErrorKind::InvalidInput);
      CHECK_EQ(e.description(), str("file name contained an unexpected NUL byte"));
      CHECK_EQ(e.repr().bits(), u64(reinterpret_cast<usize>(&io::error::messages::NUL_IN_FILE_NAME)));
    }
  }
  // An empty byte string is the empty C string.
  io::Result<usize> empty = run_with_cstr(::std::span<const u8>(), [](const CStr& c) -> io::Result<usize> {
    // Adding the first byte to the count makes the sum zero only if the length is zero and a
    // terminator is really there.
    return core::Ok(c.count_bytes() + usize(c.as_ptr()[0]));
  });
  CHECK(empty.is_ok() && empty.unwrap_unchecked() == 0);
}

VESK_TEST(run_with_cstr_short_lengths_every_zero_position) {
  // Each length up to 48 with a zero byte at every position, and without.
  for (usize n = 0; n <= 48; ++n) {
    u8 src[48];
    for (usize i = 0; i < n; ++i) src[i] = u8('a' + i % 26);
    // The extra round z == n leaves the bytes without a zero, and it is the only one in which the
    // action may run and succeed.
    for (usize z = 0; z <= n; ++z) {
      if (z < n) src[z] = 0;
      bool copied = false;
      io::Result<int> r = run_with_cstr(::std::span<const u8>(src, n), [&](const CStr& c) -> io::Result<int> {
        copied = c.count_bytes() == n && (n == 0 || memcmp(c.as_ptr(), src, n) == 0) && c.as_ptr()[n] == 0;
        return core::Ok(1);
      });
      CHECK_EQ(r.is_ok(), z == n);
      CHECK_EQ(copied, z == n);
      // Puts the letter back, so that each round has at most one zero byte.
      if (z < n) src[z] = u8('a' + z % 26);
    }
  }
}
