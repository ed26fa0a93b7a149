// Reading the clocks: Instant::now and SystemTime::now against a direct
// clock_gettime on the same clock. Both sides use the two fields of the
// reading, as any caller does.
#include <time.h>

#include "bench.hpp"
#include "vesk/std/time.hpp"

namespace vtime = vesk::std::time;

int main() {
  bench::Table t("reading a clock", "vesk", "clock_gettime");
  t.row(
      "Instant::now (CLOCK_BOOTTIME)",
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          vtime::Instant now = vtime::Instant::now();
          const auto& t = now.as_inner();
          // Adding the fields makes both of them needed, so neither half of the reading can be
          // dropped; the peer does the same sum.
          bench::keep(t.tv_sec + t.tv_nsec);
        }
      },
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          timespec ts;
          clock_gettime(CLOCK_BOOTTIME, &ts);
          bench::keep(ts.tv_sec + ts.tv_nsec);
        }
      });
  t.row(
      "SystemTime::now (CLOCK_REALTIME)",
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          vtime::SystemTime now = vtime::SystemTime::now();
          const auto& t = now.as_inner();
          bench::keep(t.tv_sec + t.tv_nsec);
        }
      },
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          timespec ts;
          clock_gettime(CLOCK_REALTIME, &ts);
          bench::keep(ts.tv_sec + ts.tv_nsec);
        }
      });
  t.row(
      "Instant::elapsed",
      [](uint64_t n) {
        // Read once per run and outside the loop, so 1000 iterations take one starting reading on
        // each side, and its cost fades as n grows.
        vtime::Instant start = vtime::Instant::now();
        for (uint64_t i = 0; i < n; ++i) bench::keep(start.elapsed());
      },
      [](uint64_t n) {
        timespec start;
        clock_gettime(CLOCK_BOOTTIME, &start);
        for (uint64_t i = 0; i < n; ++i) {
          timespec ts;
          clock_gettime(CLOCK_BOOTTIME, &ts);
          // The nanosecond difference may be negative, and the signed sum absorbs it: from 5 s +
          // 900,000,000 ns to 7 s + 100,000,000 ns is 2,000,000,000 - 800,000,000 = 1,200,000,000
          // ns.
          long ns = (ts.tv_sec - start.tv_sec) * 1000000000L + (ts.tv_nsec - start.tv_nsec);
          bench::keep(ns);
        }
      });
}
