// <chrono> and <atomic> over generated values. The clocks are checked against
// the C library's own readings taken around them, never against a duration.
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

#include "input.hpp"

using namespace std::chrono;

// Splits a random span below 100,000,000 ms, at most 27 h 46 min 39.999 s, in several ways.
// duration_cast cuts toward zero, so subtracting the whole hours leaves a rest below 3600 s.
static void durations(Input& in) {
  auto ms = milliseconds(in.below(100000000));
  auto h = duration_cast<hours>(ms);
  auto rest = ms - h;
  SHOW("duration_cast", "%ld %ld", long(h.count()), long(duration_cast<seconds>(rest).count()));
  hh_mm_ss<milliseconds> hms(ms);
  SHOW("hh_mm_ss", "%ld:%ld:%ld.%ld", long(hms.hours().count()), long(hms.minutes().count()),
       long(hms.seconds().count()), long(hms.subseconds().count()));
  duration<double, std::milli> fractional = ms;
  // Dividing by 1000 in floating point can land just under the true value; adding 0.5 before the
  // cut to long restores the original millisecond count.
  SHOW("duration<double>", "%ld", long(duration<double>(fractional).count() * 1000 + 0.5));
  // round settles ties on the even second: 2500 ms gives 2, 3 and 2.
  SHOW("floor/ceil/round", "%ld %ld %ld", long(floor<seconds>(ms).count()), long(ceil<seconds>(ms).count()),
       long(round<seconds>(ms).count()));
  // Days stop at 28 so that the date exists in each month, February included.
  auto days_since = sys_days(year(2000 + int(in.below(50))) / month(1 + in.below(12)) / day(1 + in.below(28)));
  year_month_day ymd(days_since + days(in.below(1000)));
  SHOW("calendar", "%d-%u-%u %d", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), int(ymd.ok()));
  weekday wd(days_since);
  SHOW("weekday", "%u", wd.c_encoding());
  SHOW("leap", "%d", int(year(2000 + int(in.below(50))).is_leap()));
}

// Prints only yes-or-no results, since the readings differ from run to run. It draws nothing from
// the generator.
static void clocks(Input&) {
  // The same clocks read directly (not time(), which glibc answers from a
  // coarser clock that may lag behind).
  struct timespec r0, r1;
  clock_gettime(CLOCK_REALTIME, &r0);
  auto now = system_clock::now();
  clock_gettime(CLOCK_REALTIME, &r1);
  long long rns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  SHOW("system_clock", "%d", int(rns >= r0.tv_sec * 1000000000LL + r0.tv_nsec && rns <= r1.tv_sec * 1000000000LL + r1.tv_nsec));
  std::time_t t = system_clock::to_time_t(now);
  // The second may turn over between the two outer readings, so either one's whole seconds will
  // do.
  SHOW("to_time_t", "%d", int(t == r0.tv_sec || t == r1.tv_sec));
  struct timespec m0, m1;
  clock_gettime(CLOCK_MONOTONIC, &m0);
  auto s = steady_clock::now();
  clock_gettime(CLOCK_MONOTONIC, &m1);
  long long ns = duration_cast<nanoseconds>(s.time_since_epoch()).count();
  long long lo = m0.tv_sec * 1000000000LL + m0.tv_nsec, hi = m1.tv_sec * 1000000000LL + m1.tv_nsec;
  SHOW("steady_clock", "%d", int(ns >= lo && ns <= hi));
  auto s2 = steady_clock::now();
  // Two quick readings may be equal, hence >= and not >.
  SHOW("steady ordered", "%d", int(s2 >= s));
  SHOW("high_resolution", "%d", int(high_resolution_clock::now().time_since_epoch().count() > 0));
}

struct Pair {
  long a, b;
};
struct Big {
  char bytes[40];
};

static void atomics(Input& in) {
  std::atomic<int> counter{int(in.below(100))};
  counter.fetch_add(5);
  counter -= 2;
  // No other thread touches counter, so the exchange must succeed: 42 becomes 45, then 1000.
  int expected = counter.load();
  bool swapped = counter.compare_exchange_strong(expected, 1000);
  SHOW("atomic<int>", "%d %d", int(swapped), counter.load());
  std::atomic<unsigned long> bits{0};
  // The shift stays below 64, the width of the word. The xor then flips the two lowest bits: bit 5
  // gives 32, then 35.
  bits.fetch_or(1ul << in.below(64));
  bits.fetch_xor(3);
  SHOW("atomic bits", "%lu", bits.load(std::memory_order_relaxed));
  std::atomic<Pair> pair{Pair{long(in.below(10)), long(in.below(10))}};
  // Starting from {3, 4}, the swap installs {4, 5}, exchange hands that back, and {40, 50} is
  // stored.
  Pair p = pair.load();
  Pair want{p.a + 1, p.b + 1};
  bool ok = pair.compare_exchange_strong(p, want);
  Pair old = pair.exchange(Pair{7, 8});
  pair.store(Pair{old.a * 10, old.b * 10});
  // Whether 16 bytes are lock-free is the runtime's choice (here they are).
  SHOW("atomic<16 bytes>", "%d %ld %ld", int(ok), pair.load().a, pair.load().b);
  // The stored members lie between 10 and 100, so this pair cannot match and the exchange has to
  // fail.
  Pair stale{-1, -1};
  SHOW("atomic<16> failed cas", "%d %ld", int(pair.compare_exchange_weak(stale, Pair{0, 0})), stale.a);
  std::atomic<Big> big{};
  Big b{};
  std::memset(b.bytes, 'x', sizeof b.bytes);
  SHOW("atomic<40 bytes> lock free", "%d", int(big.is_lock_free()));
  std::atomic_flag flag = ATOMIC_FLAG_INIT;
  SHOW("atomic_flag", "%d %d", int(flag.test_and_set()), int(flag.test()));
  flag.clear();
  int plain = int(in.below(20));
  std::atomic_ref<int> ref(plain);
  ref.fetch_add(1);
  SHOW("atomic_ref", "%d", plain);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  SHOW("always lock free", "%d %d", int(std::atomic<long>::is_always_lock_free), int(std::atomic<Pair>::is_always_lock_free));
}

// The generator is passed by reference and each draw advances it, so reordering these calls or
// adding a draw changes the values printed later. The count argument is required but unused here.
int main(int argc, char** argv) {
  Input in = read_input(argc, argv);
  durations(in);
  clocks(in);
  atomics(in);
  return 0;
}
