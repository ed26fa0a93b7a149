#include "vesk/core/panicking.hpp"

namespace vesk::core::panicking {

using fmt::Arguments;
using fmt::ArgumentV1;

static constexpr Location INTERNAL = VESK_CALLER;

// Hands the panic to the handler from the entry point's own frame. Every
// entry point ends here rather than in another entry point, so a panic
// passes through one frame of this layer (each frame costs the unwinder a
// lookup and a step in both of its passes). A macro: an inlined function
// would still be listed as a frame of its own in backtraces.
#define VESK_BEGIN_PANIC(args, loc, can_unwind)                                   \
  do {                                                                            \
    const ::vesk::core::fmt::Arguments& vesk_args_ = (args);                      \
    ::vesk::core::panic::PanicInfo vesk_info_(&vesk_args_, &(loc), (can_unwind)); \
    vesk_begin_unwind(&vesk_info_);                                               \
  } while (0)

void panic(str msg, const Location& loc) {
  const str pieces[] = {msg};
  VESK_BEGIN_PANIC(Arguments::new_const(pieces), loc, true);
}

void panic_fmt(const Arguments& args, const Location& loc) { VESK_BEGIN_PANIC(args, loc, true); }

void panic_bounds_check(usize index, usize len, const Location& loc) {
  const str pieces[] = {"index out of bounds: the len is ", " but the index is "};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(len), fmt::argument<fmt::Display>(index)};
  VESK_BEGIN_PANIC(Arguments::new_v1(pieces, args), loc, true);
}

void panic_str_nounwind(str msg) {
  const str pieces[] = {msg};
  VESK_BEGIN_PANIC(Arguments::new_const(pieces), INTERNAL, false);
}

void panic_no_unwind() { panic_str_nounwind("panic in a function that cannot unwind"); }

void const_panic_fmt(const Arguments& args) {
  str text = args.pieces.empty() ? str() : args.pieces[0];
  const str pieces[] = {""};
  const ArgumentV1 argv[] = {fmt::argument<fmt::Display>(text)};
  VESK_BEGIN_PANIC(Arguments::new_v1(pieces, argv), INTERNAL, true);
}

void assert_failed_inner(AssertKind kind, fmt::DynDebug left, fmt::DynDebug right, const Arguments* args,
                         const Location& loc) {
  str op = kind == AssertKind::Eq ? str("==") : kind == AssertKind::Ne ? str("!=") : str("matches");
  if (args == nullptr) {
    const str pieces[] = {"assertion failed: `(left ", " right)`\n  left: `", "`,\n right: `", "`"};
    const ArgumentV1 argv[] = {fmt::argument<fmt::Display>(op), fmt::argument<fmt::Debug>(left),
                               fmt::argument<fmt::Debug>(right)};
    VESK_BEGIN_PANIC(Arguments::new_v1(pieces, argv), loc, true);
  }
  const str pieces[] = {"assertion failed: `(left ", " right)`\n  left: `", "`,\n right: `", "`: "};
  const ArgumentV1 argv[] = {fmt::argument<fmt::Display>(op), fmt::argument<fmt::Debug>(left),
                             fmt::argument<fmt::Debug>(right), fmt::argument<fmt::Display>(*args)};
  VESK_BEGIN_PANIC(Arguments::new_v1(pieces, argv), loc, true);
}

}  // namespace vesk::core::panicking

namespace vesk::core::option {
void expect_failed(str msg, const Location& loc) {
  const str pieces[] = {""};
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(msg)};
  VESK_BEGIN_PANIC(fmt::Arguments::new_v1(pieces, args), loc, true);
}
}  // namespace vesk::core::option

namespace vesk::core::result {
void unwrap_failed_dyn(str msg, fmt::DynDebug error, const Location& loc) {
  const str pieces[] = {"", ": "};
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(msg), fmt::argument<fmt::Debug>(error)};
  VESK_BEGIN_PANIC(fmt::Arguments::new_v1(pieces, args), loc, true);
}
}  // namespace vesk::core::result

namespace vesk::core::fmt {
Result Debug<panicking::AssertKind>::fmt(const panicking::AssertKind& k, Formatter& f) {
  using panicking::AssertKind;
  return f.write_str(k == AssertKind::Eq ? str("Eq") : k == AssertKind::Ne ? str("Ne") : str("Match"));
}
}  // namespace vesk::core::fmt

namespace vesk::core::panic {
namespace {
// The payload is type-erased: its Debug form names the interface only.
struct PayloadForm {
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.debug_struct("Any").finish_non_exhaustive(); }
};
struct MessageForm {
  const fmt::Arguments* message;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    if (message == nullptr) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", fmt::DynDebug::of(*message));
  }
};
}  // namespace

// "PanicInfo { payload: Any { .. }, message: Some(text), location: Location
// { .. }, can_unwind: true }".
fmt::Result PanicInfo::fmt_debug(fmt::Formatter& f) const {
  PayloadForm payload;
  MessageForm message{message_};
  return f.debug_struct_field4_finish("PanicInfo", "payload", fmt::DynDebug::of(payload), "message",
                                      fmt::DynDebug::of(message), "location", fmt::DynDebug::of(*location_),
                                      "can_unwind", fmt::DynDebug::of(can_unwind_));
}
}  // namespace vesk::core::panic
