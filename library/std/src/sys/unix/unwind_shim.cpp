// What the linked-in unwinder (gcc's libgcc_eh, see docs/architecture.md)
// looks up beyond what musl exports, and a cache in front of its own lookup:
//  - `_dl_find_object`: the loaded object holding an address and its
//    PT_GNU_EH_FRAME segment. musl has no such call; the library answers from
//    its own table of loaded objects, filled from dl_iterate_phdr.
//  - `_Unwind_Find_FDE`: the unwinder's search for the unwind entry of a code
//    address, asked once for every frame it steps. The link wraps the calls
//    to it (--wrap=_Unwind_Find_FDE), and the library answers repeated
//    addresses from a cache before asking the unwinder's own search.
//  - `__pthread_key_create`: the unwinder takes its address as the sign that
//    threads may exist, and only then guards its one-time set-up with
//    pthread_once.
// All are hidden: they serve the unwinder inside this object only. Both
// caches rely on musl never unmapping a loaded object (its dlclose keeps it):
// an address, once found in an object, stays in it with the same entries.
#include <link.h>
#include <pthread.h>

#include "sys/unix/hg_annotate.hpp"
#include "vesk/core/base.hpp"

using vesk::u32;
using vesk::u64;
using vesk::usize;

namespace {

// The record the unwinder passes in (the x86-64 layout: no data base, no
// entry count). It reads only `eh_frame`.
struct FoundObject {
  unsigned long long flags;
  void* map_start;
  void* map_end;
  void* link_map;
  void* eh_frame;
  unsigned long long reserved[7];
};

// One loaded object: the span from its lowest to its highest loaded byte,
// and the address of its frame-header segment (0 without one).
struct Span {
  usize start;
  usize end;
  usize eh_frame;
};

Span span_of(const dl_phdr_info* info) noexcept {
  Span s{usize(-1), 0, 0};
  for (unsigned i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    usize at = usize(info->dlpi_addr) + usize(p.p_vaddr);
    if (p.p_type == PT_LOAD) {
      if (at < s.start) s.start = at;
      if (at + p.p_memsz > s.end) s.end = at + p.p_memsz;
    } else if (p.p_type == PT_GNU_EH_FRAME) {
      s.eh_frame = at;
    }
  }
  if (s.start > s.end) s.start = s.end = 0;
  return s;
}

// The table. A hit needs no call into the C library and no lock. It is
// sound only because musl never unmaps a loaded object, so a span once read
// stays the same object with the same unwind data; an object loaded later is
// a miss, and a miss refills the table when musl's count of loaded objects
// (dlpi_adds) has moved.
//
// Readers follow the sequence counter `seq`: even means stable; a refill
// makes it odd (the compare-and-swap that makes it odd is the refill's lock,
// so refills never wait for each other), writes, then makes it even again.
// A reader that saw it odd or changed answers by walking the loader's list
// itself. Every field is read and written with relaxed atomics.
constexpr unsigned MAX_OBJECTS = 64;
struct Table {
  u32 seq;
  u32 count;
  bool complete;  // every loaded object fitted
  u64 adds;       // dlpi_adds when filled
  Span spans[MAX_OBJECTS];
};
// The two caches sit in the large-data section, which the linker places
// after every object's .bss: in a static program the C library's start-up
// data then shares pages with the rest of .bss instead of lying 14 KiB
// further on, and a program that never unwinds faults in none of them.
#define VESK_AFTER_BSS __attribute__((section(".lbss.vesk_unwind_caches")))
VESK_AFTER_BSS Table TABLE;

template <class T>
T load(const T& v) noexcept {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <class T>
void store(T& v, T x) noexcept {
  __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}

enum class Lookup { Hit, Miss, Unsure };

Lookup search(usize pc, Span* out) noexcept {
  u32 n = load(TABLE.count);
  for (u32 i = 0; i < n && i < MAX_OBJECTS; ++i) {
    Span s{load(TABLE.spans[i].start), load(TABLE.spans[i].end), load(TABLE.spans[i].eh_frame)};
    if (pc >= s.start && pc < s.end) {
      *out = s;
      return Lookup::Hit;
    }
  }
  return load(TABLE.complete) ? Lookup::Miss : Lookup::Unsure;
}

u64 current_adds() noexcept {
  u64 adds = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* p) -> int {
        *static_cast<u64*>(p) = info->dlpi_adds;
        return 1;  // the first object carries the count
      },
      &adds);
  return adds;
}

void ignore_caches_in_helgrind() noexcept;

enum class Refill { Done, Unchanged, Busy };

// Refills the table (last seen at `seq`) unless no object was loaded since
// it was filled, or another thread is refilling it.
Refill refill(u32 seq) noexcept {
  if (seq == 0) ignore_caches_in_helgrind();
  u64 adds = current_adds();
  if (seq != 0 && adds == load(TABLE.adds)) return Refill::Unchanged;
  if (!__atomic_compare_exchange_n(&TABLE.seq, &seq, seq + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    return Refill::Busy;
  __atomic_thread_fence(__ATOMIC_RELEASE);
  struct Fill {
    u32 n;
    bool complete;
    u64 adds;
  } fill{0, true, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* p) -> int {
        Fill& f = *static_cast<Fill*>(p);
        if (f.n == 0) f.adds = info->dlpi_adds;
        if (f.n == MAX_OBJECTS) {
          f.complete = false;
          return 1;
        }
        Span s = span_of(info);
        Span& slot = TABLE.spans[f.n++];
        store(slot.start, s.start);
        store(slot.end, s.end);
        store(slot.eh_frame, s.eh_frame);
        return 0;
      },
      &fill);
  store(TABLE.count, fill.n);
  store(TABLE.complete, fill.complete);
  store(TABLE.adds, fill.adds);
  __atomic_store_n(&TABLE.seq, seq + 2, __ATOMIC_RELEASE);
  return Refill::Done;
}

// The answer without the table: one walk over the loader's list.
bool search_loaded(usize pc, Span* out) noexcept {
  struct Find {
    usize pc;
    Span* out;
  } find{pc, out};
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void* p) -> int {
               Find& f = *static_cast<Find*>(p);
               Span s = span_of(info);
               if (f.pc < s.start || f.pc >= s.end) return 0;
               *f.out = s;
               return 1;
             },
             &find) != 0;
}

}  // namespace

extern "C" int _dl_find_object(void* address, FoundObject* result) noexcept {
  usize pc = usize(address);
  Span s;
  bool found = false;
  for (int attempt = 0;; ++attempt) {
    u32 seq = __atomic_load_n(&TABLE.seq, __ATOMIC_ACQUIRE);
    Lookup r = Lookup::Unsure;
    if (!(seq & 1)) {
      r = search(pc, &s);
      __atomic_thread_fence(__ATOMIC_ACQUIRE);
      if (load(TABLE.seq) != seq) r = Lookup::Unsure;
    }
    if (r == Lookup::Hit) {
      found = true;
      break;
    }
    // The first lookup of the process fills the table; a later miss refills
    // it if objects were loaded since, then looks again. A miss in a
    // complete table that is current (or that this lookup just filled) is
    // an address in no object. Anything else walks the loader's list.
    if (attempt == 0 && !(seq & 1) && (r == Lookup::Miss || seq == 0)) {
      Refill f = refill(seq);
      if (f == Refill::Done) continue;
      if (f == Refill::Unchanged) break;
    } else if (attempt == 1 && r == Lookup::Miss) {
      break;
    }
    found = search_loaded(pc, &s);
    break;
  }
  if (!found) return -1;
  *result = FoundObject{};
  result->map_start = reinterpret_cast<void*>(s.start);
  result->map_end = reinterpret_cast<void*>(s.end);
  result->eh_frame = reinterpret_cast<void*>(s.eh_frame);
  return 0;
}

namespace {

// What the unwinder's search returns beside the entry: the bases that the
// entry's pointer encodings may be relative to.
struct EhBases {
  void* tbase;
  void* dbase;
  void* func;
};

// Code address -> unwind entry, direct-mapped. Each slot has its own
// sequence counter, used as in the object table: a writer makes it odd with
// a compare-and-swap (and gives up if another thread holds it), writes, and
// makes it even again; a reader takes the slot only if the counter was even
// and unchanged around its reads. Only found entries are kept. The unwinder
// has no other source of entries (its registration calls are hidden and the
// library never makes them), so an address's answer never changes.
struct FdeSlot {
  u64 seq;
  usize pc;
  const void* fde;
  EhBases bases;
};
constexpr unsigned FDE_SLOTS_LOG2 = 8;
VESK_AFTER_BSS FdeSlot FDE_CACHE[1u << FDE_SLOTS_LOG2];

// helgrind cannot follow a sequence counter, so it is told to leave both
// caches alone; the first lookup of the process does so before either is
// written. Nothing outside valgrind.
void ignore_caches_in_helgrind() noexcept {
  VESK_HG_IGNORE(&TABLE, sizeof TABLE);
  VESK_HG_IGNORE(FDE_CACHE, sizeof FDE_CACHE);
}

}  // namespace

extern "C" const void* __real__Unwind_Find_FDE(void* pc, EhBases* bases);

extern "C" const void* __wrap__Unwind_Find_FDE(void* pc, EhBases* bases) {
  usize key = usize(pc);
  FdeSlot& slot = FDE_CACHE[(key * 0x9E3779B97F4A7C15ull) >> (64 - FDE_SLOTS_LOG2)];
  u64 seq = __atomic_load_n(&slot.seq, __ATOMIC_ACQUIRE);
  if (!(seq & 1)) {
    usize at = load(slot.pc);
    const void* fde = load(slot.fde);
    EhBases b{load(slot.bases.tbase), load(slot.bases.dbase), load(slot.bases.func)};
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (at == key && fde != nullptr && load(slot.seq) == seq) {
      *bases = b;
      return fde;
    }
  }
  const void* fde = __real__Unwind_Find_FDE(pc, bases);
  if (fde != nullptr && !(seq & 1) &&
      __atomic_compare_exchange_n(&slot.seq, &seq, seq + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    __atomic_thread_fence(__ATOMIC_RELEASE);
    store(slot.pc, key);
    store(slot.fde, fde);
    store(slot.bases.tbase, bases->tbase);
    store(slot.bases.dbase, bases->dbase);
    store(slot.bases.func, bases->func);
    __atomic_store_n(&slot.seq, seq + 2, __ATOMIC_RELEASE);
  }
  return fde;
}

extern "C" int __pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) noexcept {
  return pthread_key_create(key, destructor);
}
