// Random keys: the getrandom flag sequence against a scripted kernel, each
// fallback to the file and its panics, and the real thing, also with
// getrandom blocked by a system-call filter.
#include <dirent.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "harness.hpp"
#include "std/seccomp.hpp"
#include "sys/unix/rand.hpp"

using namespace vesk;
using core::str;
namespace vrand = vesk::std::sys::unix::rand;
using vrand::GetrandomFlags;
using vrand::Source;

namespace {

// A kernel that answers getrandom calls from a script, in order. Bytes it
// hands out are 1, 2, 3, ... across calls.
struct Script {
  struct Step {
    isize result;  // bytes to give (at most what is asked), or -errno
  };
  Step steps[16];
  usize n = 0, next = 0;
  u32 flags_seen[16];
  u8 counter = 0;

  static isize call(void* p, u8* buf, usize len, u32 flags) {
    Script* s = static_cast<Script*>(p);
    if (s->next == s->n) {
      vesk_test::fail(__FILE__, __LINE__, "getrandom called more often than scripted");
      return -ENOSYS;
    }
    s->flags_seen[s->next] = flags;
    isize r = s->steps[s->next++].result;
    if (r < 0) return r;
    usize k = usize(r) < len ? usize(r) : len;
    for (usize i = 0; i < k; ++i) buf[i] = ++s->counter;
    return isize(k);
  }
};

// A file with known bytes standing in for /dev/urandom.
struct FakeUrandom {
  char path[64];
  explicit FakeUrandom(usize len, u8 first = 0xA0) {
    snprintf(path, sizeof path, "/tmp/vesk-urandom-%d-XXXXXX", int(getpid()));
    int fd = mkstemp(path);
    u8 bytes[64];
    for (usize i = 0; i < len; ++i) bytes[i] = u8(first + i);
    CHECK_EQ(write(fd, bytes, len), ssize_t(len));
    close(fd);
  }
  ~FakeUrandom() { unlink(path); }
};

usize open_fds() {
  usize n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

bool all_counted(const u8* b, usize n, u8 first) {
  for (usize i = 0; i < n; ++i)
    if (b[i] != u8(first + i)) return false;
  return true;
}

}  // namespace

VESK_TEST(getrandom_fills_in_pieces_with_grnd_insecure) {
  Script s;
  s.steps[s.n++] = {5};
  s.steps[s.n++] = {-EINTR};
  s.steps[s.n++] = {0};
  s.steps[s.n++] = {100};
  GetrandomFlags flags;
  u8 buf[16] = {};
  vrand::fill_bytes(buf, flags, Source{Script::call, "/nonexistent", &s});
  CHECK(all_counted(buf, 16, 1));
  CHECK_EQ(s.next, s.n);
  for (usize i = 0; i < s.n; ++i) CHECK_EQ(s.flags_seen[i], vrand::GRND_INSECURE);
  CHECK(flags.insecure_works.load());
  CHECK(!flags.unavailable.load());
}

VESK_TEST(einval_turns_to_grnd_nonblock_for_good) {
  Script s;
  s.steps[s.n++] = {-EINVAL};
  s.steps[s.n++] = {16};
  s.steps[s.n++] = {16};
  GetrandomFlags flags;
  u8 buf[16];
  vrand::fill_bytes(buf, flags, Source{Script::call, "/nonexistent", &s});
  CHECK(!flags.insecure_works.load());
  vrand::fill_bytes(buf, flags, Source{Script::call, "/nonexistent", &s});
  CHECK_EQ(s.flags_seen[0], vrand::GRND_INSECURE);
  CHECK_EQ(s.flags_seen[1], vrand::GRND_NONBLOCK);
  CHECK_EQ(s.flags_seen[2], vrand::GRND_NONBLOCK);
  CHECK(all_counted(buf, 16, 17));
}

VESK_TEST(refusals_fall_back_to_the_file) {
  struct Case {
    int err;
    bool for_good;
  };
  const Case cases[] = {{EPERM, true}, {ENOSYS, true}, {EAGAIN, false}};
  for (const Case& c : cases) {
    FakeUrandom file(16);
    Script s;
    s.steps[s.n++] = {3};  // bytes already taken are overwritten by the file's
    s.steps[s.n++] = {-c.err};
    s.steps[s.n++] = {16};
    GetrandomFlags flags;
    u8 buf[16];
    const usize fds = open_fds();
    vrand::fill_bytes(buf, flags, Source{Script::call, file.path, &s});
    CHECK(all_counted(buf, 16, 0xA0));
    CHECK_EQ(open_fds(), fds);  // the file is closed again
    CHECK_EQ(flags.unavailable.load(), c.for_good);
    CHECK_EQ(s.next, usize(2));
    // The next fill asks getrandom again only after EAGAIN.
    vrand::fill_bytes(buf, flags, Source{Script::call, file.path, &s});
    CHECK_EQ(s.next, usize(c.for_good ? 2 : 3));
    CHECK(all_counted(buf, 16, c.for_good ? 0xA0 : 4));
  }
}

VESK_TEST(failures_panic_with_their_messages) {
  FakeUrandom short_file(3);
  struct Case {
    int err;
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {EFAULT, "/nonexistent", "unexpected getrandom error: 14"},
      {EIO, "/nonexistent", "unexpected getrandom error: 5"},
      {EPERM, "/dev/null/urandom",
       "failed to open /dev/urandom: Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }"},
      {EPERM, "/vesk-no-such-file",
       "failed to open /dev/urandom: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
      {EAGAIN, short_file.path,
       "failed to read /dev/urandom: Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" }"},
  };
  for (const Case& c : cases) {
    vesk_test::Text got = vesk_test::panic_message([&] {
      Script s;
      s.steps[s.n++] = {-c.err};
      GetrandomFlags flags;
      u8 buf[16];
      vrand::fill_bytes(buf, flags, Source{Script::call, c.path, &s});
    });
    CHECK_EQ(got, str::from_c_unchecked(c.message));
  }
}

VESK_TEST(system_keys_are_random) {
  const vrand::Keys a = vrand::hashmap_random_keys(), b = vrand::hashmap_random_keys();
  CHECK(a.k0 != b.k0 || a.k1 != b.k1);
  CHECK(a.k0 != a.k1);
  CHECK(!vrand::system_flags().unavailable.load());
}

// With getrandom refused by a seccomp filter (EPERM), the keys come from
// /dev/urandom, and getrandom is not asked again.
VESK_TEST(blocked_getrandom_falls_back_for_good) {
  auto r = vesk_test::in_child([] {
    if (!vesk_test::seccomp::refuse(SYS_getrandom, EPERM)) _exit(3);
    char probe;
    if (syscall(SYS_getrandom, &probe, 1, 0) != -1 || errno != EPERM) _exit(4);
    const vrand::Keys a = vrand::hashmap_random_keys();
    if (!vrand::system_flags().unavailable.load()) _exit(5);
    const vrand::Keys b = vrand::hashmap_random_keys();
    if (a.k0 == b.k0 && a.k1 == b.k1) _exit(6);
  });
  CHECK(r.returned);
  CHECK(r.outcome.exited_with(0));
}
