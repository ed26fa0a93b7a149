// Panic exceptions: the record that carries a payload through the unwinder.
#include "vesk/alloc/alloc.hpp"
#include "vesk/panic_unwind/mod.hpp"

namespace vesk::panic_unwind {

using core::any::DynAny;

// "ZOQ\0VESK" read as a big-endian 64-bit number.
inline constexpr u64 PANIC_EXCEPTION_CLASS = 0x5A4F5100'5645534BULL;

// Only its address matters: another copy of the runtime in the process has a
// canary of its own, so its exceptions are told apart although they carry the
// same class.
static const u8 PANIC_CANARY = 0;

struct PanicException {
  _Unwind_Exception header;
  const u8* canary;
  DynAny cause;
};
static_assert(sizeof(PanicException) == 56 && alignof(PanicException) == 8);
static_assert(__builtin_offsetof(PanicException, canary) == 32);
static_assert(__builtin_offsetof(PanicException, cause) == 40);

static constexpr alloc::Layout LAYOUT = alloc::Layout::of<PanicException>();

static void drop_cause(DynAny cause) noexcept {
  cause.vtable->drop_in_place(cause.data);
  if (cause.vtable->size != 0) __vesk_dealloc(cause.data, cause.vtable->size, cause.vtable->align);
}

// Whoever deletes a panic exception instead of catching it gets an abort.
[[noreturn]] static void release_panic_exception(_Unwind_Reason_Code, _Unwind_Exception* e) {
  PanicException* p = reinterpret_cast<PanicException*>(e);
  drop_cause(p->cause);
  alloc::dealloc(p, LAYOUT);
  __vesk_drop_panic();
}

}  // namespace vesk::panic_unwind

using namespace vesk;
using namespace vesk::panic_unwind;

// The exception around the payload. Kept out of line, so that nothing of
// its frame is alive at the raise: the raise is then __vesk_start_panic's
// last act, a jump, and leaves no frame for the unwinder to step in either
// of its passes.
[[gnu::noinline]] static PanicException* new_panic_exception(core::panic::DynBoxMeUp* payload) {
  DynAny cause = payload->vtable->take_box(payload->data);
  struct Guard {  // destroys the payload if the allocation failure unwinds
    DynAny* cause;
    ~Guard() {
      if (cause) drop_cause(*cause);
    }
  } guard{&cause};
  PanicException* e = reinterpret_cast<PanicException*>(alloc::alloc(LAYOUT));
  if (e == nullptr) alloc::handle_alloc_error(LAYOUT);
  guard.cause = nullptr;
  e->header.exception_class = PANIC_EXCEPTION_CLASS;
  e->header.exception_cleanup = reinterpret_cast<_Unwind_Exception_Cleanup_Fn>(&release_panic_exception);
  e->header.private_1 = 0;
  e->header.private_2 = 0;
  e->canary = &PANIC_CANARY;
  e->cause = cause;
  return e;
}

extern "C" u32 __vesk_start_panic(core::panic::DynBoxMeUp* payload) {
  PanicException* e = new_panic_exception(payload);
  return u32(_Unwind_RaiseException(&e->header));
}

extern "C" DynAny __vesk_panic_cleanup(_Unwind_Exception* exception) {
  if (exception->exception_class != PANIC_EXCEPTION_CLASS) {
    _Unwind_DeleteException(exception);
    __vesk_foreign_exception();
  }
  PanicException* e = reinterpret_cast<PanicException*>(exception);
  // Deleting another copy's exception would run its release routine and
  // report the misleading "must be rethrown".
  if (e->canary != &PANIC_CANARY) __vesk_foreign_exception();
  DynAny cause = e->cause;
  alloc::dealloc(e, LAYOUT);
  return cause;
}
