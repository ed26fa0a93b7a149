// Child processes: describing a program to run (Command), starting it
// (spawn, output, status, exec), the running child (Child) with pipe ends to
// its standard streams, and its end (ExitStatus, Output, ExitCode).
//
// The streams of a child are named stdin_, stdout_ and stderr_: the C
// library defines stdin, stdout and stderr as macros.
#pragma once

#include <initializer_list>
#include <utility>

#include "vesk/core/num/mod.hpp"
#include "vesk/core/str/range.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/path.hpp"
#include "vesk/std/rt.hpp"
#include "vesk/std/sys/unix/kernel_copy.hpp"
#include "vesk/std/sys/unix/process.hpp"

namespace vesk::std::os::linux::process {

// A process descriptor (pidfd) of a child, made when the command asked for
// one with create_pidfd.
class PidFd {
 public:
  explicit PidFd(os::fd::OwnedFd fd) noexcept : inner_(::std::move(fd)) {}
  os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
  os::fd::RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  os::fd::OwnedFd into_inner() noexcept { return ::std::move(inner_); }
  os::fd::RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // PidFd { inner: ... }

 private:
  os::fd::OwnedFd inner_;
};

}  // namespace vesk::std::os::linux::process

namespace vesk::std::process {

using env::OsStrArg;
using ffi::OsStr;
using ffi::OsString;
namespace sysp = sys::unix::process;

// ---- pipe ends --------------------------------------------------------------

// The writing end of a pipe to a child's standard input (a Write stream).
class ChildStdin {
 public:
  explicit ChildStdin(sys::unix::pipe::AnonPipe p) noexcept : inner_(::std::move(p)) {}
  io::Result<usize> write(::std::span<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const { return inner_.write_vectored(bufs); }
  bool is_write_vectored() const noexcept { return true; }
  VESK_API io::Result<Unit> write_all(::std::span<const u8> buf) const;
  io::Result<Unit> write_all(core::str text) const {
    return write_all(::std::span<const u8>(text.as_ptr(), text.len()));
  }
  io::Result<Unit> write_fmt(const core::fmt::Arguments& args) { return io::default_write_fmt(*this, args); }
  io::Result<Unit> flush() const { return core::Ok(); }
  os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
  os::fd::RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  os::fd::RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  // A kernel copy sees a pipe.
  sys::unix::kernel_copy::CopyParams copy_write_properties() const noexcept {
    return {sys::unix::kernel_copy::FdMeta::pipe(), inner_.as_raw_fd()};
  }
  const sys::unix::pipe::AnonPipe& as_inner() const noexcept { return inner_; }
  sys::unix::pipe::AnonPipe into_inner() noexcept { return ::std::move(inner_); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // ChildStdin { .. }

 private:
  sys::unix::pipe::AnonPipe inner_;
};

// The reading end of a pipe from a child's standard output or error (a Read
// stream).
template <class Tag>
class ChildReader {
 public:
  explicit ChildReader(sys::unix::pipe::AnonPipe p) noexcept : inner_(::std::move(p)) {}
  io::Result<usize> read(::std::span<u8> buf) const { return inner_.read(buf); }
  io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const { return inner_.read_vectored(bufs); }
  bool is_read_vectored() const noexcept { return true; }
  // Reads into the unfilled part without zeroing it first.
  io::Result<Unit> read_buf(io::BorrowedCursor& cursor) const { return inner_.as_inner().read_buf(cursor); }
  io::Result<usize> read_to_end(::vesk::alloc::Vec<u8>& buf) const { return inner_.read_to_end(buf); }
  io::Result<usize> read_to_string(::vesk::alloc::String& s) { return io::default_read_to_string(*this, s); }
  os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
  os::fd::RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  os::fd::RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  // A kernel copy sees a pipe.
  sys::unix::kernel_copy::CopyParams copy_read_properties() const noexcept {
    return {sys::unix::kernel_copy::FdMeta::pipe(), inner_.as_raw_fd()};
  }
  const sys::unix::pipe::AnonPipe& as_inner() const noexcept { return inner_; }
  sys::unix::pipe::AnonPipe into_inner() noexcept { return ::std::move(inner_); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.write_str(Tag::debug_text()); }

 private:
  sys::unix::pipe::AnonPipe inner_;
};
struct StdoutTag {
  static constexpr core::str debug_text() noexcept { return "ChildStdout { .. }"; }
};
struct StderrTag {
  static constexpr core::str debug_text() noexcept { return "ChildStderr { .. }"; }
};
using ChildStdout = ChildReader<StdoutTag>;
using ChildStderr = ChildReader<StderrTag>;

// ---- stream choices -----------------------------------------------------------

class Stdio {
 public:
  static Stdio piped() noexcept { return Stdio(sysp::Stdio::make_pipe()); }
  static Stdio inherit() noexcept { return Stdio(sysp::Stdio::inherit()); }
  static Stdio null() noexcept { return Stdio(sysp::Stdio::null()); }
  // The child gets this descriptor (closed here once the command is gone).
  static Stdio from(os::fd::OwnedFd fd) noexcept {
    return Stdio(sysp::Stdio::fd(sys::unix::fd::FileDesc(::std::move(fd))));
  }
  static Stdio from(fs::File f) noexcept { return Stdio(sysp::Stdio::fd(f.into_inner().into_inner())); }
  static Stdio from(ChildStdin p) noexcept { return Stdio(sysp::Stdio::fd(p.into_inner().into_inner())); }
  template <class Tag>
  static Stdio from(ChildReader<Tag> p) noexcept {
    return Stdio(sysp::Stdio::fd(p.into_inner().into_inner()));
  }
  bool makes_pipe() const noexcept { return inner_.kind() == sysp::Stdio::Kind::MakePipe; }
  sysp::Stdio into_inner() noexcept { return ::std::move(inner_); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.write_str("Stdio { .. }"); }

 private:
  explicit Stdio(sysp::Stdio s) noexcept : inner_(::std::move(s)) {}
  sysp::Stdio inner_;
};

// ---- statuses -------------------------------------------------------------------

class ExitStatusError;

// How a child ended (or stopped, or continued), as waitpid reported it.
class ExitStatus {
 public:
  constexpr explicit ExitStatus(sysp::ExitStatus s) noexcept : inner_(s) {}
  static constexpr ExitStatus from_raw(i32 raw) noexcept { return ExitStatus(sysp::ExitStatus(raw)); }
  constexpr bool success() const noexcept { return inner_.success(); }
  inline core::Result<Unit, ExitStatusError> exit_ok() const noexcept;
  constexpr core::Option<i32> code() const noexcept { return inner_.code(); }
  constexpr core::Option<i32> signal() const noexcept { return inner_.signal(); }
  constexpr bool core_dumped() const noexcept { return inner_.core_dumped(); }
  constexpr core::Option<i32> stopped_signal() const noexcept { return inner_.stopped_signal(); }
  constexpr bool continued() const noexcept { return inner_.continued(); }
  constexpr i32 into_raw() const noexcept { return inner_.into_raw(); }
  constexpr sysp::ExitStatus as_inner() const noexcept { return inner_; }
  friend constexpr bool operator==(ExitStatus a, ExitStatus b) noexcept { return a.inner_ == b.inner_; }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return inner_.fmt_display(f); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // ExitStatus(unix_wait_status(N))

 private:
  sysp::ExitStatus inner_;
};

// A status that is not success (never a raw 0).
class ExitStatusError {
 public:
  // Panics for 0, which is success.
  VESK_API static ExitStatusError from_raw(i32 raw, const core::Location& loc = VESK_CALLER);
  constexpr ExitStatus into_status() const noexcept { return ExitStatus(inner_); }
  // The exit code of an exited status, else None. Never Some(0): a raw
  // status such as 0x80 or 0x10000 is not success yet has exit code 0.
  constexpr core::Option<i32> code() const noexcept {
    core::Option<i32> c = inner_.code();
    if (c.is_none() || c.unwrap_unchecked() == 0) return core::None;
    return c;
  }
  constexpr core::Option<core::num::NonZeroI32> code_nonzero() const noexcept {
    core::Option<i32> c = code();
    if (c.is_none()) return core::None;
    return core::num::NonZeroI32::new_(c.unwrap_unchecked());
  }
  constexpr core::Option<i32> signal() const noexcept { return inner_.signal(); }
  constexpr bool core_dumped() const noexcept { return inner_.core_dumped(); }
  constexpr core::Option<i32> stopped_signal() const noexcept { return inner_.stopped_signal(); }
  constexpr bool continued() const noexcept { return inner_.continued(); }
  constexpr i32 into_raw() const noexcept { return inner_.into_raw(); }
  friend constexpr bool operator==(ExitStatusError a, ExitStatusError b) noexcept { return a.inner_ == b.inner_; }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;  // process exited unsuccessfully: ...
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;    // ExitStatusError(unix_wait_status(N))
  core::str description() const noexcept { return "process exited unsuccessfully"; }

 private:
  friend class ExitStatus;
  constexpr explicit ExitStatusError(sysp::ExitStatus s) noexcept : inner_(s) {}
  sysp::ExitStatus inner_;
};

inline core::Result<Unit, ExitStatusError> ExitStatus::exit_ok() const noexcept {
  if (inner_.success()) return core::Ok();
  return core::Err(ExitStatusError(inner_));
}

// The code a program ends with.
class ExitCode {
 public:
  static const ExitCode SUCCESS;
  static const ExitCode FAILURE;
  constexpr explicit ExitCode(u8 code) noexcept : code_(code) {}
  static constexpr ExitCode from(u8 code) noexcept { return ExitCode(code); }
  constexpr i32 to_i32() const noexcept { return code_; }
  // process::exit with this code: the shutdown, then the C library's exit.
  [[noreturn]] void exit_process() const { process::exit(code_); }
  friend constexpr bool operator==(ExitCode a, ExitCode b) noexcept { return a.code_ == b.code_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // ExitCode(unix_exit_status(N))

 private:
  u8 code_;
};
inline constexpr ExitCode ExitCode::SUCCESS{0};
inline constexpr ExitCode ExitCode::FAILURE{1};

// What output() collects.
struct Output {
  ExitStatus status;
  ::vesk::alloc::Vec<u8> stdout_;
  ::vesk::alloc::Vec<u8> stderr_;
  // Output { status: ..., stdout: "text" or [bytes], stderr: ... }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// ---- the running child ------------------------------------------------------------

class Child {
 public:
  VESK_API explicit Child(sysp::Spawned s) noexcept;
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;

  // SIGKILL; refused once the status has been collected (the pid may be reused).
  io::Result<Unit> kill() { return handle_.kill(); }
  u32 id() const noexcept { return u32(handle_.id()); }
  // Closes stdin_ first, so a child reading its input sees the end.
  VESK_API io::Result<ExitStatus> wait();
  VESK_API io::Result<core::Option<ExitStatus>> try_wait();
  // Closes stdin_, reads stdout_ and stderr_ to their ends (both at once),
  // then waits.
  VESK_API io::Result<Output> wait_with_output() &&;
  // The child's pidfd, when the command asked for one and the kernel made it.
  VESK_API io::Result<const os::linux::process::PidFd*> pidfd() const;
  VESK_API io::Result<os::linux::process::PidFd> take_pidfd();
  VESK_API core::fmt::Result fmt_debug(
      core::fmt::Formatter& f) const;  // Child { stdin: .., stdout: .., stderr: .., .. }

  sysp::Process& as_inner() noexcept { return handle_; }

  core::Option<ChildStdin> stdin_;
  core::Option<ChildStdout> stdout_;
  core::Option<ChildStderr> stderr_;

 private:
  sysp::Process handle_;
  core::Option<os::linux::process::PidFd> pidfd_;
};

// ---- the command ---------------------------------------------------------------------

// The arguments after the program's name.
class CommandArgs : public core::iter_range::Iterator<CommandArgs> {
 public:
  CommandArgs(const sysp::Command* c, usize front, usize back) noexcept : c_(c), front_(front), back_(back) {}
  core::Option<OsStr> next() noexcept {
    if (front_ == back_) return core::None;
    return core::Some(c_->get_arg(front_++));
  }
  core::Option<OsStr> next_back() noexcept {
    if (front_ == back_) return core::None;
    return core::Some(c_->get_arg(--back_));
  }
  usize len() const noexcept { return back_ - front_; }
  bool is_empty() const noexcept { return front_ == back_; }
  env::SizeHint size_hint() const noexcept { return {len(), core::Some(len())}; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // a list

 private:
  const sysp::Command* c_;
  usize front_, back_;
};

// One environment change: a new value, or None for a removal.
struct CommandEnvEntry {
  OsStr key;
  core::Option<OsStr> value;
};

// The environment changes in key order.
class CommandEnvs : public core::iter_range::Iterator<CommandEnvs> {
  using Map = ::vesk::alloc::BTreeMap<OsString, core::Option<OsString>>;
  using It = ::vesk::alloc::collections::btree::Iter<OsString, core::Option<OsString>, true>;

 public:
  explicit CommandEnvs(const Map& m) noexcept : it_(m.iter()) {}
  core::Option<CommandEnvEntry> next() noexcept { return of(it_.next()); }
  core::Option<CommandEnvEntry> next_back() noexcept { return of(it_.next_back()); }
  usize len() const noexcept { return it_.len(); }
  bool is_empty() const noexcept { return it_.len() == 0; }
  env::SizeHint size_hint() const noexcept { return {len(), core::Some(len())}; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // a list of (key, value) pairs

 private:
  template <class P>
  static core::Option<CommandEnvEntry> of(core::Option<P> kv) noexcept {
    if (kv.is_none()) return core::None;
    const P& p = kv.unwrap_unchecked();
    core::Option<OsStr> v = core::None;
    if (p.second.is_some()) v = core::Some(p.second.unwrap_unchecked().as_os_str());
    return core::Some(CommandEnvEntry{p.first.as_os_str(), v});
  }
  It it_;
};

class Command {
 public:
  VESK_API explicit Command(OsStrArg program);
  static Command new_(OsStrArg program) { return Command(program); }
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept = default;

  Command& arg(OsStrArg a) {
    inner_.arg(a);
    return *this;
  }
  Command& args(::std::initializer_list<OsStrArg> as) {
    for (const OsStrArg& a : as) inner_.arg(a);
    return *this;
  }
  template <class R>
  Command& args(const R& range) requires requires {
    range.begin();
  }
  {
    for (const auto& a : range) inner_.arg(OsStrArg(a));
    return *this;
  }
  Command& env(OsStrArg key, OsStrArg value) {
    inner_.env_mut().set(key, value);
    return *this;
  }
  template <class R>
  Command& envs(const R& pairs) {
    for (const auto& kv : pairs) inner_.env_mut().set(OsStrArg(kv.first), OsStrArg(kv.second));
    return *this;
  }
  Command& env_remove(OsStrArg key) {
    inner_.env_mut().remove(key);
    return *this;
  }
  Command& env_clear() {
    inner_.env_mut().clear();
    return *this;
  }
  Command& current_dir(path::Path dir) {
    inner_.cwd(dir.as_os_str());
    return *this;
  }
  Command& stdin_(Stdio s) {
    inner_.stdin_(s.into_inner());
    return *this;
  }
  Command& stdout_(Stdio s) {
    inner_.stdout_(s.into_inner());
    return *this;
  }
  Command& stderr_(Stdio s) {
    inner_.stderr_(s.into_inner());
    return *this;
  }

  // Unix: credentials, process group, code run in the child before exec,
  // the name the child sees as its argument 0, replacing this process.
  Command& uid(u32 id) noexcept {
    inner_.uid(id);
    return *this;
  }
  Command& gid(u32 id) noexcept {
    inner_.gid(id);
    return *this;
  }
  Command& groups(::std::span<const u32> g) {
    inner_.groups(g);
    return *this;
  }
  Command& process_group(i32 pgid) noexcept {
    inner_.pgroup(pgid);
    return *this;
  }
  // f() -> io::Result<Unit>, run in the child after the streams, ids,
  // directory and group are set up, before exec. It runs in a copy of this
  // process made while other threads may have held locks: it must only do
  // what is safe after fork (no allocation, no locks). A panic there aborts
  // the child.
  template <class F>
  Command& pre_exec(F f) {
    inner_.pre_exec(sysp::PreExec::of(::std::move(f)));
    return *this;
  }
  Command& arg0(OsStrArg a) {
    inner_.set_arg_0(a);
    return *this;
  }
  // Linux: ask for a pidfd of the child (Child::pidfd).
  Command& create_pidfd(bool v) noexcept {
    inner_.create_pidfd(v);
    return *this;
  }

  // Starts the child; unset streams are inherited.
  VESK_API io::Result<Child> spawn();
  // Runs the child to its end collecting stdout and stderr (unset streams
  // are pipes; an unset stdin is the null device).
  VESK_API io::Result<Output> output();
  // Runs the child to its end; unset streams are inherited.
  VESK_API io::Result<ExitStatus> status();
  // Becomes the program in this process; returns only with the error.
  VESK_API io::Error exec();

  OsStr get_program() const noexcept { return inner_.get_program(); }
  CommandArgs get_args() const noexcept { return CommandArgs(&inner_, 1, inner_.arg_count()); }
  CommandEnvs get_envs() const noexcept { return CommandEnvs(inner_.get_env().vars()); }
  core::Option<path::Path> get_current_dir() const noexcept {
    core::Option<OsStr> d = inner_.get_current_dir();
    if (d.is_none()) return core::None;
    return core::Some(path::Path(d.unwrap_unchecked()));
  }

  const sysp::Command& as_inner() const noexcept { return inner_; }
  sysp::Command& as_inner_mut() noexcept { return inner_; }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  sysp::Command inner_;
};

// This process's id.
VESK_API u32 id() noexcept;

}  // namespace vesk::std::process

namespace vesk::std::os::unix::process {
// The parent's process id.
VESK_API u32 parent_id() noexcept;
}  // namespace vesk::std::os::unix::process
