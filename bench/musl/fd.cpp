// Reading a pipe through FileDesc::read against the C library's read: a
// 64 KiB buffer per call, the pipe refilled by a writer thread.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "bench.hpp"
#include "sys/unix/fd.hpp"

using namespace vesk;
using vesk::std::sys::unix::fd::FileDesc;

namespace {

constexpr usize CHUNK = 64 * 1024;
int fds[2];
volatile bool stop;

void* writer(void*) {
  static u8 buf[CHUNK];
  while (!stop) {
    if (::write(fds[1], buf, sizeof buf) < 0) break;
  }
  return nullptr;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
  pthread_t th;
  pthread_create(&th, nullptr, writer, nullptr);
  FileDesc r = FileDesc::from_raw_fd(fds[0]);
  static u8 buf[CHUNK];
  {
    bench::Table t("64 KiB reads from a pipe", "FileDesc", "read(2)");
    t.row(
        "read 64 KiB",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            usize got = 0;
            while (got < CHUNK) got += r.read(::std::span<u8>(buf + got, CHUNK - got)).unwrap();
            bench::keep(buf[0]);
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            usize got = 0;
            while (got < CHUNK) got += usize(::read(fds[0], buf + got, CHUNK - got));
            bench::keep(buf[0]);
          }
        });
  }
  stop = true;
  ::close(r.into_raw_fd());  // the writer's blocked write fails with EPIPE
  pthread_join(th, nullptr);
}
