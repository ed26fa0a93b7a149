// The marker frame that bounds short backtraces: thread start and program
// start run user code through it, and the short backtrace printer stops
// when it reaches it.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "vesk/core/base.hpp"

extern "C" {
// Calls fn(data) as a real frame of its own (never inlined, never a tail
// call), whose symbol the backtrace printer recognises.
VESK_API void __vesk_begin_short_backtrace(void (*fn)(void*), void* data);
}

namespace vesk::std::sys_common::backtrace {

// Runs f() through the marker frame and returns its result.
template <class F>
auto begin_short_backtrace(F&& f) -> ::std::invoke_result_t<F&&> {
  using R = ::std::invoke_result_t<F&&>;
  using Fn = ::std::remove_reference_t<F>;
  if constexpr (::std::is_void_v<R>) {
    __vesk_begin_short_backtrace([](void* p) { ::std::forward<F> (*static_cast<Fn*>(p))(); },
                                 const_cast<void*>(static_cast<const void*>(&f)));
  } else {
    struct Frame {
      Fn* f;
      alignas(R) unsigned char slot[sizeof(R)];
    } frame{&f, {}};
    __vesk_begin_short_backtrace(
        [](void* p) {
          Frame* fr = static_cast<Frame*>(p);
          ::new (fr->slot) R(::std::forward<F>(*fr->f)());
        },
        &frame);
    R* value = ::std::launder(reinterpret_cast<R*>(frame.slot));
    R out(::std::move(*value));
    value->~R();
    return out;
  }
}

}  // namespace vesk::std::sys_common::backtrace
