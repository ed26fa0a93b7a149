#!/usr/bin/env bash
# Runs the lock and condition-variable stress cases under valgrind's helgrind.
# The locks mark their happens-before edges for it (annotate.hpp, enabled in
# the test programs); races inside the C library's own thread bookkeeping,
# which helgrind cannot follow on musl, are suppressed. Any other report fails.
# Valgrind runs one thread at a time under a lock of its own. Its default lock,
# a pipe, is unfair: a thread that gives it up mostly takes it straight back.
# While the environment writers of the process case loop without blocking,
# main and the spawning threads can wait for that lock for a minute and more
# (it looks like a hang: those threads asleep, their children unreaped).
# --fair-sched=yes hands the lock round in turn.
#   tests/sync_helgrind.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cases=(
  "mutex counter_is_exact_for_2_to_16_threads"
  "mutex global_mutex_with_try_lock"
  "mutex reentrant_mutex_nests_and_excludes"
  "rwlock readers_and_writers_exact_count"
  "rwlock global_rwlock_write_count"
  "rwlock waiting_writer_is_not_starved"
  "condvar bounded_queue_producers_consumers"
  "condvar notify_all_wakes_every_waiter"
  "condvar ping_pong_exact_turns"
  "condvar huge_timeout_waits_for_notify"
  "thread_spawn join_returns_the_value"
  "thread_spawn dropped_handle_detaches"
  "thread_spawn new_thread_has_its_record"
  "scope threads_borrow_locals"
  "scope scope_debug"
  "random_state threads_draw_their_own_keys"
  "mpsc producers_keep_order_exact_count"
  "mpsc rendezvous_hand_over"
  "mpsc rendezvous_ping_pong"
  "mpsc rendezvous_try_send"
  "mpsc huge_timeout_waits_for_value"
  "mpsc receiver_drop_wakes_blocked_senders"
  "mpsc sender_drop_wakes_receiver"
  "mpsc iter_until_disconnected"
  "mpsc timed_ops_succeed_when_partner_arrives"
  "mpsc scoped_threads_share_a_channel"
  "mpsc receiver_drop_during_sends"
  "mpsc huge_timeouts_wait_for_room_and_value"
  "mpmc context_select_race"
  "mpmc thread_ids_differ"
  "panic hooks_run_while_the_hook_is_replaced"
  "panic_backtrace frames_are_resolved_once"
  "panic_threads concurrent_panics_are_all_caught_with_every_destructor_run"
  "panic_loaded threads_panic_through_a_fresh_object_at_once"
  "process_pidfd environment_edits_race_with_spawns"
  "env concurrent_edits_and_lookups"
)
failed=0
for c in "${cases[@]}"; do
  set -- $c
  exe=$build/tests/test-std_$1
  log=$(mktemp /tmp/vesk-hg.XXXXXX)
  if LD_LIBRARY_PATH=$build valgrind --tool=helgrind --fair-sched=yes --soname-synonyms=somalloc=NONE \
      --suppressions="$here/sync_helgrind.supp" --error-exitcode=99 --log-file="$log" \
      "$exe" --run "$2"; then
    echo "helgrind ok   std_$1.$2"
  else
    echo "helgrind FAIL std_$1.$2"
    cat "$log"
    failed=1
  fi
  rm -f "$log"
done
exit $failed
