// Reading a pipe through FileDesc::read against the C library's read, 64 KiB
// per call. One thread: each operation first fills the pipe with 64 KiB
// (the same C write on both sides), then reads it back through the side
// under test, so the figures include the common write.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench.hpp"
#include "vesk/std/sys/unix/fd.hpp"

using namespace vesk;
using vesk::std::sys::unix::fd::FileDesc;

namespace {
constexpr usize CHUNK = 64 * 1024;
u8 out[CHUNK], in[CHUNK];
}  // namespace

int main() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  if (fcntl(fds[0], F_SETPIPE_SZ, int(CHUNK)) < int(CHUNK)) return 1;
  FileDesc r = FileDesc::from_raw_fd(fds[0]);
  FileDesc w = FileDesc::from_raw_fd(fds[1]);
  bench::Table t("64 KiB through a pipe (C write, then the read under test)", "FileDesc", "read(2)");
  t.row(
      "write 64 KiB + read 64 KiB",
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          if (::write(fds[1], out, CHUNK) != ssize_t(CHUNK)) return;
          usize got = 0;
          while (got < CHUNK) got += r.read(::std::span<u8>(in + got, CHUNK - got)).unwrap();
          bench::keep(in[0]);
        }
      },
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          if (::write(fds[1], out, CHUNK) != ssize_t(CHUNK)) return;
          usize got = 0;
          while (got < CHUNK) got += usize(::read(fds[0], in + got, CHUNK - got));
          bench::keep(in[0]);
        }
      });
  if (r.set_nonblocking(true).is_err()) return 1;
  t.row(
      "empty non-blocking pipe: EAGAIN and errno",
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) bench::keep(r.read(::std::span<u8>(in, CHUNK)).is_err());
      },
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) bench::keep(::read(fds[0], in, CHUNK) < 0 ? errno : 0);
      });
  (void)w;
}
