#include "sys/unix/rand.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sys/unix/cvt.hpp"
#include "sys/unix/errno.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/sys/unix/fd.hpp"

// The C library's getrandom when it has one (musl 1.1.20 and later).
extern "C" ssize_t getrandom(void* buf, size_t len, unsigned flags) __attribute__((weak));

namespace vesk::std::sys::unix::rand {
namespace {

isize system_getrandom(void*, u8* buf, usize len, u32 flags) {
  if (&::getrandom != nullptr) {
    ssize_t r = ::getrandom(buf, len, flags);
    return r >= 0 ? isize(r) : -isize(libc::errno_value());
  }
  long r = ::syscall(SYS_getrandom, buf, len, flags);
  return r >= 0 ? isize(r) : -isize(libc::errno_value());
}

GetrandomFlags g_flags;

// The whole buffer from the fallback file, which is closed again.
void fill_from_urandom(::std::span<u8> buf, const char* path) {
  io::Result<int> fd = cvt_r([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  fd::FileDesc file = fd::FileDesc::from_raw_fd(::std::move(fd).expect("failed to open /dev/urandom"));
  io::read_exact(file, buf).expect("failed to read /dev/urandom");
}

// Fills buf with getrandom; false when the fallback must do it.
bool fill_with_getrandom(::std::span<u8> buf, GetrandomFlags& flags, const Source& src) {
  usize done = 0;
  while (done < buf.size()) {
    isize r;
    if (flags.insecure_works.load(::std::memory_order_relaxed)) {
      r = src.getrandom(src.ctx, buf.data() + done, buf.size() - done, GRND_INSECURE);
      if (r == -EINVAL) {
        // A kernel before 5.6: no GRND_INSECURE.
        flags.insecure_works.store(false, ::std::memory_order_relaxed);
        continue;
      }
    } else {
      r = src.getrandom(src.ctx, buf.data() + done, buf.size() - done, GRND_NONBLOCK);
    }
    if (r >= 0) {
      done += usize(r);
      continue;
    }
    const int err = int(-r);
    if (err == EINTR) continue;
    if (err == EPERM || err == ENOSYS) {
      // A system-call filter or an old kernel: not worth asking again.
      flags.unavailable.store(true, ::std::memory_order_relaxed);
      return false;
    }
    if (err == EAGAIN) return false;  // the pool is not ready yet; try again next time
    VESK_PANIC("unexpected getrandom error: {}", err);
  }
  return true;
}

}  // namespace

void fill_bytes(::std::span<u8> buf, GetrandomFlags& flags, const Source& src) {
  if (!flags.unavailable.load(::std::memory_order_relaxed) && fill_with_getrandom(buf, flags, src)) return;
  fill_from_urandom(buf, src.urandom_path);
}

GetrandomFlags& system_flags() noexcept { return g_flags; }
Source system_source() noexcept { return Source{system_getrandom, "/dev/urandom", nullptr}; }

Keys hashmap_random_keys() {
  u8 bytes[16];
  fill_bytes(bytes, g_flags, system_source());
  Keys k;
  __builtin_memcpy(&k.k0, bytes, 8);
  __builtin_memcpy(&k.k1, bytes + 8, 8);
  return k;
}

}  // namespace vesk::std::sys::unix::rand
