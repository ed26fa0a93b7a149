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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "symbolize/mapping.hpp"

namespace sym = vesk::backtrace::symbolize;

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

}  // namespace

int main(int argc, char** argv) {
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
