// Thread creation: spawn + join of an empty closure against pthread_create +
// pthread_join with the same stack size, and a scope of one thread. The
// program starts through the library, as real programs do, so each new
// thread also sets up its alternate signal stack for the overflow guard.
#include <pthread.h>
#include <stdlib.h>

#include "bench.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/main.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vthread = vesk::std::thread;

namespace {
void* empty(void*) { return nullptr; }

void peer_spawn_join(uint64_t n, size_t stack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  for (uint64_t i = 0; i < n; ++i) {
    pthread_t t;
    if (pthread_create(&t, &attr, &empty, nullptr) != 0) __builtin_trap();
    pthread_join(t, nullptr);
  }
  pthread_attr_destroy(&attr);
}
}  // namespace

int bench_main() {
  // `bench-thread vesk|pthread N`: only that side, N times, for counting its
  // system calls (strace -c -f).
  auto args = vesk::std::env::args_os();
  (void)args.next();
  auto side = args.next();
  if (side.is_some()) {
    auto count = args.next();
    uint64_t n = count.is_some()
                     ? strtoull(reinterpret_cast<const char*>(count.unwrap_unchecked().as_bytes().data()), nullptr, 10)
                     : 1000;
    bool vesk = side.unwrap_unchecked().as_os_str() == vesk::std::ffi::OsStr("vesk");
    if (vesk)
      for (uint64_t i = 0; i < n; ++i) (void)std::move(vthread::spawn([] {})).join();
    else
      peer_spawn_join(n, 2 << 20);
    return 0;
  }
  bench::Table t("threads", "vesk", "pthread");
  // The library's default stack (2 MiB) against the same size for the peer.
  t.row(
      "spawn+join, 2 MiB stack",
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) (void)std::move(vthread::spawn([] {})).join();
      },
      [](uint64_t n) { peer_spawn_join(n, 2 << 20); });
  t.row(
      "spawn+join, 64 KiB stack",
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          auto h = vthread::Builder::new_().stack_size(64 << 10).spawn([] {});
          (void)std::move(h.unwrap_unchecked()).join();
        }
      },
      [](uint64_t n) { peer_spawn_join(n, 64 << 10); });
  t.row(
      "scope with one thread, 2 MiB",
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) vthread::scope([](const vthread::Scope& s) { s.spawn([] {}); });
      },
      [](uint64_t n) { peer_spawn_join(n, 2 << 20); });
  return 0;
}

VESK_MAIN(bench_main)
