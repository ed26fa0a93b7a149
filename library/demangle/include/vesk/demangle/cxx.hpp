// C++ symbol names: the Itanium C++ scheme that g++ and clang emit for every
// C++ function, in the two forms that backtraces show. The full form is the
// whole signature as `c++filt` prints it ("void app::Holder<long>::run(long)
// const"); the short form is the name as `c++filt -p` prints it, without the
// parameter list, the return type and the qualifiers ("app::Holder<long>::run").
//
// The demangler is GNU libiberty's (the one binutils' c++filt uses), in its
// callback form, which allocates nothing. It keeps its parse tree in
// variable-length arrays on the stack (about 72 bytes per byte of the name)
// and recurses with the nesting of the name, so it does not run on the
// caller's stack, which may be a small thread stack in the middle of a panic:
// the caller hands it a stack of STACK_SIZE bytes, and it runs there, on one
// thread at a time per stack. Names longer than INPUT_LIMIT bytes are not
// tried, which bounds its stack; output stops at the room the caller gives,
// which bounds its time on hostile names that expand without end.
//
//   u8 out[1024];
//   Outcome o = cxx::demangle(name, Form::Short, out, stack);
//   if (o.demangled) ... out[0 .. o.len] (o.truncated: cut at the room) ...
#pragma once

#include <span>

#include "vesk/core/base.hpp"

namespace vesk::demangle::cxx {

enum class Form : u8 {
  Short,  // c++filt -p
  Full,   // c++filt
};

// The longest name tried; a longer one is not demangled. libiberty refuses
// longer names itself (its parse tree is bounded by 2048 nodes, two per
// byte), and so c++filt leaves them as they are; the limit here holds the
// stack to what is measured below whatever the demangler's version does.
inline constexpr usize INPUT_LIMIT = 1024;
// The stack the demangler runs on: its parse tree, its deepest recursion
// (the printer stops at 1024 levels, the parser at the length of the name)
// and the name's copy. The deepest names of INPUT_LIMIT bytes take 430 KiB
// (a thousand pointer levels, printed in full); this is four times that, for
// builds with larger frames (sanitizers).
inline constexpr usize STACK_SIZE = usize(2) << 20;

struct Outcome {
  bool demangled = false;  // a C++ name, written to out
  bool truncated = false;  // the text did not fit: out holds its first len bytes
  usize len = 0;
};

// Demangles name in the given form into out, running on stack (STACK_SIZE
// bytes at least, 16-byte aligned, used by nobody else during the call).
// Not demangled: a name that is not a C++ symbol, is longer than INPUT_LIMIT,
// or holds a zero byte. Never allocates; safe on any thread.
Outcome demangle(::std::span<const u8> name, Form form, ::std::span<u8> out, ::std::span<u8> stack) noexcept;

}  // namespace vesk::demangle::cxx
