// Shared by the programs that exercise the C++ standard headers: every value
// comes from a generator seeded on the command line, so that the optimiser
// cannot fold the containers' work (or their throwing paths) away, and the
// same run prints the same text whichever C++ library the program is built
// against.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct Input {
  uint64_t state;
  unsigned count;
  // Values in [0, bound).
  unsigned below(unsigned bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return unsigned(state % bound);
  }
};

// argv: seed, count.
inline Input read_input(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED COUNT\n", argv[0]);
    std::exit(2);
  }
  Input in{std::strtoull(argv[1], nullptr, 10) | 1, unsigned(std::strtoul(argv[2], nullptr, 10))};
  return in;
}

// One line per check: its name, then what it computed.
#define SHOW(name, fmt, ...) std::printf("%-28s " fmt "\n", name, __VA_ARGS__)
