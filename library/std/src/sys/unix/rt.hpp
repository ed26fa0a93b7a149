// What program start-up and shutdown ask of the C library: the standard
// descriptors made safe, the SIGPIPE disposition, the C library's exit.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::std::sys::unix {

// Start-up, on the first thread before any other exists: descriptors 0-2
// reopened on /dev/null when closed, SIGPIPE set as the byte asks, the
// stack-overflow guard armed, the arguments recorded, the page size stored.
void init(isize argc, const u8* const* argv, u8 sigpipe);
// Shutdown's platform half: the main thread's alternate signal stack goes.
void cleanup() noexcept;
// The C library's exit, which runs its own exit handlers.
[[noreturn]] void exit(i32 code) noexcept;

}  // namespace vesk::std::sys::unix
