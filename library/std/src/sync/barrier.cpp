/*
 * Each caller waits until num_threads_ callers have arrived; the last one resets the count, starts
 * a new generation and is the only one to get true.
 */
#include "vesk/std/sync/barrier.hpp"

namespace vesk::std::sync {

BarrierWaitResult Barrier::wait() {
  MutexGuard<State> guard = lock_.lock().unwrap();
  usize local_gen = guard->generation_id;
  guard->count += 1;
  // The wait tests the generation, since the count is already 0 when waiters wake.
  if (guard->count < num_threads_) {
    while (local_gen == guard->generation_id) guard = cvar_.wait(::std::move(guard)).unwrap();
    return BarrierWaitResult(false);
  }
  guard->count = 0;
  guard->generation_id += 1;  // wraps
  cvar_.notify_all();
  return BarrierWaitResult(true);
}

}  // namespace vesk::std::sync
