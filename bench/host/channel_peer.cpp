// The glibc-side peer of the musl channel benchmark (bench/musl/channel.cpp),
// run by it as a separate process in the same run: one producer and one
// consumer thread pass N u64 values through moodycamel's
// BlockingConcurrentQueue, the consumer blocking in wait_dequeue, exactly as
// the musl side does through an unbounded channel (thread start and join
// included). Prints the best of R runs in nanoseconds per value.
//   hbench-channel_peer N R
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <thread>

#if __has_include(<concurrentqueue/blockingconcurrentqueue.h>)
#include <concurrentqueue/blockingconcurrentqueue.h>
#define HAVE_MOODYCAMEL 1
#endif

namespace {

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
#ifndef HAVE_MOODYCAMEL
  (void)argc;
  (void)argv;
  fprintf(stderr, "channel_peer: built without libconcurrentqueue-dev\n");
  return 2;
#else
  uint64_t n = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1000000;
  int runs = argc > 2 ? atoi(argv[2]) : 1;
  double best = 1e300;
  uint64_t check = 0;
  for (int r = 0; r < runs; ++r) {
    moodycamel::BlockingConcurrentQueue<uint64_t> q;
    double start = now_ns();
    std::thread producer([&] {
      for (uint64_t i = 0; i < n; ++i) q.enqueue(i);
    });
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t v;
      q.wait_dequeue(v);
      sum += v;
    }
    producer.join();
    double t = now_ns() - start;
    if (t < best) best = t;
    check += sum;
  }
  if (check != uint64_t(runs) * (n * (n - 1) / 2)) return 1;
  printf("%.3f\n", best / double(n));
  return 0;
#endif
}
