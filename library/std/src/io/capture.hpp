// The panic hook's access to the calling thread's output capture.
#pragma once

#include "vesk/std/io/stdio.hpp"

namespace vesk::std::io::stdio {

// The thread's capture, taken out of its slot (which is left empty). None
// when no thread ever installed one, when this thread has none, and when the
// thread's storage is being or has been destroyed: a panic hook running
// then has no capture rather than a second panic.
core::Option<LocalStream> take_output_capture();
// Puts a taken capture back, dropping whatever the slot holds by then;
// when the thread's storage is gone the capture is dropped.
void restore_output_capture(LocalStream sink);

}  // namespace vesk::std::io::stdio
