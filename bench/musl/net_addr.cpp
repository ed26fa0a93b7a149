// Parsing and printing IP addresses against the C library's inet_pton and
// inet_ntop, over 1 M random IPv4 and 1 M random IPv6 addresses (one
// operation = one address; the list is walked in order and wraps around).
// The IPv6 list mixes fully written addresses, compressed runs and the
// dotted IPv4-mapped form. Printing writes into a stack buffer through the
// library's Display (a format call with one argument) on one side and
// inet_ntop on the other.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/net/mod.hpp"

using namespace vesk;
namespace net = vesk::std::net;

namespace {

constexpr usize COUNT = 1u << 20;

struct Text {
  char s[48];
  u8 len;
};

u64 rng_state = 0x9E3779B97F4A7C15ull;
u64 next_rand() {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return rng_state;
}

void make_v4(Text& t) {
  u64 r = next_rand();
  t.len = u8(snprintf(t.s, sizeof t.s, "%u.%u.%u.%u", unsigned(r & 255), unsigned(r >> 8 & 255),
                      unsigned(r >> 16 & 255), unsigned(r >> 24 & 255)));
}

void make_v6(Text& t, u8 bin[16]) {
  u64 r = next_rand();
  u16 seg[8];
  for (int i = 0; i < 8; ++i) seg[i] = u16(next_rand());
  switch (r % 4) {
    case 0: break;  // eight groups
    case 1: {       // a run of zeros
      int at = int(r >> 8) % 6, n = 2 + int(r >> 16) % 3;
      for (int i = at; i < at + n && i < 8; ++i) seg[i] = 0;
      break;
    }
    case 2:  // small groups, as real addresses often have
      for (int i = 4; i < 8; ++i) seg[i] = u16(seg[i] & 0xFF);
      seg[2] = seg[3] = 0;
      break;
    case 3:  // IPv4-mapped
      for (int i = 0; i < 5; ++i) seg[i] = 0;
      seg[5] = 0xFFFF;
      break;
  }
  for (int i = 0; i < 8; ++i) bin[2 * i] = u8(seg[i] >> 8), bin[2 * i + 1] = u8(seg[i]);
  inet_ntop(AF_INET6, bin, t.s, sizeof t.s);
  t.len = u8(strlen(t.s));
}

struct Sink {
  char buf[64];
  usize len = 0;
  core::fmt::Result write_str(core::str s) noexcept {
    __builtin_memcpy(buf + len, s.as_ptr(), s.len());
    len += s.len();
    return core::Ok();
  }
};

}  // namespace

int main() {
  Text* v4 = static_cast<Text*>(malloc(sizeof(Text) * COUNT));
  Text* v6 = static_cast<Text*>(malloc(sizeof(Text) * COUNT));
  u8(*v6bin)[16] = static_cast<u8(*)[16]>(malloc(16 * COUNT));
  u32* v4bin = static_cast<u32*>(malloc(4 * COUNT));
  if (!v4 || !v6 || !v6bin || !v4bin) return 1;
  for (usize i = 0; i < COUNT; ++i) {
    make_v4(v4[i]);
    inet_pton(AF_INET, v4[i].s, &v4bin[i]);
    make_v6(v6[i], v6bin[i]);
  }
  net::Ipv4Addr* a4 = static_cast<net::Ipv4Addr*>(malloc(sizeof(net::Ipv4Addr) * COUNT));
  net::Ipv6Addr* a6 = static_cast<net::Ipv6Addr*>(malloc(sizeof(net::Ipv6Addr) * COUNT));
  for (usize i = 0; i < COUNT; ++i) {
    a4[i] = net::Ipv4Addr::parse_ascii({reinterpret_cast<const u8*>(v4[i].s), v4[i].len}).unwrap();
    a6[i] = net::Ipv6Addr::parse_ascii({reinterpret_cast<const u8*>(v6[i].s), v6[i].len}).unwrap();
  }

  bench::Table t("IP address text, 1 M addresses each (ns per address)", "vesk", "libc");
  t.row(
      "parse IPv4",
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const Text& x = v4[i & (COUNT - 1)];
          auto r = net::Ipv4Addr::parse_ascii({reinterpret_cast<const u8*>(x.s), x.len});
          bench::keep(r.unwrap_unchecked());
        }
      },
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const Text& x = v4[i & (COUNT - 1)];
          // inet_pton wants a terminated string; the texts are stored terminated.
          struct in_addr out;
          bench::keep(inet_pton(AF_INET, x.s, &out));
          bench::keep(out);
        }
      });
  t.row(
      "parse IPv6",
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const Text& x = v6[i & (COUNT - 1)];
          auto r = net::Ipv6Addr::parse_ascii({reinterpret_cast<const u8*>(x.s), x.len});
          bench::keep(r.unwrap_unchecked());
        }
      },
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const Text& x = v6[i & (COUNT - 1)];
          struct in6_addr out;
          bench::keep(inet_pton(AF_INET6, x.s, &out));
          bench::keep(out);
        }
      });
  t.row(
      "print IPv4",
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          Sink s;
          (void)VESK_WRITE(s, "{}", a4[i & (COUNT - 1)]);
          bench::keep(s.buf[0]);
        }
      },
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          char buf[INET_ADDRSTRLEN];
          bench::keep(inet_ntop(AF_INET, &v4bin[i & (COUNT - 1)], buf, sizeof buf));
          bench::keep(buf[0]);
        }
      });
  t.row(
      "print IPv6",
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          Sink s;
          (void)VESK_WRITE(s, "{}", a6[i & (COUNT - 1)]);
          bench::keep(s.buf[0]);
        }
      },
      [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          char buf[INET6_ADDRSTRLEN];
          bench::keep(inet_ntop(AF_INET6, v6bin[i & (COUNT - 1)], buf, sizeof buf));
          bench::keep(buf[0]);
        }
      });
  free(v4);
  free(v6);
  free(v6bin);
  free(v4bin);
  free(a4);
  free(a6);
}
