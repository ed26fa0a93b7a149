// Program start-up and shutdown: the frame around a program's main function.
#include "vesk/std/rt.hpp"

#include "sys/unix/abort.hpp"
#include "sys/unix/rt.hpp"
#include "sys_common/thread_info.hpp"
#include "thread/inner.hpp"
#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/std/io/stdio.hpp"
#include "vesk/std/panicking.hpp"
#include "vesk/std/sync/once.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vesk::std::rt {

namespace {

struct StartArgs {
  isize argc;
  const u8* const* argv;
  u8 sigpipe;
};

void init(void* p) {
  auto* a = static_cast<StartArgs*>(p);
  sys::unix::init(a->argc, a->argv, a->sigpipe);
  // C++ code that ran before main (a global's constructor) may already have
  // made the main thread's record, unnamed, through thread::current(). It is
  // kept, so that every handle of this thread has the same id, rather than
  // ending the process for a second record.
  if (sys_common::thread_info::is_set()) return;
  // The record is static and its name a constant C string, so naming the
  // thread allocates nothing and cannot fail.
  sys_common::thread_info::set_main(thread::main_thread());
}

struct MainCall {
  i32 (*main)(void*);
  void* data;
  i32 code;
};

constinit sync::Once CLEANUP;

}  // namespace

void cleanup() {
  CLEANUP.call_once([] {
    io::stdio::shutdown_stdout();
    sys::unix::cleanup();
  });
}

isize lang_start_internal(i32 (*main)(void*), void* data, isize argc, const u8* const* argv, u8 sigpipe) {
  core::any::DynAny payload;
  StartArgs start{argc, argv, sigpipe};
  // A panic here leaves the library in no state to go on; its payload is
  // left alone.
  if (panicking::catch_call(&init, &start, &payload)) sys::unix::rtabort("initialization or cleanup bug");

  MainCall call{main, data, 0};
  isize code;
  if (panicking::catch_call(
          [](void* p) {
            auto* c = static_cast<MainCall*>(p);
            c->code = c->main(c->data);
          },
          &call, &payload)) {
    // The panic has been reported; the payload is destroyed here.
    core::any::DynAny nested;
    if (panicking::catch_call(
            [](void* p) {
              // Through the table, not Box: the payload's destructor may
              // panic, and that panic must reach the boundary here.
              core::any::DynAny r = *static_cast<core::any::DynAny*>(p);
              r.vtable->drop_in_place(r.data);
              if (r.vtable->size != 0) __vesk_dealloc(r.data, r.vtable->size, r.vtable->align);
            },
            &payload, &nested))
      sys::unix::rtabort("drop of the panic payload panicked");
    code = 101;
  } else {
    code = isize(call.code);
  }

  if (panicking::catch_call([](void*) { cleanup(); }, nullptr, &payload))
    sys::unix::rtabort("initialization or cleanup bug");
  return code;
}

}  // namespace vesk::std::rt

namespace vesk::std::process {

void exit(i32 code) {
  rt::cleanup();
  sys::unix::exit(code);
}

void abort() noexcept { sys::unix::abort_internal(); }

}  // namespace vesk::std::process
