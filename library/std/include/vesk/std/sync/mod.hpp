// Synchronization: locks with poisoning, condition variables, one-time
// initialisation and barriers. Every type here is usable as a constinit
// global.
#pragma once

#include "vesk/std/sync/barrier.hpp"
#include "vesk/std/sync/condvar.hpp"
#include "vesk/std/sync/mutex.hpp"
#include "vesk/std/sync/once.hpp"
#include "vesk/std/sync/once_lock.hpp"
#include "vesk/std/sync/poison.hpp"
#include "vesk/std/sync/rwlock.hpp"
