// The standard streams: the raw handles with EBADF as success, the three
// process-wide objects, their handles and locks, the per-thread output
// capture, the print routines and the shutdown of standard output.
#include "vesk/std/io/stdio.hpp"

#include "io/capture.hpp"
#include "thread/arc_slot.hpp"

#include <atomic>

#include "sys/unix/libc.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/sync/once_lock.hpp"
#include "vesk/std/thread/local.hpp"

namespace vesk::std::io {

namespace fmt = core::fmt;
namespace sysio = sys::unix::stdio;
using ::vesk::alloc::String;
using ::vesk::alloc::Vec;

namespace {

// A closed standard descriptor reads as the end and writes as a sink.
template <class T>
Result<T> handle_ebadf(Result<T> r, T value) {
  // Only EBADF is replaced; successes and other errors pass through unchanged. is_err() has to be
  // tested first, since the unchecked unwrap is valid only on an error. The caller picks the
  // substitute: 0 for reads, the full length for writes.
  if (VESK_UNLIKELY(r.is_err()) && sys::unix::libc::is_ebadf(r.unwrap_err_unchecked())) return core::Ok(::std::move(value));
  return r;
}
Result<Unit> handle_ebadf(Result<Unit> r) {
  if (VESK_UNLIKELY(r.is_err()) && sys::unix::libc::is_ebadf(r.unwrap_err_unchecked())) return core::Ok();
  return r;
}
// The count a vectored write reports when its descriptor is closed: slices of 3 and 5 bytes give
// 8, as if everything had been taken.
usize total_len(::std::span<const IoSlice> bufs) noexcept {
  usize n = 0;
  for (const IoSlice& b : bufs) n += b.len;
  return n;
}

}  // namespace

// ---- raw handles ------------------------------------------------------------------------

Result<usize> StdinRaw::read(::std::span<u8> buf) { return handle_ebadf(sysio::Stdin{}.read(buf), usize(0)); }
Result<usize> StdinRaw::read_vectored(::std::span<IoSliceMut> bufs) {
  return handle_ebadf(sysio::Stdin{}.read_vectored(bufs), usize(0));
}
// There is no count to replace here. With a closed descriptor the call succeeds, and the caller
// recognises the end of input by the cursor not having advanced.
Result<Unit> StdinRaw::read_buf(BorrowedCursor& cursor) {
  sysio::Stdin in;
  return handle_ebadf(io::read_buf(in, cursor));
}
// The helper runs on the system stream and its result is translated once, afterwards, so an EBADF
// that ends it is reported as a count of 0.
Result<usize> StdinRaw::read_to_end(Vec<u8>& buf) {
  sysio::Stdin in;
  return handle_ebadf(io::read_to_end(in, buf), usize(0));
}
Result<usize> StdinRaw::read_to_string(String& buf) {
  sysio::Stdin in;
  return handle_ebadf(io::read_to_string(in, buf), usize(0));
}

// Generates the same writer methods for both raw output handles. On EBADF the two counting writes
// claim the full length, because a count of 0 would look like a writer that makes no progress. The
// other methods run the io helper on the system stream and translate only its final result.
#define VESK_RAW_WRITER(Raw, Sys)                                                                         \
  Result<usize> Raw::write(::std::span<const u8> buf) { return handle_ebadf(Sys{}.write(buf), buf.size()); } \
  Result<usize> Raw::write_vectored(::std::span<const IoSlice> bufs) {                                    \
    return handle_ebadf(Sys{}.write_vectored(bufs), total_len(bufs));                                     \
  }                                                                                                       \
  Result<Unit> Raw::flush() { return handle_ebadf(Sys{}.flush()); }                                       \
  Result<Unit> Raw::write_all(::std::span<const u8> buf) {                                                \
    Sys s;                                                                                                \
    return handle_ebadf(io::write_all(s, buf));                                                           \
  }                                                                                                       \
  Result<Unit> Raw::write_all_vectored(::std::span<IoSlice> bufs) {                                       \
    Sys s;                                                                                                \
    return handle_ebadf(io::write_all_vectored(s, bufs));                                                 \
  }                                                                                                       \
  Result<Unit> Raw::write_fmt(const fmt::Arguments& args) {                                               \
    Sys s;                                                                                                \
    return handle_ebadf(io::write_fmt(s, args));                                                          \
  }
VESK_RAW_WRITER(StdoutRaw, sysio::Stdout)
VESK_RAW_WRITER(StderrRaw, sysio::Stderr)
#undef VESK_RAW_WRITER

// ---- the process-wide objects ------------------------------------------------------------

namespace {

// Storage whose value is never destroyed: the streams outlive every static
// destructor, so a thread still printing while the process exits finds
// them intact.
template <class T>
union Forever {
  T value;
  constexpr Forever() : value() {}
  // The empty body is what keeps the value alive: a union does not destroy its members, so T's
  // destructor never runs.
  ~Forever() {}
};

// Standard input and output are created on first use; standard error needs
// no initialisation.
constinit Forever<sync::OnceLock<stdio::StdinCell>> STDIN_CELL;
// constinit guarantees that the cell is set up before any dynamic initialisation, so a static
// constructor elsewhere may already print.
constinit Forever<sync::OnceLock<stdio::StdoutCell>> STDOUT_CELL;
constinit stdio::StderrCell STDERR;
sync::OnceLock<stdio::StdinCell>& STDIN = STDIN_CELL.value;
sync::OnceLock<stdio::StdoutCell>& STDOUT = STDOUT_CELL.value;

// Whether any thread ever installed an output capture.
constinit ::std::atomic<bool> OUTPUT_CAPTURE_USED{false};
// The thread's capture, one word of the thread's static storage.
constinit thread_local thread::local::ArcSlot<sync::Mutex<Vec<u8>>> OUTPUT_CAPTURE;

}  // namespace

void stdio::already_borrowed(const core::Location& loc) { core::panicking::panic("already borrowed", loc); }


Stdin stdin() {
  return Stdin(&STDIN.get_or_init([] { return stdio::StdinCell(BufReader<StdinRaw>(DEFAULT_BUF_SIZE, StdinRaw{})); }));
}
namespace {
VESK_INLINE stdio::StdoutCell& stdout_cell() {
  return STDOUT.get_or_init(
      [] { return stdio::StdoutCell(stdio::RefCell<LineWriter<StdoutRaw>>(LineWriter<StdoutRaw>(1024, StdoutRaw{}))); });
}
}  // namespace

Stdout stdout() { return Stdout(&stdout_cell()); }
Stderr stderr() { return Stderr(&STDERR); }

// ---- standard input ------------------------------------------------------------------------

StdinLock Stdin::lock() const {
  sync::LockResult<sync::MutexGuard<BufReader<StdinRaw>>> r = inner_->lock();
  if (VESK_LIKELY(r.is_ok())) return StdinLock(::std::move(r.unwrap_unchecked()));
  return StdinLock(::std::move(r.unwrap_err_unchecked()).into_inner());
}
Result<usize> Stdin::read(::std::span<u8> b) const { return lock().read(b); }
Result<usize> Stdin::read_vectored(::std::span<IoSliceMut> b) const { return lock().read_vectored(b); }
Result<usize> Stdin::read_to_end(Vec<u8>& v) const { return lock().read_to_end(v); }
Result<usize> Stdin::read_to_string(String& s) const { return lock().read_to_string(s); }
Result<Unit> Stdin::read_exact(::std::span<u8> b) const { return lock().read_exact(b); }
Result<usize> Stdin::read_line(String& s) const { return lock().read_line(s); }
fmt::Result Stdin::fmt_debug(fmt::Formatter& f) const { return f.debug_struct("Stdin").finish_non_exhaustive(); }
fmt::Result StdinLock::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("StdinLock").finish_non_exhaustive();
}

// ---- standard output and error -----------------------------------------------------------

// The two locks and the two handles are declared apart (each is its own
// exported type) and implemented once here.
#define VESK_LOCK_WRITER(Lock)                                                                             \
  Result<usize> Lock::write(::std::span<const u8> b) { return g_->borrow_mut()->write(b); }                \
  Result<usize> Lock::write_vectored(::std::span<const IoSlice> b) { return g_->borrow_mut()->write_vectored(b); } \
  Result<Unit> Lock::flush() { return g_->borrow_mut()->flush(); }                                        \
  Result<Unit> Lock::write_all(::std::span<const u8> b) { return g_->borrow_mut()->write_all(b); }        \
  Result<Unit> Lock::write_all_vectored(::std::span<IoSlice> b) {                                         \
    return io::write_all_vectored(*g_->borrow_mut(), b);                                                  \
  }                                                                                                       \
  /* The whole message under one borrow of the cell. */                                                  \
  Result<Unit> Lock::write_fmt(const fmt::Arguments& args) {                                              \
    auto cell = g_->borrow_mut();                                                                         \
    return default_write_fmt(*cell, args);                                                                \
  }                                                                                                       \
  fmt::Result Lock::fmt_debug(fmt::Formatter& f) const { return f.debug_struct(#Lock).finish_non_exhaustive(); }
VESK_LOCK_WRITER(StderrLock)
#undef VESK_LOCK_WRITER

Result<usize> StdoutLock::write(::std::span<const u8> b) { return g_->borrow_mut()->write(b); }
Result<usize> StdoutLock::write_vectored(::std::span<const IoSlice> b) { return g_->borrow_mut()->write_vectored(b); }
Result<Unit> StdoutLock::flush() { return g_->borrow_mut()->flush(); }
Result<Unit> StdoutLock::write_all(::std::span<const u8> b) { return g_->borrow_mut()->write_all(b); }
Result<Unit> StdoutLock::write_all_vectored(::std::span<IoSlice> b) {
  return io::write_all_vectored(*g_->borrow_mut(), b);
}
// The whole message under one borrow of the cell, straight into the buffer.
Result<Unit> StdoutLock::write_fmt(const fmt::Arguments& args) {
  auto cell = g_->borrow_mut();
  return cell->write_fmt(args);
}
fmt::Result StdoutLock::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("StdoutLock").finish_non_exhaustive();
}

#define VESK_HANDLE_WRITER(Handle, Lock)                                                                    \
  Lock Handle::lock() const { return Lock(inner_->lock()); }                                               \
  Result<usize> Handle::write(::std::span<const u8> b) const { return lock().write(b); }                   \
  Result<usize> Handle::write_vectored(::std::span<const IoSlice> b) const { return lock().write_vectored(b); } \
  Result<Unit> Handle::flush() const { return lock().flush(); }                                            \
  Result<Unit> Handle::write_all(::std::span<const u8> b) const { return lock().write_all(b); }            \
  Result<Unit> Handle::write_all_vectored(::std::span<IoSlice> b) const { return lock().write_all_vectored(b); } \
  Result<Unit> Handle::write_fmt(const fmt::Arguments& args) const { return lock().write_fmt(args); }       \
  fmt::Result Handle::fmt_debug(fmt::Formatter& f) const { return f.debug_struct(#Handle).finish_non_exhaustive(); }
VESK_HANDLE_WRITER(Stdout, StdoutLock)
VESK_HANDLE_WRITER(Stderr, StderrLock)
#undef VESK_HANDLE_WRITER

// ---- output capture and printing -------------------------------------------------------------

namespace stdio {

core::Option<LocalStream> set_output_capture(core::Option<LocalStream> sink) {
  if (sink.is_none() && !OUTPUT_CAPTURE_USED.load(::std::memory_order_relaxed)) return core::None;
  OUTPUT_CAPTURE_USED.store(true, ::std::memory_order_relaxed);
  auto prev = OUTPUT_CAPTURE.replace(::std::move(sink));
  if (prev.is_err()) thread::local::panic_access_error(VESK_CALLER);
  return ::std::move(prev.unwrap_unchecked());
}

core::Option<LocalStream> take_output_capture() {
  if (VESK_LIKELY(!OUTPUT_CAPTURE_USED.load(::std::memory_order_relaxed))) return core::None;
  auto taken = OUTPUT_CAPTURE.take();
  if (taken.is_err()) return core::None;
  return ::std::move(taken.unwrap_unchecked());
}

void restore_output_capture(LocalStream sink) { (void)OUTPUT_CAPTURE.replace(core::Some(::std::move(sink))); }

namespace {

// The thread's capture takes the text when one is installed. The buffer is
// out of its slot while formatting, so that a print or panic inside a
// formatting routine goes to the real stream.
VESK_INLINE bool print_to_buffer_if_capture_used(const fmt::Arguments& args) {
  if (VESK_LIKELY(!OUTPUT_CAPTURE_USED.load(::std::memory_order_relaxed))) return false;
  auto taken = OUTPUT_CAPTURE.take();
  if (taken.is_err() || taken.unwrap_unchecked().is_none()) return false;
  core::Option<LocalStream> w = ::std::move(taken.unwrap_unchecked());
  {
    LocalStream& stream = w.unwrap_unchecked();
    // The mutex is what makes the shared buffer writable.
    sync::LockResult<sync::MutexGuard<Vec<u8>>> r = const_cast<sync::Mutex<Vec<u8>>&>(*stream).lock();
    sync::MutexGuard<Vec<u8>> g =
        r.is_ok() ? ::std::move(r.unwrap_unchecked()) : ::std::move(r.unwrap_err_unchecked()).into_inner();
    (void)io::write_fmt(*g, args);
  }
  // Whatever a nested print put into the slot meanwhile is destroyed.
  auto between = OUTPUT_CAPTURE.replace(::std::move(w));
  if (between.is_err()) thread::local::panic_access_error(VESK_CALLER);
  return true;
}

template <class Handle>
VESK_INLINE void print_to(const fmt::Arguments& args, Handle h, core::str label) {
  if (print_to_buffer_if_capture_used(args)) return;
  Result<Unit> r = h.write_fmt(args);
  // For standard output, EBADF does not get this far, because StdoutRaw has already turned it into
  // success. Other failures panic with the stream's label.
  if (VESK_UNLIKELY(r.is_err())) VESK_PANIC("failed printing to {}: {}", label, r.unwrap_err_unchecked());
}

}  // namespace

// Standard output's print: the lock, the cell and the sink without a call
// between them.
VESK_HOT void _print(const fmt::Arguments& args) {
  if (print_to_buffer_if_capture_used(args)) return;
  Result<Unit> r = [&] {
    sys_common::ReentrantMutexGuard<RefCell<LineWriter<StdoutRaw>>> g = stdout_cell().lock();
    auto w = g->borrow_mut();
    return w->write_fmt(args);
  }();
  if (VESK_UNLIKELY(r.is_err())) VESK_PANIC("failed printing to {}: {}", core::str("stdout"), r.unwrap_err_unchecked());
}
void _eprint(const fmt::Arguments& args) { print_to(args, io::stderr(), "stderr"); }

// Follows the same route as _eprint, but a failed write is dropped instead of causing a panic.
void attempt_print_to_stderr(const fmt::Arguments& args) {
  if (print_to_buffer_if_capture_used(args)) return;
  (void)io::stderr().write_fmt(args);
}

// Leaves standard output unbuffered: text printed after this call has no later flush to rely on,
// so it must not wait in a buffer.
void shutdown_stdout() {
  // Tells the two cases apart. If the stream was never used, the closure installs a writer of
  // capacity 0 and there is nothing to flush; otherwise the existing writer has to be replaced
  // below.
  bool created_now = false;
  StdoutCell& cell = STDOUT.get_or_init([&] {
    created_now = true;
    return StdoutCell(RefCell<LineWriter<StdoutRaw>>(LineWriter<StdoutRaw>(0, StdoutRaw{})));
  });
  if (created_now) return;
  // Only try: a lock held by another thread (or leaked) must not hold up
  // the exit; the text it buffered stays unwritten.
  core::Option<sys_common::ReentrantMutexGuard<RefCell<LineWriter<StdoutRaw>>>> g =
      cell.try_lock();
  if (g.is_none()) return;
  // Locals are destroyed in reverse order: old flushes first, then the borrow ends, then the lock
  // is released. Buffered text is thus written before another thread can use the new writer.
  auto w = g.unwrap_unchecked()->borrow_mut();
  // The old writer flushes as it is destroyed (errors ignored) unless its
  // inner writer panicked.
  LineWriter<StdoutRaw> old = ::std::move(*w);
  // The moved-from writer is still an object, so it is destroyed before the replacement is
  // constructed in the same storage.
  w->~LineWriter<StdoutRaw>();
  ::new (&*w) LineWriter<StdoutRaw>(0, StdoutRaw{});
}

}  // namespace stdio

}  // namespace vesk::std::io
