/*
 * Uses the code's number as an index into a name table, with integer formatting as the fallback.
 */
#include "vesk/panic_unwind/reason.hpp"

vesk::core::fmt::Result vesk::core::fmt::Debug<_Unwind_Reason_Code>::fmt(const _Unwind_Reason_Code& code,
                                                                          Formatter& f) {
  // Entries must stay in the enum's numeric order: code 5 picks "_URC_END_OF_STACK".
  static constexpr core::str names[] = {
      "_URC_NO_REASON",    "_URC_FOREIGN_EXCEPTION_CAUGHT", "_URC_FATAL_PHASE2_ERROR", "_URC_FATAL_PHASE1_ERROR",
      "_URC_NORMAL_STOP",  "_URC_END_OF_STACK",             "_URC_HANDLER_FOUND",      "_URC_INSTALL_CONTEXT",
      "_URC_CONTINUE_UNWIND", "_URC_FAILURE"};
  // As unsigned, a negative code such as -1 becomes 4294967295, so one comparison rejects both
  // ends.
  unsigned v = unsigned(code);
  if (v < sizeof(names) / sizeof(names[0])) return f.write_str(names[v]);
  int n = int(code);
  const core::str pieces[] = {""};
  const ArgumentV1 args[] = {argument<Display>(n)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}
