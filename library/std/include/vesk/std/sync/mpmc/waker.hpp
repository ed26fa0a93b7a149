// Thread identities for the channels' wait queues.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::std::sync::mpmc::waker {

// The address of a one-byte variable of the calling thread: never shared by
// two live threads.
VESK_API usize current_thread_id() noexcept;

}  // namespace vesk::std::sync::mpmc::waker
