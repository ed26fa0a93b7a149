// Panics unwinding through code of an object loaded after the first panic:
// the unwinder's table of loaded objects was filled before the object came,
// and must take it in.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "harness.hpp"
#include "sync_threads.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
namespace vpanic = vesk::std::panic;
using core::str;

namespace {
[[gnu::noinline]] void leaf_panics() { core::panicking::panic("through the plugin"); }

using Call = int (*)(void (*)(), int*);

// Panics through the plugin's frame and checks what the catch sees.
void check_panic_through(Call call) {
  int drops = 0;
  auto r = vpanic::catch_unwind([&] { return call(&leaf_panics, &drops); });
  CHECK(r.is_err());
  CHECK_EQ(drops, 1);
  if (r.is_err()) {
    str scratch;
    const str* text = vpanic::payload_str(r.unwrap_err_unchecked(), &scratch);
    CHECK(text != nullptr && *text == str("through the plugin"));
  }
}

// Copies the plugin to path: the loader takes each copy for an object of its own.
bool copy_plugin(const char* path) {
  int in = open(PANIC_PLUGIN, O_RDONLY | O_CLOEXEC);
  int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  bool ok = in >= 0 && out >= 0;
  char buf[8192];
  for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) ok = n > 0 && write(out, buf, size_t(n)) == n;
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}
// Loads a fresh copy of the plugin from dir (named by i) and returns its function.
Call load_copy(const char* dir, int i) {
  char path[64];
  snprintf(path, sizeof path, "%s/p%d.so", dir, i);
  if (!copy_plugin(path)) return nullptr;
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  unlink(path);
  return h ? reinterpret_cast<Call>(dlsym(h, "plugin_call_through")) : nullptr;
}
}  // namespace

VESK_TEST(panic_unwinds_through_an_object_loaded_later) {
  // A first panic fills the table before the object is loaded.
  CHECK(vpanic::catch_unwind([] { core::panicking::panic("first"); }).is_err());
  void* h = dlopen(PANIC_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  CHECK(h != nullptr);
  if (h == nullptr) return;
  Call call = reinterpret_cast<Call>(dlsym(h, "plugin_call_through"));
  CHECK(call != nullptr);
  if (call == nullptr) return;
  check_panic_through(call);
  check_panic_through(call);  // now from the cached entries
  // The unwinder also names the plugin's function from an address inside it.
  CHECK(_Unwind_FindEnclosingFunction(reinterpret_cast<char*>(call) + 1) == reinterpret_cast<void*>(call));
}

// More objects than the table holds: the ones past it are found by walking
// the loader's list.
VESK_TEST(panic_unwinds_through_objects_beyond_the_table) {
  CHECK(vpanic::catch_unwind([] { core::panicking::panic("first"); }).is_err());
  char dir[] = "/tmp/vesk-plugins.XXXXXX";
  CHECK(mkdtemp(dir) != nullptr);
  Call last = nullptr;
  for (int i = 0; i < 80; ++i) {
    Call call = load_copy(dir, i);
    CHECK(call != nullptr && call != last);
    if (call == nullptr) break;
    last = call;
    if (i == 0 || i == 79) check_panic_through(call);
  }
  rmdir(dir);
}


// Threads that all meet a freshly loaded object at once: one refills the
// table, the others find the object while it does.
VESK_TEST(threads_panic_through_a_fresh_object_at_once) {
  constexpr int ROUNDS = 20;
  constexpr int THREADS = 8;
  char dir[] = "/tmp/vesk-plugins.XXXXXX";
  CHECK(mkdtemp(dir) != nullptr);
  int loaded = 0, caught = 0;
  // The reports go nowhere while the panics run.
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 2);
  (void)vpanic::catch_unwind([] { core::panicking::panic("first"); });
  (void)vpanic::get_backtrace_style();
  for (int round = 0; round < ROUNDS; ++round) {
    Call call = load_copy(dir, round);
    if (call == nullptr) break;
    ++loaded;
    int ok[THREADS] = {};
    sync_test::run_threads(THREADS, [&](int t) {
      int drops = 0;
      ok[t] = vpanic::catch_unwind([&] { return call(&leaf_panics, &drops); }).is_err() && drops == 1;
    });
    for (int t = 0; t < THREADS; ++t) caught += ok[t];
  }
  dup2(saved, 2);
  close(saved);
  close(null);
  rmdir(dir);
  CHECK_EQ(loaded, ROUNDS);
  CHECK_EQ(caught, ROUNDS * THREADS);
}
