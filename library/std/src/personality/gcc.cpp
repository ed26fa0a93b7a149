// The personality routine that every compiled frame names: decides for each
// frame the unwinder visits whether it has a clean-up to run, a catch
// boundary to stop at, or forbids unwinding.
#include "personality/dwarf/eh.hpp"
#include "vesk/std/panicking.hpp"

using namespace vesk;
using namespace vesk::std::personality::dwarf;

static usize text_base(const void* ctx) {
  return _Unwind_GetTextRelBase(static_cast<_Unwind_Context*>(const_cast<void*>(ctx)));
}
static usize data_base(const void* ctx) {
  return _Unwind_GetDataRelBase(static_cast<_Unwind_Context*>(const_cast<void*>(ctx)));
}

// x86-64: the two return-value registers carry the exception to the pad.
static constexpr int UNWIND_DATA_REG_0 = 0;  // rax
static constexpr int UNWIND_DATA_REG_1 = 1;  // rdx

extern "C" _Unwind_Reason_Code vesk_eh_personality(int version, _Unwind_Action actions, u64,
                                                   _Unwind_Exception* exception, _Unwind_Context* context) {
  if (version != 1) return _URC_FATAL_PHASE1_ERROR;

  const u8* lsda = _Unwind_GetLanguageSpecificData(context);
  int ip_before = 0;
  usize ip = _Unwind_GetIPInfo(context, &ip_before);
  // A return address points after the call; look up the call itself.
  if (!ip_before) ip -= 1;
  EHContext eh{ip, _Unwind_GetRegionStart(context), &text_base, &data_base, context};

  core::Option<EHAction> found = find_eh_action(lsda, eh);
  if (found.is_none()) return _URC_FATAL_PHASE1_ERROR;
  EHAction action = found.unwrap_unchecked();

  if (actions & _UA_SEARCH_PHASE) {
    switch (action.kind) {
      case EHActionKind::None:
      case EHActionKind::Cleanup: return _URC_CONTINUE_UNWIND;
      case EHActionKind::Catch: return _URC_HANDLER_FOUND;
      case EHActionKind::Terminate: return _URC_FATAL_PHASE1_ERROR;
    }
  }
  switch (action.kind) {
    case EHActionKind::None: return _URC_CONTINUE_UNWIND;
    case EHActionKind::Cleanup:
    case EHActionKind::Catch:
      _Unwind_SetGR(context, UNWIND_DATA_REG_0, reinterpret_cast<usize>(exception));
      _Unwind_SetGR(context, UNWIND_DATA_REG_1, 0);
      _Unwind_SetIP(context, action.pad);
      return _URC_INSTALL_CONTEXT;
    case EHActionKind::Terminate: break;
  }
  return _URC_FATAL_PHASE2_ERROR;
}

// Every frame that g++ or clang compiles names this personality, so frames of
// programs and of the library unwind alike.
extern "C" __attribute__((alias("vesk_eh_personality"), visibility("default"))) _Unwind_Reason_Code
__gxx_personality_v0(int, _Unwind_Action, u64, _Unwind_Exception*, _Unwind_Context*);
