// Text and number conversions against what a C++ program built by g++ -O2
// against glibc uses for the same job (bench/musl/glibc_peer/): integer and
// price formatting against std::to_chars, a short formatted line against
// std::string and std::to_string, validation of 1 MiB of UTF-8 against a
// plain vector read of the bytes, IPv6 parsing against inet_pton, and a
// 16-byte substring search in a 100 MB Zipf text against memmem (and
// std::boyer_moore_horspool_searcher).
//
//   bench-glibc_text [ROUNDS]   runs ROUNDS (default 5) pairs of processes,
//                               this program's measuring side then the peer,
//                               and prints per row the median of each side,
//                               the median ratio and the ratios' spread
//   bench-glibc_text --one [KEY]  this side's figures only (or one row's)
//
// Pin it (taskset -c N): the children inherit the CPU.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "glibc_peer/rows.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/core/str/mod.hpp"
#include "vesk/std/net/mod.hpp"

using namespace vesk;
namespace net = vesk::std::net;

namespace {

// These inputs sit at file scope so that capture-less lambdas can read them; measure() fills them
// before the first row runs. Indexing with `i & (VALUES - 1)` walks a whole list in order only
// while VALUES is a power of two.
u64 ints[rows::VALUES];
const char* only = nullptr;  // --one KEY: that row alone (for profiling)
bool want(const char* key) { return only == nullptr || strcmp(only, key) == 0; }
double prices[rows::VALUES];
u32 counts[rows::VALUES];

// A form of a u64 into a String with room to spare, emptied before each value.
#define RADIX_ROW(key, FMT)                                 \
  if (want(key)) rows::report(key, rows::ns_per_op([](uint64_t n) {        \
                 alloc::String out;                         \
                 out.reserve(128);                          \
                 for (uint64_t i = 0; i < n; ++i) {         \
                   out.clear();                             \
                   u64 x = ints[i & (rows::VALUES - 1)];   \
                   (void)VESK_WRITE(out, FMT, x);           \
                   rows::keep(out.as_ptr());                \
                 }                                          \
               }))

// The same into a sink that lends no room: the forms' own write through
// the sink's table.
struct PlainSink {
  u8 buf[160];
  usize len = 0;
  // Appends without checking the room, so the user must set len back to 0 before each value. The
  // two forms sent here need at most 16 hex or 20 decimal digits of the 160 bytes.
  core::fmt::Result write_str(core::str s) noexcept {
    __builtin_memcpy(buf + len, s.as_ptr(), s.len());
    len += s.len();
    return core::fmt::ok();
  }
};
#define SINK_ROW(key, FMT)                                  \
  if (want(key)) rows::report(key, rows::ns_per_op([](uint64_t n) { \
                 PlainSink out;                             \
                 for (uint64_t i = 0; i < n; ++i) {         \
                   out.len = 0;                             \
                   u64 x = ints[i & (rows::VALUES - 1)];   \
                   (void)VESK_WRITE(out, FMT, x);           \
                   rows::keep(out.buf);                     \
                 }                                          \
               }))

// Returns the match's byte offset, or the largest usize when there is none, since 0 is a valid
// offset. It is a plain function so that it can also be handed to choose_needle. Both ranges must
// already be valid UTF-8, as nothing checks them here.
usize vesk_find(const char* h, usize hn, const char* needle, usize n) {
  auto r = core::str::from_utf8_unchecked(h, hn).find(core::str::from_utf8_unchecked(needle, n));
  return r.is_some() ? r.unwrap_unchecked() : ~usize(0);
}

// Runs the wanted rows in this process. The result becomes the exit status, so a failed check on
// the inputs makes run() in the parent reject the whole round.
int measure() {
  rows::uniform_digits(ints);
  rows::prices(prices);
  rows::line_counts(counts);

  RADIX_ROW("hex", "{:x}");
  RADIX_ROW("hex_alt", "{:#x}");
  RADIX_ROW("hex_upper", "{:X}");
  RADIX_ROW("octal", "{:o}");
  RADIX_ROW("binary", "{:b}");
  RADIX_ROW("decimal", "{}");
  SINK_ROW("hex_sink", "{:x}");
  SINK_ROW("decimal_sink", "{}");
  if (want("price")) rows::report("price", rows::ns_per_op([](uint64_t n) {
                 alloc::String out;
                 out.reserve(128);
                 for (uint64_t i = 0; i < n; ++i) {
                   out.clear();
                   (void)VESK_WRITE(out, "{:.6}", prices[i & (rows::VALUES - 1)]);
                   rows::keep(out.as_ptr());
                 }
               }));
  if (want("line")) rows::report("line", rows::ns_per_op([](uint64_t n) {
                 for (uint64_t i = 0; i < n; ++i) {
                   usize k = i & (rows::VALUES - 1);
                   core::str name = core::str::from_c_unchecked(rows::NAMES[k & 3]);
                   // The low two bits of k pick the name and the next two the message, so 16
                   // consecutive values go through all 16 pairings: k = 6 takes name 2 and message
                   // 1.
                   core::str msg = core::str::from_c_unchecked(rows::MESSAGES[(k >> 2) & 3]);
                   // A new String per operation, so making and destroying it counts in the figure,
                   // unlike the rows above that reuse one.
                   alloc::String s = VESK_FORMAT("{} {}: {}", name, counts[k], msg);
                   rows::keep(s.as_ptr());
                 }
               }));

  for (const rows::TextRow& row : rows::TEXT_ROWS) {
    if (!want(row.key)) continue;
    usize len;
    char* s = rows::repeat_text(row.sample, &len, row.size);
    // Checked once outside the timing, so that the row measures the full pass over valid text and
    // not an early exit at an error.
    if (core::text::from_utf8(s, len).is_err()) return 1;
    rows::report(row.key, rows::ns_per_op([&](uint64_t n) {
                   for (uint64_t i = 0; i < n; ++i) {
                     rows::clobber();
                     rows::keep(core::text::from_utf8(s, len).is_ok());
                   }
                 }));
    free(s);
  }

  if (want("ipv6")) {
    // Static, so the capture-less lambda below can name it.
    static rows::Text addrs[rows::ADDRS];
    rows::ipv6_addresses(addrs);
    // The timed loop unwraps without a check, so each address has to parse here first.
    for (const rows::Text& t : addrs)
      if (net::Ipv6Addr::parse_ascii({reinterpret_cast<const u8*>(t.s), t.len}).is_err()) return 1;
    rows::report("ipv6", rows::ns_per_op([](uint64_t n) {
                   for (uint64_t i = 0; i < n; ++i) {
                     const rows::Text& t = addrs[i & (rows::ADDRS - 1)];
                     auto r = net::Ipv6Addr::parse_ascii({reinterpret_cast<const u8*>(t.s), t.len});
                     rows::keep(r.unwrap_unchecked());
                   }
                 }));
  }

  if (want("search")) {
    char* text = rows::zipf_text();
    usize at = rows::choose_needle(text, vesk_find);
    // The needle points into the text itself, so the text may be freed only after the row has run.
    const char* needle = text + at;
    rows::report("search", rows::ns_per_op([&](uint64_t n) {
                   for (uint64_t i = 0; i < n; ++i) {
                     rows::clobber();
                     rows::keep(vesk_find(text, rows::ZIPF_BYTES, needle, rows::NEEDLE));
                   }
                 }));
    // Printed as a key and a number like a timing row, so that run() picks it up as one more
    // figure.
    printf("needle_at %zu\n", at);
    free(text);
  }
  return 0;
}

// ---- the driver ------------------------------------------------------------

constexpr int MAX_KEYS = 32, MAX_ROUNDS = 64;

struct Figures {
  char key[MAX_KEYS][32];
  double ns[MAX_KEYS];
  int n = 0;
  // A key the process did not print gives -1, which no real timing can be.
  double get(const char* k) const {
    for (int i = 0; i < n; ++i)
      if (strcmp(key[i], k) == 0) return ns[i];
    return -1;
  }
};

// Runs one process to its end and parses its standard output into `out`. A null arg simply ends
// argv after the path. Returns false if the spawn fails or the child does not exit with status 0.
bool run(const char* path, const char* arg, Figures& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  char* argv[] = {const_cast<char*>(path), const_cast<char*>(arg), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, path, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its copy of the write end before reading: while it is open, read() would
  // never report end of file and the loop would hang.
  close(fds[1]);
  static char buf[8192];
  usize len = 0;
  ssize_t k;
  while (rc == 0 && len < sizeof buf - 1 && (k = read(fds[0], buf + len, sizeof buf - 1 - len)) > 0) len += usize(k);
  // Closed before the wait, so that a child with more to say than the buffer holds is ended by
  // SIGPIPE instead of blocking for ever on a full pipe.
  close(fds[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // The read loop stops at sizeof buf - 1, which leaves room for this terminator.
  buf[len] = 0;
  out.n = 0;
  for (char* line = strtok(buf, "\n"); line && out.n < MAX_KEYS; line = strtok(nullptr, "\n")) {
    // Parses straight into the next free slot and advances only when both fields matched; a line
    // of another shape is overwritten by the next one. The width 31 leaves room for the terminator
    // in a 32-byte key.
    if (sscanf(line, "%31s %lf", out.key[out.n], &out.ns[out.n]) == 2) ++out.n;
  }
  return true;
}

int cmp(const void* a, const void* b) {
  double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  return x < y ? -1 : x > y;
}
// Sorts v in place, which main relies on to read the smallest and largest ratio. n must be at
// least 1: five values give v[2], four give the mean of v[1] and v[2].
double median(double* v, int n) {
  qsort(v, usize(n), sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "--one") == 0) {
    if (argc == 3) only = argv[2];
    return measure();
  }
  int rounds = argc == 2 ? atoi(argv[1]) : 5;
  // Text that is not a number comes out of atoi as 0 and so falls back to 5, as does 65, one more
  // than the arrays hold.
  if (rounds < 1 || rounds > MAX_ROUNDS) rounds = 5;
  static Figures ours[MAX_ROUNDS], peer[MAX_ROUNDS];
  char self[4096];
  ssize_t sl = readlink("/proc/self/exe", self, sizeof self - 1);
  if (sl <= 0) return 1;
  // readlink does not terminate what it writes; the buffer kept one byte back for this.
  self[sl] = 0;
  // The two sides alternate within a round, so that a slow drift of the machine's speed falls on
  // both and mostly cancels in that round's ratio.
  for (int r = 0; r < rounds; ++r) {
    if (!run(self, "--one", ours[r])) return fprintf(stderr, "bench-glibc_text: the measuring side failed\n"), 1;
    if (!run(VESK_BENCH_TEXT_PEER, nullptr, peer[r]))
      return fprintf(stderr, "bench-glibc_text: the peer %s did not run\n", VESK_BENCH_TEXT_PEER), 1;
    // Progress goes to stderr, which leaves only the table on stdout.
    fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
  }
  struct Row {
    const char* label;
    const char* ours;
    const char* peer;
    const char* peer_name;
  };
  // Keys must match the printed ones exactly. The two sides may differ: the sink rows reuse the
  // peer's plain figures, and one search figure of ours is set against two peer algorithms.
  static const Row table[] = {
      {"u64 {:x}", "hex", "hex", "to_chars(16)"},
      {"u64 {:#x}", "hex_alt", "hex_alt", "\"0x\"+to_chars(16)"},
      {"u64 {:X}", "hex_upper", "hex_upper", "to_chars(16)+upper"},
      {"u64 {:o}", "octal", "octal", "to_chars(8)"},
      {"u64 {:b}", "binary", "binary", "to_chars(2)"},
      {"u64 {}, uniform digit count", "decimal", "decimal", "to_chars"},
      {"u64 {:x} into a plain sink", "hex_sink", "hex", "to_chars(16)"},
      {"u64 {} into a plain sink", "decimal_sink", "decimal", "to_chars"},
      {"f64 {:.6} prices", "price", "price", "to_chars fixed 6"},
      {"VESK_FORMAT(\"{} {}: {}\")", "line", "line", "string+to_string"},
      {"from_utf8 1 MiB European", "utf8_european", "utf8_european", "plain read"},
      {"from_utf8 1 MiB CJK", "utf8_cjk", "utf8_cjk", "plain read"},
      {"from_utf8 one 90 B log line", "utf8_line", "utf8_line", "plain read"},
      {"from_utf8 768 B European", "utf8_european_768", "utf8_european_768", "plain read"},
      {"IPv6 parse", "ipv6", "ipv6", "inet_pton"},
      {"find 16 B needle, 100 MB Zipf", "search", "search", "memmem"},
      {"find 16 B needle, 100 MB Zipf", "search", "search_bmh", "bm_horspool"},
  };
  printf("%d rounds, each a process of each side; medians, ratio = ours / peer per round\n", rounds);
  printf("%-32s %-20s %12s %12s %7s %15s\n", "row", "peer", "vesk ns", "peer ns", "ratio", "ratio min-max");
  for (const Row& row : table) {
    double a[MAX_ROUNDS], b[MAX_ROUNDS], q[MAX_ROUNDS];
    for (int r = 0; r < rounds; ++r) {
      a[r] = ours[r].get(row.ours);
      b[r] = peer[r].get(row.peer);
      // Ratios are taken within a round, before any sorting breaks the pairing. With ours 10, 20,
      // 30 and peer 10, 10, 30 the ratios are 1, 2, 1 and their median 1, while the medians alone
      // would give 20 / 10 = 2.
      q[r] = a[r] / b[r];
    }
    // Order matters: median() has sorted q by the time lo and hi are read from its ends.
    double qa = median(q, rounds), lo = q[0], hi = q[rounds - 1];
    printf("%-32s %-20s %12.2f %12.2f %7.3f %7.3f-%-7.3f\n", row.label, row.peer_name, median(a, rounds),
           median(b, rounds), qa, lo, hi);
  }
  // Taken from the first round only. Both offsets are shown so that a reader can see whether the
  // two sides searched for the same needle.
  printf("needle at %.0f (library) / %.0f (peer), its rarest byte once in %.1f bytes\n", ours[0].get("needle_at"),
         peer[0].get("needle_at"), peer[0].get("needle_rarest_every"));
  return 0;
}
