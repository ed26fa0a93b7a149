// Panics unwinding through code of an object loaded after the first panic:
// the unwinder's table of loaded objects was filled before the object came,
// and must take it in.
#include <dlfcn.h>

#include "harness.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
namespace vpanic = vesk::std::panic;
using core::str;

namespace {
[[gnu::noinline]] void leaf_panics() { core::panicking::panic("through the plugin"); }
}  // namespace

VESK_TEST(panic_unwinds_through_an_object_loaded_later) {
  // A first panic fills the table before the object is loaded.
  CHECK(vpanic::catch_unwind([] { core::panicking::panic("first"); }).is_err());
  void* h = dlopen(PANIC_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  CHECK(h != nullptr);
  if (h == nullptr) return;
  using Call = int (*)(void (*)(), int*);
  Call call = reinterpret_cast<Call>(dlsym(h, "plugin_call_through"));
  CHECK(call != nullptr);
  if (call == nullptr) return;
  for (int round = 0; round < 2; ++round) {  // the second from the cached entries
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
  // The unwinder also names the plugin's function from an address inside it.
  CHECK(_Unwind_FindEnclosingFunction(reinterpret_cast<char*>(call) + 1) == reinterpret_cast<void*>(call));
}
