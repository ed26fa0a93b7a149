// The C++ standard headers inside a program of the library: their failures
// are panics with the exception's text, the headers' catch-and-rethrow clean-
// ups unwind a panic without leaking, standard algorithms run over the
// library's Vec, std::string_view meets the library's text types, and the
// runtime pieces behind the containers and atomics hold their contracts.
#include <any>
#include <array>
#include <atomic>
#include <bitset>
#include <charconv>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/thread/mod.hpp"

using namespace vesk;
using core::str;
namespace vthread = vesk::std::thread;

namespace {

// An argument the optimiser cannot see through.
[[gnu::noinline]] size_t opaque(size_t n) {
  asm volatile("" : "+r"(n));
  return n;
}

struct Mine : ::std::exception {
  const char* what() const noexcept override { return "mine: \xff broken"; }
};
struct Tagged {
  virtual ~Tagged() = default;
  long tag = 7;
};
// The std::exception part sits after another base: found at its offset.
struct Second : Tagged, ::std::exception {
  const char* what() const noexcept override { return "second base"; }
};
// Through a virtual base: the offset comes from the object's vtable.
struct Virtual : Tagged, virtual ::std::exception {
  const char* what() const noexcept override { return "virtual base"; }
};
struct Plain {
  int x;
};

[[noreturn]] [[gnu::noinline]] void throw_mine() { throw Mine(); }
[[noreturn]] [[gnu::noinline]] void throw_second() { throw Second(); }
[[noreturn]] [[gnu::noinline]] void throw_virtual() { throw Virtual(); }
[[noreturn]] [[gnu::noinline]] void throw_plain() { throw Plain{1}; }
struct Derived : ::std::runtime_error {
  using ::std::runtime_error::runtime_error;
};
[[noreturn]] [[gnu::noinline]] void throw_derived() { throw Derived("derived: " + ::std::to_string(opaque(12))); }

struct PanicCase {
  const char* name;
  void (*run)();
  str message;
};

// Each failure ends as a panic that a catch boundary catches, with the text
// of the exception the header would have thrown.
const PanicCase PANIC_CASES[] = {
    {"vector::at", [] { ::std::vector<int> v(3); (void)v.at(opaque(5)); },
     "vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)"},
    {"vector<bool>::at", [] { ::std::vector<bool> v(2); (void)v.at(opaque(2)); },
     "vector<bool>::_M_range_check: __n (which is 2) >= this->size() (which is 2)"},
    {"deque::at", [] { ::std::deque<int> d; (void)d.at(opaque(4)); },
     "deque::_M_range_check: __n (which is 4)>= this->size() (which is 0)"},  // the header's own spacing
    {"array::at", [] { ::std::array<int, 4> a{}; (void)a.at(opaque(7)); },
     "array::at: __n (which is 7) >= _Nm (which is 4)"},
    {"string::at", [] { ::std::string s = "abc"; (void)s.at(opaque(10)); },
     "basic_string::at: __n (which is 10) >= this->size() (which is 3)"},
    {"string::substr", [] { ::std::string s = "abc"; (void)s.substr(opaque(9)); },
     "basic_string::substr: __pos (which is 9) > this->size() (which is 3)"},
    {"string_view::at", [] { ::std::string_view s = "ab"; (void)s.at(opaque(9)); },
     "basic_string_view::at: __pos (which is 9) >= this->size() (which is 2)"},
    {"map::at", [] { ::std::map<int, int> m{{1, 2}}; (void)m.at(int(opaque(3))); }, "map::at"},
    {"unordered_map::at", [] { ::std::unordered_map<int, int> m{{1, 2}}; (void)m.at(int(opaque(3))); },
     "unordered_map::at"},
    {"bitset::set", [] { ::std::bitset<8> b; b.set(opaque(100)); },
     "bitset::set: __position (which is 100) >= _Nb (which is 8)"},
    {"stoi invalid", [] { (void)::std::stoi(::std::string(opaque(1), 'x')); }, "stoi"},
    {"stoi range", [] { (void)::std::stoi(::std::string(opaque(12), '9')); }, "stoi"},
    {"vector::reserve", [] { ::std::vector<int> v; v.reserve(opaque(size_t(-1) / 2)); }, "vector::reserve"},
    {"string too long", [] { ::std::string s; s.resize(opaque(size_t(-1))); }, "basic_string::_M_replace_aux"},
    {"allocation too large", [] { ::std::string s; s.resize(opaque(size_t(-1) / 2)); }, "std::bad_alloc"},
    {"optional::value", [] { ::std::optional<int> o; if (opaque(1)) (void)o.value(); }, "bad optional access"},
    {"variant get", [] { ::std::variant<int, long> v = long(opaque(1)); (void)::std::get<int>(v); },
     "std::get: wrong index for variant"},
    {"any_cast", [] { ::std::any a = int(opaque(1)); (void)::std::any_cast<long>(a); }, "bad any_cast"},
    {"empty function", [] { ::std::function<void()> f; if (opaque(1)) f(); }, "bad_function_call"},
    {"expired weak_ptr", [] { ::std::weak_ptr<int> w; if (opaque(1)) ::std::shared_ptr<int> s(w); }, "bad_weak_ptr"},
    {"own exception", [] { if (opaque(1)) throw_mine(); }, "mine: \uFFFD broken"},
    {"exception as second base", [] { if (opaque(1)) throw_second(); }, "second base"},
    {"exception as virtual base", [] { if (opaque(1)) throw_virtual(); }, "virtual base"},
    {"not an exception", [] { if (opaque(1)) throw_plain(); }, "a C++ exception of type `N12_GLOBAL__N_15PlainE` was thrown"},
    {"runtime_error", [] { if (opaque(1)) throw ::std::runtime_error("disk on fire"); }, "disk on fire"},
    {"out_of_range from a string", [] { if (opaque(1)) throw ::std::out_of_range(::std::string(opaque(3), 'z') + " gone"); },
     "zzz gone"},
    {"derived runtime_error", [] { if (opaque(1)) throw_derived(); }, "derived: 12"},
};

}  // namespace

VESK_TEST(header_failures_are_panics) {
  for (const PanicCase& c : PANIC_CASES) {
    auto run = vesk_test::in_child([&c] { c.run(); });
    if (!run.panicked) ::vesk_test::fail(__FILE__, __LINE__, c.name);
    CHECK_EQ(run.message, c.message);
  }
}

[[gnu::noinline]] const char* odd_format() { return "a %% b %s c %zu %d%"; }

// The helpers' own texts: the format subset of the range helper, the C
// library's text of an error number, the future and stream errors.
VESK_TEST(throw_helper_texts) {
  struct Case {
    void (*run)();
    const char* message;
  };
  static const Case cases[] = {
      // Not a literal: the compiler would hold %d and the trailing % against it.
      {[] { ::std::__throw_out_of_range_fmt(odd_format(), "x\xff", opaque(70)); }, "a % b x\uFFFD c 70 %d%"},
      {[] { ::std::__throw_out_of_range_fmt("%zu%zu", opaque(0), size_t(-1)); }, "018446744073709551615"},
      {[] { ::std::__throw_future_error(int(opaque(4))); }, "Broken promise"},
      {[] { ::std::__throw_future_error(int(opaque(99))); }, "Unknown error"},
      {[] { ::std::__throw_ios_failure("basic_ios::clear"); }, "basic_ios::clear: iostream error"},
      {[] { ::std::__throw_bad_alloc(); }, "std::bad_alloc"},
      {[] { ::std::__throw_bad_cast(); }, "std::bad_cast"},
      {[] { ::std::__throw_logic_error(nullptr); }, ""},
  };
  for (const Case& c : cases) CHECK_EQ(vesk_test::panic_message(c.run), str::from_c_unchecked(c.message));
  char expected[200];
  snprintf(expected, sizeof expected, "%s", strerror(EDEADLK));
  CHECK_EQ(vesk_test::panic_message([] { ::std::__throw_system_error(int(opaque(EDEADLK))); }),
           str::from_c_unchecked(expected));
}

// What the default hook reports: the exception's text as the panic message.
VESK_TEST(out_of_range_reports_as_a_panic) {
  auto run = vesk_test::in_child([] { ::std::vector<int> v(3); (void)v.at(opaque(5)); });
  CHECK(run.panicked);
  str err = run.outcome.stderr_text();
  CHECK(err.contains("panicked at"));
  CHECK(err.contains("vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)"));
}

// A main function that fails an at() ends the program as a panic: the
// report on standard error and exit status 101.
VESK_TEST(out_of_range_ends_main_as_a_panic) {
  const auto& o = vesk_test::forked([] {
    execl(AT_PANIC_HELPER, AT_PANIC_HELPER, static_cast<char*>(nullptr));
    _exit(127);
  });
  CHECK(o.exited_with(101));
  str err = o.stderr_text();
  CHECK(err.contains("thread 'main' panicked at"));
  CHECK(err.contains("vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)"));
}

namespace {
int live = 0;
// Copies panic once the budget is spent, as a throwing copy would throw.
int copies_left = 0;
struct Bomb {
  int v;
  explicit Bomb(int x) : v(x) { ++live; }
  Bomb(const Bomb& o) : v(o.v) {
    if (copies_left-- == 0) VESK_PANIC("copy {} refused", v);
    ++live;
  }
  Bomb& operator=(const Bomb&) = default;
  ~Bomb() { --live; }
  bool operator<(const Bomb& o) const { return v < o.v; }
};
}  // namespace

// The headers clean up after a failing element with catch (...) { undo;
// throw; }: the panic goes on unwinding from the rethrow, everything built so
// far is destroyed, and nothing leaks (memcheck checks the memory).
VESK_TEST(rethrow_continues_the_panic) {
  struct Case {
    const char* name;
    void (*run)();
  };
  static const Case cases[] = {
      {"vector growth", [] {
         ::std::vector<Bomb> v;
         v.reserve(4);
         for (int i = 0; i < 4; ++i) v.emplace_back(i);
         copies_left = int(opaque(2));
         v.emplace_back(9);  // moves may throw, so growing copies
       }},
      {"vector copy", [] {
         ::std::vector<Bomb> v;
         for (int i = 0; i < 6; ++i) v.emplace_back(i);
         copies_left = int(opaque(3));
         ::std::vector<Bomb> w = v;
       }},
      {"deque copy", [] {
         ::std::deque<Bomb> d;
         for (int i = 0; i < 600; ++i) d.emplace_back(i);
         copies_left = int(opaque(300));
         ::std::deque<Bomb> e = d;
       }},
      {"map copy", [] {
         ::std::map<int, Bomb> m;
         for (int i = 0; i < 20; ++i) m.emplace(i, Bomb(i));
         copies_left = int(opaque(10));
         ::std::map<int, Bomb> n = m;
       }},
      {"list copy", [] {
         ::std::list<Bomb> l;
         for (int i = 0; i < 10; ++i) l.emplace_back(i);
         copies_left = int(opaque(5));
         ::std::list<Bomb> k = l;
       }},
      {"unordered_map copy", [] {
         ::std::unordered_map<int, Bomb> m;
         for (int i = 0; i < 30; ++i) m.emplace(i, Bomb(i));
         copies_left = int(opaque(15));
         ::std::unordered_map<int, Bomb> n = m;
       }},
      {"own catch and rethrow", [] {
         ::std::vector<Bomb> v;
         v.emplace_back(1);
         try {
           copies_left = int(opaque(0));
           Bomb copy = v[0];
         } catch (...) {
           v.clear();
           throw;
         }
       }},
  };
  for (const Case& c : cases) {
    auto run = vesk_test::in_child([&c] {
      live = 0;
      copies_left = 1 << 30;
      // Whatever unwinds, the objects count back to zero on the way out.
      struct Check {
        ~Check() {
          if (live != 0) ::vesk_test::fail(__FILE__, __LINE__, "objects left alive");
        }
      } check;
      c.run();
    });
    if (!run.panicked) ::vesk_test::fail(__FILE__, __LINE__, c.name);
    CHECK(run.message.view().starts_with("copy ") && run.message.view().ends_with(" refused"));
  }
}

namespace {
// The library's text types and std::string_view meet through bytes: a view of
// a str is always valid; a str of a view is checked.
::std::string_view view_of(str s) { return {reinterpret_cast<const char*>(s.as_ptr()), s.len()}; }
core::Option<str> str_of(::std::string_view v) {
  auto r = str::from_utf8(::std::span<const u8>(reinterpret_cast<const u8*>(v.data()), v.size()));
  if (r.is_err()) return core::None;
  return core::Some(r.unwrap_unchecked());
}
}  // namespace

// std::uncaught_exceptions counts a panic while it unwinds through a frame,
// not while a catch (...) handler holds it.
VESK_TEST(uncaught_exceptions_sees_unwinding_panics) {
  static int seen_unwinding, seen_in_handler;
  seen_unwinding = seen_in_handler = -1;
  struct Watch {
    ~Watch() { seen_unwinding = ::std::uncaught_exceptions(); }
  };
  CHECK_EQ(::std::uncaught_exceptions(), 0);
  auto run = vesk_test::in_child([] {
    try {
      Watch w;
      if (opaque(1)) throw ::std::runtime_error("watched");
    } catch (...) {
      seen_in_handler = ::std::uncaught_exceptions();
      if (seen_unwinding != 1 || seen_in_handler != 0) ::vesk_test::fail(__FILE__, __LINE__, "counts while unwinding");
      throw;
    }
  });
  CHECK(run.panicked);
  CHECK_EQ(run.message, str("watched"));
}

// The standard algorithms over a Vec's elements, trivially copyable or not.
VESK_TEST(sort_over_a_vec) {
  alloc::Vec<i64> v;
  u64 x = 0x9E3779B97F4A7C15ull ^ opaque(1);
  for (int i = 0; i < 1000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    v.push(i64(x % 2001) - 1000);
  }
  i64 sum = 0;
  for (i64 e : v) sum += e;
  ::std::sort(v.begin(), v.end());
  CHECK(::std::is_sorted(v.begin(), v.end()));
  i64 after = 0;
  for (i64 e : v) after += e;
  CHECK_EQ(after, sum);
  CHECK_EQ(v.len(), usize(1000));

  alloc::Vec<alloc::String> words;
  for (str w : {str("pear"), str("apple"), str("fig"), str("kiwi"), str("banana"), str("apple")})
    words.push(alloc::String::from(w));
  ::std::stable_sort(words.begin(), words.end(),
                     [](const alloc::String& a, const alloc::String& b) { return view_of(a) < view_of(b); });
  const str sorted[] = {"apple", "apple", "banana", "fig", "kiwi", "pear"};
  for (usize i = 0; i < 6; ++i) CHECK(words[i].as_str() == sorted[i]);
  auto last = ::std::unique(words.begin(), words.end(),
                            [](const alloc::String& a, const alloc::String& b) { return a.as_str() == b.as_str(); });
  CHECK_EQ(usize(last - words.begin()), usize(5));
}

VESK_TEST(string_view_and_text) {
  alloc::String owned = alloc::String::from(str("h\u00e9llo, w\u00f6rld"));
  ::std::string_view v = view_of(owned.as_str());
  CHECK_EQ(v.size(), owned.len());
  CHECK_EQ(v.find("w\u00f6"), size_t(8));
  ::std::string copy(v.substr(0, 6));
  CHECK(copy == "h\u00e9llo");
  core::Option<str> back = str_of(v.substr(8));
  CHECK(back.is_some() && back.unwrap_unchecked() == str("w\u00f6rld"));
  // A view that cuts a character in two is no str.
  CHECK(str_of(v.substr(0, 2)).is_none());
  CHECK(str_of(::std::string_view("\xff", 1)).is_none());
  CHECK(str_of(::std::string_view()).is_some());
  alloc::String again = alloc::String::from(str_of(::std::string_view(copy)).unwrap_unchecked());
  CHECK(again.as_str() == str("h\u00e9llo"));
}

VESK_TEST(unique_ptr_inside_a_vec) {
  live = 0;
  {
    alloc::Vec<::std::unique_ptr<Bomb>> v;
    for (int i = 0; i < 200; ++i) v.push(::std::make_unique<Bomb>(i));  // grows, moving the owners
    CHECK_EQ(live, 200);
    core::Option<::std::unique_ptr<Bomb>> top = v.pop();
    CHECK(top.is_some() && top.unwrap_unchecked()->v == 199);
    ::std::unique_ptr<Bomb> taken = ::std::move(v[10]);
    CHECK(v[10] == nullptr && taken->v == 10);
    ::std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
      return (a ? a->v : -1) > (b ? b->v : -1);
    });
    CHECK(v[0]->v == 198 && v[v.len() - 1] == nullptr);
    v.truncate(50);
    CHECK_EQ(live, 50 + 1 + 1);
  }
  CHECK_EQ(live, 0);
}

// shared_ptr's counts are atomic: copies made and dropped on several of the
// library's threads at once leave the count exact.
VESK_TEST(shared_ptr_across_threads) {
  auto shared = ::std::make_shared<int>(5);
  ::std::weak_ptr<int> weak = shared;
  constexpr int THREADS = 4;
  core::Option<vthread::JoinHandle<long>> hs[THREADS];
  for (int t = 0; t < THREADS; ++t) {
    hs[t] = core::Some(vthread::spawn([shared] {
      long seen = 0;
      for (int i = 0; i < 20000; ++i) {
        ::std::shared_ptr<int> copy = shared;
        ::std::shared_ptr<int> locked = ::std::weak_ptr<int>(copy).lock();
        seen += *locked;
      }
      return seen;
    }));
  }
  for (auto& h : hs) {
    auto joined = ::std::move(h.unwrap_unchecked()).join();
    CHECK(joined.is_ok() && joined.unwrap_unchecked() == 20000L * 5);
  }
  CHECK_EQ(shared.use_count(), 1L);
  shared.reset();
  CHECK(weak.expired());
}

namespace {
struct alignas(16) Pair {
  u64 a, b;
};
}  // namespace

// 16-byte atomics: compare-and-swap from several threads never loses an update
// and never tears the pair.
VESK_TEST(sixteen_byte_atomics) {
  ::std::atomic<Pair> pair{Pair{0, 0}};
  Pair p = pair.load();
  CHECK(p.a == 0 && p.b == 0);
  pair.store(Pair{1, u64(-1)});
  Pair old = pair.exchange(Pair{2, 3});
  CHECK(old.a == 1 && old.b == u64(-1));
  Pair wrong{9, 9};
  CHECK(!pair.compare_exchange_strong(wrong, Pair{0, 0}));
  CHECK(wrong.a == 2 && wrong.b == 3);
  pair.store(Pair{0, 0});
  constexpr int THREADS = 4, ROUNDS = 5000;
  core::Option<vthread::JoinHandle<Unit>> hs[THREADS];
  for (int t = 0; t < THREADS; ++t) {
    hs[t] = core::Some(vthread::spawn([&pair] {
      for (int i = 0; i < ROUNDS; ++i) {
        Pair seen = pair.load();
        while (!pair.compare_exchange_weak(seen, Pair{seen.a + 1, seen.b + 2})) {
          if (seen.b != 2 * seen.a) ::vesk_test::fail(__FILE__, __LINE__, "torn pair");
        }
      }
      return unit;
    }));
  }
  for (auto& h : hs) CHECK(::std::move(h.unwrap_unchecked()).join().is_ok());
  Pair end = pair.load();
  CHECK_EQ(end.a, u64(THREADS * ROUNDS));
  CHECK_EQ(end.b, u64(2 * THREADS * ROUNDS));
}

// Bucket counts: the smallest prime at or above the request, and growth to at
// least twice the buckets once the load factor would be passed.
VESK_TEST(prime_bucket_policy) {
  ::std::__detail::_Prime_rehash_policy policy(1.0f);
  struct Step {
    size_t n, buckets;
  };
  const Step steps[] = {{0, 1},
                        {1, 1},
                        {2, 2},
                        {4, 5},
                        {14, 17},
                        {100, 101},
                        {1000, 1009},
                        {7919, 7919},
                        {7920, 7927},
                        {size_t(1) << 31, 2147483659ull},
                        {size_t(1) << 32, 4294967311ull},
                        {18446744073709551557ull, 18446744073709551557ull},
                        {size_t(-1), 18446744073709551557ull}};
  for (const Step& s : steps) CHECK_EQ(policy._M_next_bkt(opaque(s.n)), s.buckets);
  // Every answer up to 3000 against trial division.
  auto prime = [](size_t n) {
    if (n < 2) return false;
    for (size_t d = 2; d * d <= n; ++d)
      if (n % d == 0) return false;
    return true;
  };
  for (size_t n = 2; n < 3000; ++n) {
    size_t b = policy._M_next_bkt(n);
    bool smallest = prime(b) && b >= n;
    for (size_t k = n; k < b && smallest; ++k) smallest = !prime(k);
    if (!smallest) ::vesk_test::fail(__FILE__, __LINE__, "not the smallest prime");
  }
  // 11 buckets hold 11 elements at load factor 1; the 12th needs at least 22.
  policy._M_next_bkt(11);
  CHECK(!policy._M_need_rehash(11, 10, 1).first);
  auto grow = policy._M_need_rehash(11, 11, 1);
  CHECK(grow.first && grow.second == 23);
  // Many at once: enough buckets for all of them.
  auto bulk = policy._M_need_rehash(23, 22, 1000);
  CHECK(bulk.first && bulk.second >= 1022 && prime(bulk.second));
  ::std::__detail::_Prime_rehash_policy half(0.5f);
  half._M_next_bkt(10);
  CHECK_EQ(half._M_state(), size_t(5));
}

// The byte hash sees every byte, wherever the run starts in memory.
VESK_TEST(hash_bytes) {
  alignas(16) unsigned char buf[80];
  for (int i = 0; i < 80; ++i) buf[i] = u8(i * 37 + 11);
  for (size_t len = 0; len <= 40; ++len) {
    size_t h = ::std::_Hash_bytes(buf, len, 0xc70f6907u);
    unsigned char moved[80];
    for (size_t off = 1; off < 8; ++off) {
      __builtin_memcpy(moved + off, buf, len);
      CHECK_EQ(::std::_Hash_bytes(moved + off, len, 0xc70f6907u), h);
    }
    for (size_t i = 0; i < len; ++i) {
      buf[i] ^= 1;
      CHECK(::std::_Hash_bytes(buf, len, 0xc70f6907u) != h);
      buf[i] ^= 1;
    }
    CHECK(len == 0 || ::std::_Hash_bytes(buf, len, 1) != h);
    if (len > 0) CHECK(::std::_Hash_bytes(buf, len - 1, 0xc70f6907u) != h);
  }
  CHECK(::std::hash<::std::string>{}("abc") == ::std::hash<::std::string_view>{}("abc"));
}

// The <stdexcept> classes share their message between copies, and every copy
// reads the same text after the others are gone.
VESK_TEST(stdexcept_messages_are_shared) {
  ::std::string text(opaque(40), 'm');
  auto* first = new ::std::length_error(text);
  ::std::length_error copy(*first);
  ::std::logic_error sliced = copy;
  CHECK(copy.what() == first->what());  // one block of text for all copies
  delete first;
  CHECK_EQ(str::from_c_unchecked(copy.what()), str::from_c_unchecked(text.c_str()));
  ::std::logic_error moved(::std::move(sliced));
  CHECK_EQ(str::from_c_unchecked(moved.what()), str::from_c_unchecked(text.c_str()));
  ::std::runtime_error a("a"), b("bb");
  a = b;
  b = ::std::runtime_error("ccc");
  CHECK_EQ(str::from_c_unchecked(a.what()), str("bb"));
  CHECK_EQ(str::from_c_unchecked(b.what()), str("ccc"));
  a = a;
  CHECK_EQ(str::from_c_unchecked(a.what()), str("bb"));
  ::std::exception& base = a;
  CHECK_EQ(str::from_c_unchecked(base.what()), str("bb"));
  ::std::bad_alloc ba;
  CHECK_EQ(str::from_c_unchecked(static_cast<::std::exception&>(ba).what()), str("std::bad_alloc"));
}

// The tag test is private to the control block; reached by its symbol.
bool sp_make_shared_tag_eq(const ::std::type_info&) noexcept asm("_ZNSt19_Sp_make_shared_tag5_S_eqERKSt9type_info");

// Floating-point charconv at its limits: precisions beyond any buffer, empty
// and very long texts, exponents beyond the range.
VESK_TEST(charconv_limits) {
  char buf[64];
  auto r = ::std::to_chars(buf, buf + sizeof buf, 1.0, ::std::chars_format::fixed, 1000000);
  CHECK(r.ec == ::std::errc::value_too_large && r.ptr == buf + sizeof buf);
  r = ::std::to_chars(buf, buf + sizeof buf, 0.5, ::std::chars_format::general, 2147483647);
  CHECK(r.ec == ::std::errc() && ::std::string_view(buf, size_t(r.ptr - buf)) == "0.5");
  r = ::std::to_chars(buf, buf + sizeof buf, 1e300, ::std::chars_format::scientific, -5);  // printf's 6
  CHECK(r.ec == ::std::errc() && ::std::string_view(buf, size_t(r.ptr - buf)) == "1.000000e+300");
  double d = 7;
  auto p = ::std::from_chars(buf, buf, d);
  CHECK(p.ec == ::std::errc::invalid_argument && p.ptr == buf && d == 7);
  ::std::string longer = "0.1" + ::std::string(400, '0') + "1e1";
  p = ::std::from_chars(longer.data(), longer.data() + longer.size(), d);
  CHECK(p.ec == ::std::errc() && p.ptr == longer.data() + longer.size() && d == 1.0);
  const char huge[] = "1p99999999999";
  p = ::std::from_chars(huge, huge + sizeof huge - 1, d, ::std::chars_format::hex);
  CHECK(p.ec == ::std::errc::result_out_of_range && p.ptr == huge + sizeof huge - 1 && d == 1.0);
  const char tiny[] = "1p-1075";
  p = ::std::from_chars(tiny, tiny + sizeof tiny - 1, d, ::std::chars_format::hex);
  CHECK(p.ec == ::std::errc::result_out_of_range);
  const char smallest[] = "1.0000000000000000001p-1075";  // just above half the smallest: rounds up
  p = ::std::from_chars(smallest, smallest + sizeof smallest - 1, d, ::std::chars_format::hex);
  CHECK(p.ec == ::std::errc() && d == 0x1p-1074);
  float f = 0;
  const char fl[] = "1.fffffffp127";  // rounds past the largest float
  auto q = ::std::from_chars(fl, fl + sizeof fl - 1, f, ::std::chars_format::hex);
  CHECK(q.ec == ::std::errc::result_out_of_range && f == 0);
}

// make_shared's tag is told by the type information's name (code built with
// RTTI passes the real record; here records of the same layout stand in).
VESK_TEST(make_shared_tag_by_name) {
  struct Record {
    const void* vptr;
    const char* name;
  };
  const Record tag{nullptr, "St19_Sp_make_shared_tag"}, local{nullptr, "*St19_Sp_make_shared_tag"},
      other{nullptr, "St19_Sp_make_shared_taf"}, unnamed{nullptr, nullptr};
  auto eq = [](const Record& r) { return sp_make_shared_tag_eq(reinterpret_cast<const ::std::type_info&>(r)); };
  CHECK(eq(tag));
  CHECK(eq(local));
  CHECK(!eq(other));
  CHECK(!eq(unnamed));
}

// List headers swap whether either list is empty, and reversal handles the
// short lists.
VESK_TEST(list_node_links) {
  auto items = [](const ::std::list<int>& l) {
    long v = 0;
    for (int x : l) v = v * 10 + x;
    return v;
  };
  struct Case {
    ::std::initializer_list<int> a, b;
  };
  const Case cases[] = {{{}, {}}, {{1, 2}, {}}, {{}, {3}}, {{1, 2, 3}, {4, 5}}};
  for (const Case& c : cases) {
    ::std::list<int> a(c.a), b(c.b);
    long wa = items(a), wb = items(b);
    a.swap(b);
    CHECK_EQ(items(a), wb);
    CHECK_EQ(items(b), wa);
    a.reverse();
    a.reverse();
    CHECK_EQ(items(a), wb);
    a.push_back(9);
    b.push_front(8);
    CHECK_EQ(a.back(), 9);
    CHECK_EQ(b.front(), 8);
    b.splice(b.end(), a);
    CHECK(a.empty());
    CHECK_EQ(b.size(), c.a.size() + c.b.size() + 2);
  }
  ::std::list<int> one{1};
  one.reverse();
  CHECK_EQ(one.front(), 1);
}
