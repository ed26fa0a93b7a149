// The level-1 unwinding interface of the Itanium exception-handling ABI, as
// far as the library uses it. The unwinder (gcc's libgcc_eh) is linked into the
// shared object; the functions programs call are exported from it
// (library/panic_unwind/src/unwinder.cpp).
#pragma once

#include "vesk/core/base.hpp"

extern "C" {

enum _Unwind_Reason_Code : int {
  _URC_NO_REASON = 0,
  _URC_FOREIGN_EXCEPTION_CAUGHT = 1,
  _URC_FATAL_PHASE2_ERROR = 2,
  _URC_FATAL_PHASE1_ERROR = 3,
  _URC_NORMAL_STOP = 4,
  _URC_END_OF_STACK = 5,
  _URC_HANDLER_FOUND = 6,
  _URC_INSTALL_CONTEXT = 7,
  _URC_CONTINUE_UNWIND = 8,
  _URC_FAILURE = 9,
};

typedef int _Unwind_Action;
enum : int {
  _UA_SEARCH_PHASE = 1,
  _UA_CLEANUP_PHASE = 2,
  _UA_HANDLER_FRAME = 4,
  _UA_FORCE_UNWIND = 8,
  _UA_END_OF_STACK = 16,
};

struct _Unwind_Context;
struct _Unwind_Exception;
typedef void (*_Unwind_Exception_Cleanup_Fn)(_Unwind_Reason_Code, _Unwind_Exception*);

// The standard exception header: class, clean-up routine, two private words.
struct _Unwind_Exception {
  vesk::u64 exception_class;
  _Unwind_Exception_Cleanup_Fn exception_cleanup;
  vesk::u64 private_1;
  vesk::u64 private_2;
};

_Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception* exception);
[[noreturn]] void _Unwind_Resume(_Unwind_Exception* exception);
void _Unwind_DeleteException(_Unwind_Exception* exception);
const vesk::u8* _Unwind_GetLanguageSpecificData(_Unwind_Context* ctx);
vesk::usize _Unwind_GetIPInfo(_Unwind_Context* ctx, int* ip_before_insn);
vesk::usize _Unwind_GetIP(_Unwind_Context* ctx);
vesk::usize _Unwind_GetCFA(_Unwind_Context* ctx);
vesk::usize _Unwind_GetRegionStart(_Unwind_Context* ctx);
vesk::usize _Unwind_GetTextRelBase(_Unwind_Context* ctx);
vesk::usize _Unwind_GetDataRelBase(_Unwind_Context* ctx);
vesk::usize _Unwind_GetGR(_Unwind_Context* ctx, int index);
void _Unwind_SetGR(_Unwind_Context* ctx, int index, vesk::usize value);
void _Unwind_SetIP(_Unwind_Context* ctx, vesk::usize value);
void* _Unwind_FindEnclosingFunction(void* pc);
typedef _Unwind_Reason_Code (*_Unwind_Trace_Fn)(_Unwind_Context*, void*);
_Unwind_Reason_Code _Unwind_Backtrace(_Unwind_Trace_Fn trace, void* arg);

}  // extern "C"
