// What bench-glibc_text and its peer share: the inputs of every row, made by
// the same deterministic generators in both processes, and the timing loop.
// Plain C++ with the C library only, so that it compiles unchanged for the
// musl program (the library's side) and for the g++ program on glibc (the
// peers' side).
//
// Each process prints one line per figure, "<key> <nanoseconds per op>".
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace rows {

template <class T>
inline void keep(T const& v) {
  asm volatile("" : : "r,m"(v) : "memory");
}
inline void clobber() { asm volatile("" : : : "memory"); }

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

inline double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Nanoseconds per operation of run(n): the count grows until a run takes
// 20 ms, then the best of five runs (the least disturbed one).
template <class F>
double ns_per_op(F&& run) {
  uint64_t n = 1;
  for (;;) {
    double t0 = now_ns();
    run(n);
    double dt = now_ns() - t0;
    if (dt >= 20e6 || n >= (uint64_t(1) << 40)) break;
    n = dt < 1e6 ? n * 10 : uint64_t(double(n) * 25e6 / dt) + 1;
  }
  double best = 1e300;
  for (int r = 0; r < 5; ++r) {
    double t0 = now_ns();
    run(n);
    double t = (now_ns() - t0) / double(n);
    if (t < best) best = t;
  }
  return best;
}

inline void report(const char* key, double ns) { printf("%s %.4f\n", key, ns); }

// ---- integers and floats ---------------------------------------------------

constexpr size_t VALUES = 4096;  // a power of two: indices wrap with a mask

// Every decimal digit count from 1 to 20 equally often, as numbers in text
// tend to be.
inline void uniform_digits(uint64_t* out) {
  Rng r;
  for (size_t i = 0; i < VALUES; ++i) {
    int digits = int(r.next() % 20) + 1;
    uint64_t m = r.next();
    if (digits == 20) {
      out[i] = m < 10000000000000000000ull ? m + 10000000000000000000ull : m;
      continue;
    }
    uint64_t lo = 1;
    for (int k = 1; k < digits; ++k) lo *= 10;
    out[i] = lo == 1 ? m % 10 : lo + m % (9 * lo);
  }
}

// Prices: a whole part of one to six digits (each length equally often) and
// cents.
inline void prices(double* out) {
  Rng r;
  for (size_t i = 0; i < VALUES; ++i) {
    int digits = int(r.next() % 6) + 1;
    uint64_t lo = 1;
    for (int k = 1; k < digits; ++k) lo *= 10;
    uint64_t whole = lo == 1 ? r.next() % 10 : lo + r.next() % (9 * lo);
    out[i] = double(whole * 100 + r.next() % 100) / 100.0;
  }
}

// The short line "<name> <count>: <message>".
inline const char* const NAMES[4] = {"main", "worker", "io-reactor", "scheduler"};
inline const char* const MESSAGES[4] = {"connection closed", "request served", "retrying in 5 s",
                                         "cache miss on key"};
inline void line_counts(uint32_t* out) {
  Rng r;
  for (size_t i = 0; i < VALUES; ++i) out[i] = uint32_t(r.next() % 100000);
}

// ---- UTF-8 text ------------------------------------------------------------

constexpr size_t MI_B = size_t(1) << 20;

// `size` bytes (1 MiB unless said) of the sample repeated, cut on a
// character boundary.
inline char* repeat_text(const char* sample, size_t* len, size_t size = MI_B) {
  size_t k = strlen(sample);
  char* s = static_cast<char*>(malloc(size + k));
  size_t n = 0;
  while (n < size) {
    memcpy(s + n, sample, k);
    n += k;
  }
  n = size;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  *len = n;
  return s;
}
inline const char EUROPEAN[] =
    "Zw\xC3\xB6lf Boxk\xC3\xA4mpfer jagen Viktor quer \xC3\xBC"
    "ber den gro\xC3\x9F"
    "en Sylter Deich. Le c\xC5\x93ur d\xC3\xA9\xC3\xA7u mais l'\xC3\xA2me plut\xC3\xB4t "
    "na\xC3\xAFve, Lou\xC3\xBFs r\xC3\xAAva de crapa\xC3\xBCter en cano\xC3\xAB au del\xC3\xA0 "
    "des \xC3\xAEles. Pchn\xC4\x85\xC4\x87 w t\xC4\x99 \xC5\x82\xC3\xB3" "d\xC5\xBA je\xC5\xBC"
    "a lub o\xC5\x9Bm skrzy\xC5\x84 fig. ";
inline const char CJK[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x82\x92\xE6\xA4\x9C"
    "\xE8\xA8\xBC\xE3\x81\x99\xE3\x82\x8B\xE3\x80\x82\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC"
    "\xE7\x9A\x84\xE9\xAA\x8C\xE8\xAF\x81\xE9\x80\x9F\xE5\xBA\xA6\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x8C"
    "\xE5\x8C\x85\xE6\x8B\xAC\xE6\xA0\x87\xE7\x82\xB9\xE7\xAC\xA6\xE5\x8F\xB7\xE3\x80\x82\xED\x95\x9C"
    "\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8\xEB\x8F\x84 \xED\x8F\xAC\xED\x95\xA8"
    "\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4\xE3\x80\x82\xE6\x98\xA5\xE7\x9C\xA0\xE4\xB8\x8D\xE8\xA6\x9A"
    "\xE6\x9A\x81\xE3\x80\x81\xE5\x87\xA6\xE5\x87\xA6\xE5\x95\xBC\xE9\xB3\xA5\xE3\x82\x92\xE8\x81\x9E"
    "\xE3\x81\x8F\xE3\x80\x82\xE5\xA4\x9C\xE6\x9D\xA5\xE9\xA2\xA8\xE9\x9B\xA8\xE3\x81\xAE\xE5\xA3\xB0"
    "\xE3\x80\x81\xE8\x8A\xB1\xE8\x90\xBD\xE3\x81\xA4\xE3\x82\x8B\xE3\x81\x93\xE3\x81\xA8\xE7\x9F\xA5"
    "\xE3\x82\x8B\xE5\xA4\x9A\xE5\xB0\x91\xE3\x80\x82";
// A line of a log: what a line reader validates most often.
inline const char LOG_LINE[] =
    "2027-01-04T22:52:07Z INFO worker-3 request served in 5 ms for 10.0.0.17 (GET /index.html)\n";

// The text rows: 1 MiB of European and CJK text, and the short texts that
// show a validator's fixed cost (one log line; a paragraph).
struct TextRow {
  const char* key;
  const char* sample;
  size_t size;
};
inline const TextRow TEXT_ROWS[] = {
    {"utf8_european", EUROPEAN, MI_B},
    {"utf8_cjk", CJK, MI_B},
    {"utf8_line", LOG_LINE, sizeof LOG_LINE - 1},
    {"utf8_european_768", EUROPEAN, 768},
};

// ---- IPv6 addresses --------------------------------------------------------

constexpr size_t ADDRS = size_t(1) << 16;

struct Text {
  char s[48];
  uint8_t len;
};

// The usual text of eight segments: lower-case hex without leading zeros,
// the first longest run of two or more zero segments as "::".
inline void ipv6_text(const uint16_t seg[8], Text& t) {
  static const char hex[] = "0123456789abcdef";
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && seg[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  char* p = t.s;
  auto put = [&](uint16_t v) {
    bool started = false;
    for (int sh = 12; sh >= 0; sh -= 4) {
      int d = v >> sh & 15;
      if (d != 0 || started || sh == 0) *p++ = hex[d], started = true;
    }
  };
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      *p++ = ':';
      if (i == 0) *p++ = ':';
      i += best_len - 1;
      continue;
    }
    put(seg[i]);
    if (i < 7) *p++ = ':';
  }
  *p = 0;
  t.len = uint8_t(p - t.s);
}

// Fully written addresses, compressed runs, small groups and the dotted
// IPv4-mapped form, a quarter each.
inline void ipv6_addresses(Text* out) {
  Rng r;
  for (size_t k = 0; k < ADDRS; ++k) {
    uint64_t x = r.next();
    uint16_t seg[8];
    for (int i = 0; i < 8; ++i) seg[i] = uint16_t(r.next());
    switch (x % 4) {
      case 0: break;
      case 1: {
        int at = int(x >> 8) % 6, n = 2 + int(x >> 16) % 3;
        for (int i = at; i < at + n && i < 8; ++i) seg[i] = 0;
        break;
      }
      case 2:
        for (int i = 4; i < 8; ++i) seg[i] = uint16_t(seg[i] & 0xFF);
        seg[2] = seg[3] = 0;
        break;
      case 3: {
        Text& t = out[k];
        t.len = uint8_t(snprintf(t.s, sizeof t.s, "::ffff:%u.%u.%u.%u", unsigned(seg[6] >> 8), unsigned(seg[6] & 255),
                                 unsigned(seg[7] >> 8), unsigned(seg[7] & 255)));
        continue;
      }
    }
    ipv6_text(seg, out[k]);
  }
}

// ---- a 100 MB Zipf text and a needle in it ---------------------------------

constexpr size_t ZIPF_BYTES = 100u * 1000 * 1000;
constexpr size_t NEEDLE = 16;

// Words drawn with probability proportional to 1/rank from 50,000 words of
// English-like letters (frequent words short), separated by spaces, with a
// full stop or a line end now and then.
inline char* zipf_text() {
  constexpr int V = 50000;
  static const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
  static const double freq[] = {12.7, 9.1, 8.2, 7.5, 7.0, 6.3, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8,
                                2.4,  2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.2, 0.2, 0.1, 0.1};
  double lc[26], acc = 0;
  for (int i = 0; i < 26; ++i) lc[i] = acc += freq[i];
  Rng r;
  char(*words)[16] = static_cast<char(*)[16]>(malloc(sizeof(char[16]) * V));
  uint8_t* wlen = static_cast<uint8_t*>(malloc(V));
  for (int w = 0; w < V; ++w) {
    int bits = 0;
    while ((w + 1) >> bits) ++bits;
    int len = 1 + int(r.next() % 3) + bits / 3;
    if (len > 15) len = 15;
    for (int i = 0; i < len; ++i) {
      double u = r.unit() * acc;
      int c = 0;
      while (c < 25 && lc[c] < u) ++c;
      words[w][i] = letters[c];
    }
    wlen[w] = uint8_t(len);
  }
  // Inverse of the cumulative distribution, as a table of 2^20 steps refined
  // by a short walk.
  double* cum = static_cast<double*>(malloc(sizeof(double) * V));
  double total = 0;
  for (int w = 0; w < V; ++w) cum[w] = total += 1.0 / double(w + 1);
  constexpr int T = 1 << 20;
  int* start = static_cast<int*>(malloc(sizeof(int) * (T + 1)));
  for (int i = 0, w = 0; i <= T; ++i) {
    double u = total * double(i) / double(T);
    while (w < V - 1 && cum[w] < u) ++w;
    start[i] = w;
  }
  char* s = static_cast<char*>(malloc(ZIPF_BYTES + 32));
  size_t n = 0;
  while (n < ZIPF_BYTES) {
    double u = r.unit() * total;
    int w = start[int(u / total * T)];
    while (w < V - 1 && cum[w] < u) ++w;
    memcpy(s + n, words[w], wlen[w]);
    n += wlen[w];
    uint64_t x = r.next() % 64;
    if (x == 0) {
      s[n++] = '.';
      s[n++] = ' ';
    } else if (x == 1) {
      s[n++] = '\n';
    } else {
      s[n++] = ' ';
    }
  }
  free(words);
  free(wlen);
  free(cum);
  free(start);
  return s;  // ZIPF_BYTES long; whatever lies beyond is not used
}

// The needle: 16 bytes of the text's last 8 MB starting at a word whose
// rarest byte occurs about once in 50 bytes of the text (the one nearest to
// that), and that occur nowhere earlier, so that a search reads almost the
// whole text. `find` is the peer's or the library's search (both give the
// same first offset). Returns the offset of the needle.
template <class Find>
size_t choose_needle(const char* s, Find find) {
  size_t count[256] = {};
  for (size_t i = 0; i < ZIPF_BYTES; ++i) ++count[static_cast<unsigned char>(s[i])];
  const double target = double(ZIPF_BYTES) / 50.0;
  struct Cand {
    size_t at;
    double dist;
  };
  constexpr int K = 4096;
  static Cand cands[K];
  int nc = 0;
  Rng r;
  const size_t lo = ZIPF_BYTES - 8u * 1000 * 1000, span = ZIPF_BYTES - lo - NEEDLE;
  for (int tries = 0; tries < 200000 && nc < K; ++tries) {
    size_t at = lo + size_t(r.next() % span);
    while (at < ZIPF_BYTES - NEEDLE && s[at - 1] != ' ') ++at;
    size_t least = ~size_t(0);
    bool clean = true;
    for (size_t i = 0; i < NEEDLE; ++i) {
      unsigned char c = static_cast<unsigned char>(s[at + i]);
      if (c == '\n' || c == '.') clean = false;
      if (count[c] < least) least = count[c];
    }
    if (!clean) continue;
    double d = double(least) > target ? double(least) / target : target / double(least);
    cands[nc++] = Cand{at, d};
  }
  // Nearest first; the first that occurs only where it was taken from.
  for (int i = 1; i < nc; ++i)
    for (int j = i; j > 0 && cands[j].dist < cands[j - 1].dist; --j) {
      Cand t = cands[j];
      cands[j] = cands[j - 1];
      cands[j - 1] = t;
    }
  for (int i = 0; i < nc && i < 64; ++i)
    if (find(s, ZIPF_BYTES, s + cands[i].at, NEEDLE) == cands[i].at) return cands[i].at;
  return cands[0].at;
}

}  // namespace rows
