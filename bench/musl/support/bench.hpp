// A small timing harness for musl benchmarks: each case measures the library
// and the C library's equivalent in the same process and prints a table of
// nanoseconds per operation with their ratio.
//
//   bench::Table t("allocation");
//   t.row("alloc+dealloc 32/8", [&](u64 n) { ... n iterations ... },   // library
//                               [&](u64 n) { ... n iterations ... });  // peer
//
// Timing: each side's iteration count grows until a run takes at least 20 ms;
// then the two sides run alternately, 9 times each, and each keeps its best
// run (the least disturbed one), so drift in the machine's load hits both.
#pragma once

#include <stdint.h>

namespace bench {

// Keeps a value alive so the optimizer cannot drop the work producing it.
template <class T>
inline void keep(T const& v) {
  asm volatile("" : : "r,m"(v) : "memory");
}
inline void clobber() { asm volatile("" : : : "memory"); }

using Run = void (*)(void*, uint64_t);
void ns_per_op_pair(Run a, void* ca, Run b, void* cb, double* out_a, double* out_b);

// Runs the program at path with argv and envp, its standard output on a
// pipe, and reads the two numbers it prints; false when it could not run,
// failed, or printed something else.
bool two_figures_of(char* path, char* const argv[], char* const envp[], double* first, double* second);

class Table {
 public:
  Table(const char* title, const char* ours = "vesk", const char* peer = "libc");
  ~Table();
  template <class A, class B>
  void row(const char* name, A&& ours, B&& peer) {
    double a, b;
    ns_per_op_pair([](void* c, uint64_t n) { (*static_cast<A*>(c))(n); }, &ours,
                   [](void* c, uint64_t n) { (*static_cast<B*>(c))(n); }, &peer, &a, &b);
    print_row(name, a, b);
  }

 // A row measured by the caller (for operations that need set-up between
  // runs): nanoseconds per operation of each side.
  void result(const char* name, double ours, double peer) { print_row(name, ours, peer); }

 private:
  void print_row(const char* name, double ours, double peer);
};

}  // namespace bench
