// jobs: runs shell commands in parallel, at most N at a time, and prints each
// one's exit status and output in the order the commands were given, however
// they finish. Workers take the next command from a shared counter, run it
// through /bin/sh -c with Command::output, and send the result back over a
// channel; the exit status is 1 when any job failed.
//
//   jobs N COMMAND...
#include <atomic>

#include "vesk/alloc/sync.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"
#include "vesk/std/process.hpp"
#include "vesk/std/sync/mpsc.hpp"
#include "vesk/std/thread/mod.hpp"

namespace alloc = vesk::alloc;
namespace io = vesk::std::io;
namespace vstd = vesk::std;
using vesk::usize;
using vesk::core::str;

struct Done {
  usize index;
  io::Result<vstd::process::Output> output;
};

struct Queue {
  explicit Queue(alloc::Vec<alloc::String> c) : commands(::std::move(c)) {}
  alloc::Vec<alloc::String> commands;
  mutable ::std::atomic<usize> next{0};  // an Arc gives const access
};

str text(const alloc::Vec<vesk::u8>& bytes) {
  return str::from_utf8(::std::span<const vesk::u8>(bytes.as_slice())).unwrap_or("<not UTF-8>");
}

int jobs_main() {
  alloc::Vec<alloc::String> args;
  for (auto a : vstd::env::args()) args.push(::std::move(a));
  usize workers = args.len() > 1 ? args[1].as_str().parse<usize>().unwrap_or(0) : 0;
  if (workers == 0) {
    VESK_EPRINTLN("usage: jobs N COMMAND...");
    return 2;
  }
  alloc::Vec<alloc::String> commands;
  for (usize i = 2; i < args.len(); ++i) commands.push(::std::move(args[i]));
  auto queue = alloc::Arc<Queue>::make(::std::move(commands));
  usize count = queue->commands.len();

  auto [tx, rx] = vstd::sync::mpsc::channel<Done>();
  alloc::Vec<vstd::thread::JoinHandle<vesk::Unit>> handles;
  for (usize w = 0; w < workers && w < count; ++w) {
    handles.push(vstd::thread::spawn([queue = queue.clone(), tx = tx.clone()] {
      for (;;) {
        usize i = queue->next.fetch_add(1);
        if (i >= queue->commands.len()) return;
        auto out = vstd::process::Command::new_("/bin/sh").arg("-c").arg(queue->commands[i]).output();
        (void)tx.send(Done{i, ::std::move(out)});
      }
    }));
  }
  { auto last = ::std::move(tx); }  // the workers hold the only senders now

  // Results arrive in any order; they are printed in the commands' order.
  alloc::Vec<vesk::core::Option<Done>> results;
  for (usize i = 0; i < count; ++i) results.push(vesk::core::None);
  for (auto done : rx.iter()) {
    usize i = done.index;
    results[i] = vesk::core::Some(::std::move(done));
  }
  while (handles.len() > 0) handles.pop().unwrap().join().unwrap();

  int status = 0;
  for (usize i = 0; i < count; ++i) {
    const Done& d = results[i].unwrap();
    if (d.output.is_err()) {
      VESK_PRINTLN("[{}] {}: could not run: {}", i, queue->commands[i], d.output.unwrap_err());
      status = 1;
      continue;
    }
    const vstd::process::Output& o = d.output.unwrap();
    if (!o.status.success()) status = 1;
    VESK_PRINTLN("[{}] {}: {}", i, queue->commands[i], o.status);
    for (str line : text(o.stdout_).lines()) VESK_PRINTLN("  out: {}", line);
    for (str line : text(o.stderr_).lines()) VESK_PRINTLN("  err: {}", line);
  }
  return status;
}

VESK_MAIN(jobs_main)
