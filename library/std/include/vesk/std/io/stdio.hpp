// The process's standard input, output and error.
//
//   io::Stdin in = io::stdin();
//   String line;
//   in.read_line(line).unwrap();                  // 8 KiB buffered, locked per call
//
//   io::StdoutLock out = io::stdout().lock();     // one lock for many writes
//   VESK_WRITELN(out, "{} {}", a, b).unwrap();     // line-buffered, 1024 bytes
//
// Standard input is a BufReader inside a mutex; standard output a LineWriter
// and standard error an unbuffered raw handle, each inside a re-entrant
// mutex, so that a thread holding the lock may print again (a write nested
// inside another write on the same thread panics with "already borrowed").
// A closed standard descriptor (EBADF) is an empty source and an endless
// sink, never an error. At exit, shutdown_stdout flushes standard output
// and leaves it unbuffered.
#pragma once

#include "vesk/alloc/sync.hpp"
#include "vesk/std/io/buffered/mod.hpp"
#include "vesk/std/sync/mutex.hpp"
#include "vesk/std/sys/unix/kernel_copy.hpp"
#include "vesk/std/sys/unix/stdio.hpp"
#include "vesk/std/sys_common/remutex.hpp"

namespace vesk::std::io {

// ---- the raw handles: the descriptors, with EBADF as success -------------------------------

class StdinRaw : public ReadExt<StdinRaw> {
 public:
  VESK_API Result<usize> read(::std::span<u8> buf);
  VESK_API Result<usize> read_vectored(::std::span<IoSliceMut> bufs);
  bool is_read_vectored() const noexcept { return true; }
  VESK_API Result<Unit> read_buf(BorrowedCursor& cursor);
  VESK_API Result<usize> read_to_end(::vesk::alloc::Vec<u8>& buf);
  VESK_API Result<usize> read_to_string(::vesk::alloc::String& buf);
};

class StdoutRaw : public WriteExt<StdoutRaw> {
 public:
  VESK_API Result<usize> write(::std::span<const u8> buf);
  VESK_API Result<usize> write_vectored(::std::span<const IoSlice> bufs);
  bool is_write_vectored() const noexcept { return true; }
  VESK_API Result<Unit> flush();
  VESK_API Result<Unit> write_all(::std::span<const u8> buf);
  VESK_API Result<Unit> write_all_vectored(::std::span<IoSlice> bufs);
  VESK_API Result<Unit> write_fmt(const core::fmt::Arguments& args);
};

class StderrRaw : public WriteExt<StderrRaw> {
 public:
  VESK_API Result<usize> write(::std::span<const u8> buf);
  VESK_API Result<usize> write_vectored(::std::span<const IoSlice> bufs);
  bool is_write_vectored() const noexcept { return true; }
  VESK_API Result<Unit> flush();
  VESK_API Result<Unit> write_all(::std::span<const u8> buf);
  VESK_API Result<Unit> write_all_vectored(::std::span<IoSlice> bufs);
  VESK_API Result<Unit> write_fmt(const core::fmt::Arguments& args);
};

namespace stdio {

// "already borrowed"
[[noreturn]] VESK_API void already_borrowed(const core::Location& loc);

// A single-owner mutable cell: one borrow at a time; a second is a panic.
template <class T>
class RefCell {
 public:
  constexpr RefCell() requires ::std::is_default_constructible_v<T> : value_() {}
  explicit RefCell(T v) : value_(::std::move(v)) {}
  RefCell(RefCell&& o) noexcept(::std::is_nothrow_move_constructible_v<T>) : value_(::std::move(o.value_)) {}
  RefCell(const RefCell&) = delete;
  RefCell& operator=(const RefCell&) = delete;

  class [[nodiscard]] RefMut {
   public:
    RefMut(RefMut&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    RefMut& operator=(RefMut&&) = delete;
    ~RefMut() {
      if (c_) c_->borrowed_ = false;
    }
    T& operator*() const noexcept { return c_->value_; }
    T* operator->() const noexcept { return &c_->value_; }

   private:
    friend class RefCell;
    explicit RefMut(const RefCell* c) noexcept : c_(c) {}
    const RefCell* c_;
  };

  RefMut borrow_mut(const core::Location& loc = VESK_CALLER) const {
    if (VESK_UNLIKELY(borrowed_)) already_borrowed(loc);
    borrowed_ = true;
    return RefMut(this);
  }
  bool is_borrowed() const noexcept { return borrowed_; }

 private:
  mutable bool borrowed_ = false;
  mutable T value_;
};

using StdinCell = sync::Mutex<BufReader<StdinRaw>>;
using StdoutCell = sys_common::ReentrantMutex<RefCell<LineWriter<StdoutRaw>>>;
using StderrCell = sys_common::ReentrantMutex<RefCell<StderrRaw>>;

// A thread's output capture: a shared, locked byte buffer.
using LocalStream = ::vesk::alloc::Arc<sync::Mutex<::vesk::alloc::Vec<u8>>>;

}  // namespace stdio

// ---- standard input --------------------------------------------------------------------------

// The locked standard input: the BufReader with all its operations.
class StdinLock : public ReadExt<StdinLock>, public BufReadExt<StdinLock> {
 public:
  explicit StdinLock(sync::MutexGuard<BufReader<StdinRaw>> g) noexcept : g_(::std::move(g)) {}
  StdinLock(StdinLock&&) noexcept = default;

  Result<usize> read(::std::span<u8> b) { return g_->read(b); }
  Result<usize> read_vectored(::std::span<IoSliceMut> b) { return g_->read_vectored(b); }
  bool is_read_vectored() { return g_->is_read_vectored(); }
  Result<Unit> read_buf(BorrowedCursor& c) { return g_->read_buf(c); }
  Result<usize> read_to_end(::vesk::alloc::Vec<u8>& v) { return g_->read_to_end(v); }
  Result<usize> read_to_string(::vesk::alloc::String& s) { return g_->read_to_string(s); }
  Result<Unit> read_exact(::std::span<u8> b) { return g_->read_exact(b); }
  Result<::std::span<const u8>> fill_buf() { return g_->fill_buf(); }
  void consume(usize n) { g_->consume(n); }
  Result<usize> read_until(u8 d, ::vesk::alloc::Vec<u8>& v) { return g_->read_until(d, v); }
  Result<usize> read_line(::vesk::alloc::String& s) { return g_->read_line(s); }
  // The lines, the lock held for the iteration's life.
  Lines<StdinLock> lines() && { return Lines<StdinLock>(::std::move(*this)); }
  // For io::copy through the kernel: descriptor 0 with its stat record, and
  // the bytes already buffered, which go to the destination first.
  sys::unix::kernel_copy::CopyParams copy_read_properties() const noexcept {
    return {sys::unix::kernel_copy::FdMeta::of_fd(0), 0};
  }
  ::std::span<const u8> copy_held() noexcept { return g_->buffer(); }
  void copy_consume(usize n) noexcept { g_->consume(n); }
  // StdinLock { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sync::MutexGuard<BufReader<StdinRaw>> g_;
};

// A handle to the standard input; each operation locks it for its duration.
class Stdin {
 public:
  explicit Stdin(stdio::StdinCell* inner) noexcept : inner_(inner) {}
  // Waits for the lock; a poisoned lock is taken all the same.
  VESK_API StdinLock lock() const;
  VESK_API Result<usize> read(::std::span<u8> b) const;
  VESK_API Result<usize> read_vectored(::std::span<IoSliceMut> b) const;
  bool is_read_vectored() const noexcept { return true; }
  VESK_API Result<usize> read_to_end(::vesk::alloc::Vec<u8>& v) const;
  VESK_API Result<usize> read_to_string(::vesk::alloc::String& s) const;
  VESK_API Result<Unit> read_exact(::std::span<u8> b) const;
  VESK_API Result<usize> read_line(::vesk::alloc::String& s) const;
  // Consumes the handle: the lines of a lock held for the iteration's life.
  Lines<StdinLock> lines() && { return ::std::move(lock()).lines(); }
  // Stdin { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  stdio::StdinCell* inner_;
};

// ---- standard output and error -------------------------------------------------------------

class StdoutLock : public WriteExt<StdoutLock> {
 public:
  explicit StdoutLock(sys_common::ReentrantMutexGuard<stdio::RefCell<LineWriter<StdoutRaw>>> g) noexcept
      : g_(::std::move(g)) {}
  StdoutLock(StdoutLock&&) noexcept = default;
  VESK_API Result<usize> write(::std::span<const u8> b);
  VESK_API Result<usize> write_vectored(::std::span<const IoSlice> b);
  bool is_write_vectored() const noexcept { return true; }
  VESK_API Result<Unit> flush();
  VESK_API Result<Unit> write_all(::std::span<const u8> b);
  Result<Unit> write_all(core::str s) { return write_all(::std::span<const u8>(s.as_ptr(), s.len())); }
  VESK_API Result<Unit> write_all_vectored(::std::span<IoSlice> b);
  // The whole message under one borrow, formatted straight into the buffer.
  VESK_API Result<Unit> write_fmt(const core::fmt::Arguments& args);
  // For io::copy through the kernel: descriptor 1, nothing asked of it; the
  // buffered line is written out first.
  sys::unix::kernel_copy::CopyParams copy_write_properties() const noexcept {
    return {sys::unix::kernel_copy::FdMeta::none(), 1};
  }
  Result<Unit> copy_flush_held() { return g_->borrow_mut()->buf_writer_mut().flush_buf(); }
  // StdoutLock { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_common::ReentrantMutexGuard<stdio::RefCell<LineWriter<StdoutRaw>>> g_;
};

class Stdout {
 public:
  explicit Stdout(stdio::StdoutCell* inner) noexcept : inner_(inner) {}
  // Takes the re-entrant lock (waits while another thread holds it).
  VESK_API StdoutLock lock() const;
  VESK_API Result<usize> write(::std::span<const u8> b) const;
  VESK_API Result<usize> write_vectored(::std::span<const IoSlice> b) const;
  bool is_write_vectored() const noexcept { return true; }
  VESK_API Result<Unit> flush() const;
  VESK_API Result<Unit> write_all(::std::span<const u8> b) const;
  Result<Unit> write_all(core::str s) const { return write_all(::std::span<const u8>(s.as_ptr(), s.len())); }
  VESK_API Result<Unit> write_all_vectored(::std::span<IoSlice> b) const;
  // One lock for the whole formatted message.
  VESK_API Result<Unit> write_fmt(const core::fmt::Arguments& args) const;
  // Stdout { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  stdio::StdoutCell* inner_;
};

class StderrLock : public WriteExt<StderrLock> {
 public:
  explicit StderrLock(sys_common::ReentrantMutexGuard<stdio::RefCell<StderrRaw>> g) noexcept : g_(::std::move(g)) {}
  StderrLock(StderrLock&&) noexcept = default;
  VESK_API Result<usize> write(::std::span<const u8> b);
  VESK_API Result<usize> write_vectored(::std::span<const IoSlice> b);
  bool is_write_vectored() const noexcept { return true; }
  VESK_API Result<Unit> flush();
  VESK_API Result<Unit> write_all(::std::span<const u8> b);
  Result<Unit> write_all(core::str s) { return write_all(::std::span<const u8>(s.as_ptr(), s.len())); }
  VESK_API Result<Unit> write_all_vectored(::std::span<IoSlice> b);
  VESK_API Result<Unit> write_fmt(const core::fmt::Arguments& args);
  // For io::copy through the kernel: descriptor 2, unbuffered.
  sys::unix::kernel_copy::CopyParams copy_write_properties() const noexcept {
    return {sys::unix::kernel_copy::FdMeta::none(), 2};
  }
  // StderrLock { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_common::ReentrantMutexGuard<stdio::RefCell<StderrRaw>> g_;
};

class Stderr {
 public:
  explicit Stderr(stdio::StderrCell* inner) noexcept : inner_(inner) {}
  VESK_API StderrLock lock() const;
  VESK_API Result<usize> write(::std::span<const u8> b) const;
  VESK_API Result<usize> write_vectored(::std::span<const IoSlice> b) const;
  bool is_write_vectored() const noexcept { return true; }
  VESK_API Result<Unit> flush() const;
  VESK_API Result<Unit> write_all(::std::span<const u8> b) const;
  Result<Unit> write_all(core::str s) const { return write_all(::std::span<const u8>(s.as_ptr(), s.len())); }
  VESK_API Result<Unit> write_all_vectored(::std::span<IoSlice> b) const;
  VESK_API Result<Unit> write_fmt(const core::fmt::Arguments& args) const;
  // Stderr { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  stdio::StderrCell* inner_;
};

// The handles, creating standard input and output on first use.
VESK_API Stdin stdin();
VESK_API Stdout stdout();
VESK_API Stderr stderr();
// The same handles under names that the C library's <stdio.h> does not
// define as macros (it defines stdin, stdout and stderr, which breaks a
// qualified call such as io::stdout() in a file that includes it).
inline Stdin stdin_handle() { return stdin(); }
inline Stdout stdout_handle() { return stdout(); }
inline Stderr stderr_handle() { return stderr(); }

namespace stdio {

// Installs (or with None removes) the calling thread's output capture and
// returns what was there. Removing a capture when none was ever installed
// on any thread touches nothing.
VESK_API core::Option<LocalStream> set_output_capture(core::Option<LocalStream> sink);

// The print routines of the printing macros: the thread's capture if one is
// installed, else the standard stream under one lock; a failure (other than
// a closed descriptor) panics with "failed printing to stdout: " (or
// "stderr") and the error's text.
VESK_API void _print(const core::fmt::Arguments& args);
VESK_API void _eprint(const core::fmt::Arguments& args);
// As _eprint, but never fails: errors are ignored.
VESK_API void attempt_print_to_stderr(const core::fmt::Arguments& args);

// At exit: flushes standard output and leaves it unbuffered, unless another
// thread holds its lock (then the buffered text stays unwritten and this
// returns at once). A standard output never created is created unbuffered.
VESK_API void shutdown_stdout();

}  // namespace stdio

using stdio::_eprint;
using stdio::_print;
using stdio::attempt_print_to_stderr;
using stdio::set_output_capture;

}  // namespace vesk::std::io
