// The record behind every handle of one thread, for the units that keep
// handles in their own storage (the thread record), and the main thread's.
#pragma once

#include <atomic>

#include "sys/unix/thread_parking.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vesk::std::thread {

// Shared by every handle of one thread; freed with the last one.
struct Inner {
  ::std::atomic<usize> strong;
  core::Option<::vesk::alloc::ffi::CString> name;
  ThreadId id;
  sys::unix::thread_parking::Parker parker;
};

// A handle to the main thread's record, named "main", with the next id. The
// record is static and never freed. Called once, by start-up.
Thread main_thread();

}  // namespace vesk::std::thread
