// The resolver in a running process: call sites in the program and in the
// shared object by name, file, line and column, inlined chains, addresses in
// no object, the symbol records' text forms, and the most-recently-used cache
// of four opened objects.
#include <dlfcn.h>
#include <sys/auxv.h>

#include "harness.hpp"
#include "symbolize/symbolize.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/backtrace/symbolize.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/core/str/mod.hpp"

using namespace vesk;
using core::str;
namespace bt = vesk::backtrace;

extern "C" void* __vesk_alloc(usize size, usize align);
extern "C" void __vesk_dealloc(void* ptr, usize size, usize align);

namespace {

struct Seen {
  alloc::Vec<u8> name;
  alloc::Vec<u8> file;
  core::Option<u32> line;
  core::Option<u32> column;
  bool debug_info;
};

alloc::Vec<Seen> resolve_all(void* addr) {
  alloc::Vec<Seen> out;
  bt::resolve(addr, [&](const bt::Symbol& s) {
    Seen e{};
    auto n = s.name_bytes();
    if (n.is_some()) e.name.extend_from_slice(n.unwrap_unchecked());
    auto f = s.filename_raw();
    if (f.is_some()) e.file.extend_from_slice(f.unwrap_unchecked());
    e.line = s.lineno();
    e.column = s.colno();
    e.debug_info = s.kind() == bt::Symbol::Kind::DebugInfo;
    out.push(::std::move(e));
  });
  return out;
}

str text(const alloc::Vec<u8>& v) { return str::from_utf8_unchecked(reinterpret_cast<const char*>(v.as_ptr()), v.len()); }

// The return address of the call to here(): a point inside the caller.
__attribute__((noinline)) void* here() {
  void* ra = __builtin_return_address(0);
  asm volatile("" ::: "memory");
  return ra;
}

int call_line_plain = 0;
__attribute__((noinline)) void* plain_caller() {
  call_line_plain = __LINE__ + 1;
  void* ra = here();
  asm volatile("" ::: "memory");
  return ra;
}

int call_line_inner = 0, call_line_outer = 0;
static inline __attribute__((always_inline)) void* inlined_step() {
  call_line_inner = __LINE__ + 1;
  void* ra = here();
  asm volatile("" ::: "memory");
  return ra;
}
__attribute__((noinline)) void* inlining_caller() {
  call_line_outer = __LINE__ + 1;
  void* ra = inlined_step();
  asm volatile("" ::: "memory");
  return ra;
}

}  // namespace

VESK_TEST(call_site_in_program_has_name_file_line_column) {
  void* ra = plain_caller();
  alloc::Vec<Seen> got = resolve_all(ra);
  CHECK_EQ(got.len(), usize(1));
  if (got.is_empty()) return;
  CHECK(got[0].debug_info);
  CHECK(text(got[0].name).contains("plain_caller"));
  CHECK(text(got[0].file).ends_with("tests/backtrace/symbolize_test.cpp"));
  CHECK(text(got[0].file).starts_with("/"));
  CHECK_EQ(got[0].line, core::Option<u32>(core::Some(u32(call_line_plain))));
  CHECK(got[0].column.is_some());
}

VESK_TEST(inlined_call_gives_inner_frame_then_its_caller) {
  void* ra = inlining_caller();
  alloc::Vec<Seen> got = resolve_all(ra);
  CHECK_EQ(got.len(), usize(2));
  if (got.len() != 2) return;
  CHECK(text(got[0].name).contains("inlined_step"));
  CHECK_EQ(got[0].line, core::Option<u32>(core::Some(u32(call_line_inner))));
  CHECK(text(got[1].name).contains("inlining_caller"));
  CHECK_EQ(got[1].line, core::Option<u32>(core::Some(u32(call_line_outer))));
  CHECK(text(got[1].file).ends_with("symbolize_test.cpp"));
}

VESK_TEST(function_in_shared_object_resolves_by_its_entry) {
  // One past the entry: the resolver subtracts 1 from return addresses.
  void* a = reinterpret_cast<void*>(reinterpret_cast<usize>(&__vesk_alloc) + 1);
  alloc::Vec<Seen> got = resolve_all(a);
  CHECK(!got.is_empty());
  if (got.is_empty()) return;
  CHECK_EQ(text(got.last()->name), str("__vesk_alloc"));
  CHECK(text(got.last()->file).ends_with(".cpp"));
}

VESK_TEST(addresses_outside_every_object_report_nothing) {
  int on_stack = 0;
  void* heap = __vesk_alloc(64, 8);
  void* cases[] = {nullptr, reinterpret_cast<void*>(1), reinterpret_cast<void*>(0x1000), heap,
                   reinterpret_cast<void*>(~usize(0))};
  (void)on_stack;
  for (void* a : cases) CHECK_EQ(resolve_all(a).len(), usize(0));
  __vesk_dealloc(heap, 64, 8);
  usize n[4];
  CHECK_EQ(bt::symbolize::cached_libraries(n, 4), usize(0));
}

VESK_TEST(symbol_text_forms) {
  static const u8 name[] = {'m', 'a', 'i', 'n'};
  static const u8 file[] = {'/', 'a', '.', 'c'};
  static const u8 bad[] = {'a', 0xff, 'b', 0xe2, 0x82, 'c'};
  struct Case {
    bt::Symbol sym;
    str debug;
  } cases[] = {
      {bt::Symbol::debug_info({name, 4}, 0x10, {file, 4}, true, 7, 3),
       "Symbol { name: \"main\", addr: 0x10, lineno: 7 }"},
      {bt::Symbol::debug_info({}, 0x20, {}, false, 0, 0), "Symbol { addr: 0x20 }"},
      {bt::Symbol::symbol_table({name, 4}), "Symbol { name: \"main\" }"},
      {bt::Symbol::symbol_table({bad, sizeof bad}), "Symbol { name: \"a\\xFFb\\xE2\\x82c\" }"},
  };
  for (const Case& c : cases) {
    vesk_test::FixedSink s;
    core::fmt::Formatter f(s);
    CHECK(c.sym.fmt_debug(f).is_ok());
    CHECK_EQ(s.text(), c.debug);
  }
  // A name is text when it is valid UTF-8; its Display shows each invalid
  // sequence as U+FFFD and keeps the valid bytes around it.
  bt::SymbolName sn({bad, sizeof bad});
  CHECK(sn.as_str().is_none());
  CHECK(!sn.is_demangled());
  vesk_test::FixedSink s;
  core::fmt::Formatter f(s);
  CHECK(sn.fmt_display(f).is_ok());
  CHECK_EQ(s.text(), str("a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c"));
  bt::SymbolName good({name, 4});
  CHECK_EQ(good.as_str(), core::Option<str>(core::Some(str("main"))));
  CHECK(!good.is_demangled());
}

VESK_TEST(names_are_demangled_when_the_demangler_accepts_them) {
  struct Case {
    str raw;
    bool demangled;
    str display, alternate, as_str;
  } cases[] = {
      {"_ZN3foo3bar17h0123456789abcdefE", true, "foo::bar::h0123456789abcdef", "foo::bar",
       "_ZN3foo3bar17h0123456789abcdefE"},
      // The demangler cuts an LLVM suffix off before it starts.
      {"_ZN3foo3bar17h0123456789abcdefE.llvm.1234", true, "foo::bar::h0123456789abcdef", "foo::bar",
       "_ZN3foo3bar17h0123456789abcdefE"},
      // A C++ name that is not a Vesk one, and a C name, stay as they are.
      {"_Z6middlei", false, "_Z6middlei", "_Z6middlei", "_Z6middlei"},
      {"main", false, "main", "main", "main"},
  };
  for (const Case& c : cases) {
    bt::SymbolName n({reinterpret_cast<const u8*>(c.raw.as_ptr()), c.raw.len()});
    CHECK_EQ(n.is_demangled(), c.demangled);
    vesk_test::FixedSink plain, alt;
    VESK_WRITE(plain, "{}", n);
    VESK_WRITE(alt, "{:#}", n);
    CHECK_EQ(plain.text(), c.display);
    CHECK_EQ(alt.text(), c.alternate);
    CHECK_EQ(n.as_str(), core::Option<str>(core::Some(c.as_str)));
  }
  // Bytes that are not UTF-8 are never offered to the demangler.
  static const u8 bad[] = {'_', 'Z', 'N', '3', 'f', 0xff, 'o', 'E'};
  CHECK(!bt::SymbolName({bad, sizeof bad}).is_demangled());
}

namespace {
using Fn = int (*)(int);
Fn load_fixture(int n) {
  char path[512];
  const char* dir = SYMFIX_DIR;
  usize k = 0;
  for (; dir[k] != 0 && k < 400; k++) path[k] = dir[k];
  const char* tail = "/libsymfixN.so";
  for (usize i = 0; tail[i] != 0; i++) path[k++] = tail[i] == 'N' ? char('0' + n) : tail[i];
  path[k] = 0;
  void* h = dlopen(path, RTLD_NOW);
  if (h == nullptr) return nullptr;
  char sym[] = "fixture_fn_N";
  sym[11] = char('0' + n);
  return reinterpret_cast<Fn>(dlsym(h, sym));
}
void* inside(Fn f) { return reinterpret_cast<void*>(reinterpret_cast<usize>(f) + 1); }
}  // namespace

VESK_TEST(cache_keeps_four_objects_most_recent_first) {
  // Loaded before the first lookup: the object list is taken once.
  Fn f1 = load_fixture(1), f2 = load_fixture(2), f3 = load_fixture(3);
  CHECK(f1 != nullptr && f2 != nullptr && f3 != nullptr);
  if (f1 == nullptr || f2 == nullptr || f3 == nullptr) return;
  void* prog = plain_caller();
  void* lib = reinterpret_cast<void*>(reinterpret_cast<usize>(&__vesk_alloc) + 1);
  void* addrs[] = {prog, inside(f1), inside(f2), inside(f3), lib};
  usize ids[5];
  for (usize i = 0; i < 5; i++) {
    u64 stated;
    CHECK(bt::symbolize::find_library(u64(reinterpret_cast<usize>(addrs[i])) - 1, ids[i], stated));
  }
  // Each fixture names its one function from its symbol table.
  const char* names[] = {"fixture_fn_1", "fixture_fn_2", "fixture_fn_3"};
  for (usize i = 0; i < 3; i++) {
    alloc::Vec<Seen> got = resolve_all(addrs[1 + i]);
    CHECK(!got.is_empty());
    if (!got.is_empty()) CHECK_EQ(text(got.last()->name), str::from_utf8_unchecked(names[i], 12));
  }
  usize order[4];
  CHECK_EQ(bt::symbolize::cached_libraries(order, 4), usize(3));
  CHECK_EQ(order[0], ids[3]);
  CHECK_EQ(order[2], ids[1]);

  // A hit moves its object to the front without changing the others' order.
  resolve_all(addrs[1]);
  CHECK_EQ(bt::symbolize::cached_libraries(order, 4), usize(3));
  CHECK_EQ(order[0], ids[1]);
  CHECK_EQ(order[1], ids[3]);
  CHECK_EQ(order[2], ids[2]);

  // The fourth and fifth objects: the fifth evicts the least recently used.
  resolve_all(addrs[0]);
  CHECK_EQ(bt::symbolize::cached_libraries(order, 4), usize(4));
  resolve_all(addrs[4]);
  CHECK_EQ(bt::symbolize::cached_libraries(order, 4), usize(4));
  usize want[4] = {ids[4], ids[0], ids[1], ids[3]};
  for (usize i = 0; i < 4; i++) CHECK_EQ(order[i], want[i]);
  // The evicted object opens again on its next lookup.
  alloc::Vec<Seen> again = resolve_all(addrs[2]);
  CHECK(!again.is_empty());
  bt::symbolize::cached_libraries(order, 4);
  CHECK_EQ(order[0], ids[2]);
}

VESK_TEST(object_without_a_file_is_not_cached) {
  // The kernel's vDSO is in the loader's list but has no file to open.
  usize vdso = getauxval(AT_SYSINFO_EHDR);
  if (vdso == 0) return;
  usize lib;
  u64 stated;
  if (!bt::symbolize::find_library(vdso + 0x10, lib, stated)) return;
  CHECK_EQ(resolve_all(reinterpret_cast<void*>(vdso + 0x11)).len(), usize(0));
  usize order[4];
  CHECK_EQ(bt::symbolize::cached_libraries(order, 4), usize(0));
}
