// Symbolizes addresses of one object file for the differential tests: reads
// stated addresses (hexadecimal, one a line) from standard input and prints,
// for each, a line "@ ADDR N" and then N frames, innermost first, as
// "name<TAB>file<TAB>line<TAB>column" (an unknown field is empty; a
// symbol-table name has the kind letter S, debugging information D, first).
//
//   symbolize-tool [--debug-dir DIR] [--repeat N] OBJECT < addresses
//
// --repeat looks every address up N times and prints only the last round, so
// that the warm lookup cost can be measured beside another symbolizer.
//
//   symbolize-tool --mutate SEED ROUNDS OBJECT
//
// Mutation fuzzing (run under valgrind by the tests): each round damages a
// copy of the object in memory (bytes of its headers, section headers and
// sections, debugging sections most often), parses it and looks up every
// symbol's address, its end and a few others. Any out-of-bounds read, leak
// or hang is the failure; the answers themselves are not checked.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "symbolize/mapping.hpp"

namespace sym = vesk::backtrace::symbolize;
using vesk::u8;
using vesk::u64;
using vesk::usize;

namespace {

struct Out {
  char* buf;
  size_t len;
  size_t cap;
  void add(const void* p, size_t n) {
    if (len + n > cap) {
      cap = (len + n) * 2;
      buf = static_cast<char*>(realloc(buf, cap));
      if (buf == nullptr) abort();
    }
    memcpy(buf + len, p, n);
    len += n;
  }
  void add(const char* s) { add(s, strlen(s)); }
  void add(sym::Bytes b) { add(b.data(), b.size()); }
  void num(unsigned long v) {
    char t[32];
    add(t, size_t(snprintf(t, sizeof t, "%lu", v)));
  }
};

struct Round {
  Out frames{};
  unsigned count = 0;
};

void on_frame(void* p, const sym::FoundFrame& f) {
  Round& r = *static_cast<Round*>(p);
  r.count++;
  r.frames.add(f.debug_info ? "D\t" : "S\t");
  r.frames.add(f.name);
  r.frames.add("\t");
  r.frames.add(f.file);
  r.frames.add("\t");
  if (f.has_line) r.frames.num(f.line);
  r.frames.add("\t");
  if (f.has_line && f.column != 0) r.frames.num(f.column);
  r.frames.add("\n");
}

struct Rng {
  unsigned long s;
  unsigned long next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  unsigned long below(unsigned long n) { return n == 0 ? 0 : next() % n; }
};

void count_frame(void* p, const sym::FoundFrame& f) {
  unsigned long& n = *static_cast<unsigned long*>(p);
  n += 1 + f.name.size() + f.file.size();
  // Touch every byte reported: a view past its buffer shows under valgrind.
  for (u8 b : f.name) n += b;
  for (u8 b : f.file) n += b;
}

int mutate(unsigned long seed, unsigned long rounds, const char* path) {
  auto mapped = sym::of::Mmap::map_file(sym::of::Path::from_bytes(sym::c_bytes(path)));
  if (mapped.is_err()) return 2;
  sym::Bytes orig = mapped.unwrap_unchecked().bytes();
  sym::Object o;
  if (!o.parse(orig)) return 2;
  // Where to aim: the sections' byte ranges, debugging ones twice.
  struct Range {
    u64 off, len;
  };
  Range ranges[512];
  usize nr = 0;
  ranges[nr++] = {0, 64};
  for (const sym::SectionHeader& h : o.sections()) {
    if (nr + 2 > 512 || h.type == sym::SHT_NOBITS || h.offset > orig.size() || h.size > orig.size() - h.offset ||
        h.size == 0)
      continue;
    ranges[nr++] = {h.offset, h.size};
    if (h.type != sym::SHT_SYMTAB) ranges[nr++] = {h.offset, h.size};
  }
  unsigned long* addrs = static_cast<unsigned long*>(malloc((2 * o.symbols().len() + 8) * sizeof *addrs));
  usize na = 0;
  for (const sym::ParsedSym& ps : o.symbols()) {
    addrs[na++] = ps.address + ps.size / 2;
    addrs[na++] = ps.address + ps.size;
  }
  u8* buf = static_cast<u8*>(malloc(orig.size()));
  Rng rng{seed * 2654435761u + 1};
  unsigned long sink = 0;
  for (unsigned long r = 0; r < rounds; r++) {
    memcpy(buf, orig.data(), orig.size());
    unsigned long edits = 1 + rng.below(16);
    for (unsigned long e = 0; e < edits; e++) {
      Range g = ranges[rng.below(nr)];
      u64 at = g.off + rng.below(g.len);
      switch (rng.below(5)) {
        case 0: buf[at] ^= u8(1u << rng.below(8)); break;
        case 1: buf[at] = 0xff; break;
        case 2: buf[at] = 0; break;
        case 3: buf[at] = 0x80; break;
        default: {
          unsigned long v = rng.next();
          for (u64 k = 0; k < 4 && at + k < g.off + g.len; k++) buf[at + k] = u8(v >> (8 * k));
        }
      }
    }
    sym::Mapping* m = sym::mapping_over({buf, orig.size()});
    if (m == nullptr) continue;
    for (usize k = 0; k < na; k++) sym::frames_at(*m, addrs[k], count_frame, &sink);
    for (int k = 0; k < 8; k++) sym::frames_at(*m, rng.next(), count_frame, &sink);
    delete m;
  }
  free(buf);
  free(addrs);
  printf("%lu rounds, checksum %lu\n", rounds, sink);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--mutate") == 0)
    return mutate(strtoul(argv[2], nullptr, 10), strtoul(argv[3], nullptr, 10), argv[4]);
  int i = 1;
  unsigned long repeat = 1;
  for (; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--debug-dir") == 0) {
      sym::debug_dir = argv[i + 1];
    } else if (strcmp(argv[i], "--repeat") == 0) {
      repeat = strtoul(argv[i + 1], nullptr, 10);
      if (repeat == 0) repeat = 1;
    } else {
      break;
    }
  }
  if (i + 1 != argc) {
    fprintf(stderr, "usage: symbolize-tool [--debug-dir DIR] [--repeat N] OBJECT < addresses\n");
    return 2;
  }
  // Every address first, so that --repeat measures lookups only.
  unsigned long* addrs = nullptr;
  size_t n = 0, cap = 0;
  char line[256];
  while (fgets(line, sizeof line, stdin) != nullptr) {
    char* end;
    unsigned long a = strtoul(line, &end, 16);
    if (end == line) continue;
    if (n == cap) {
      cap = cap == 0 ? 1024 : cap * 2;
      addrs = static_cast<unsigned long*>(realloc(addrs, cap * sizeof *addrs));
      if (addrs == nullptr) abort();
    }
    addrs[n++] = a;
  }
  sym::Mapping* m = sym::open_mapping(argv[i]);
  Out out{};
  for (unsigned long round = 0; round < repeat; round++) {
    bool last = round + 1 == repeat;
    for (size_t k = 0; k < n; k++) {
      Round r;
      if (m != nullptr) sym::frames_at(*m, addrs[k], on_frame, &r);
      if (last) {
        char head[64];
        out.add(head, size_t(snprintf(head, sizeof head, "@ %lx %u\n", addrs[k], r.count)));
        out.add(r.frames.buf, r.frames.len);
      }
      free(r.frames.buf);
    }
  }
  fwrite(out.buf, 1, out.len, stdout);
  free(out.buf);
  free(addrs);
  delete m;
  return m == nullptr ? 1 : 0;
}
