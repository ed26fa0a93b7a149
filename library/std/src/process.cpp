// The public child-process types over the system-level command and process.
#include "vesk/std/process.hpp"

#include "sys/unix/env.hpp"
#include "sys/unix/libc.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/macros.hpp"

namespace vesk::std::os::linux::process {

core::fmt::Result PidFd::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("PidFd", "inner", core::fmt::DynDebug::of(inner_));
}

}  // namespace vesk::std::os::linux::process

namespace vesk::std::process {

using os::linux::process::PidFd;

namespace {
// Some(x) / None for an optional value with a Debug form.
template <class T>
struct OptDebug {
  // Borrowed, so the option must outlive the formatting call. The users here point it at members
  // or locals that do.
  const core::Option<T>* v;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    if (v->is_none()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", core::fmt::DynDebug::of(v->unwrap_unchecked()));
  }
};

// A byte vector as a string when it is UTF-8, else as a list of bytes.
struct BytesDebug {
  const ::vesk::alloc::Vec<u8>* v;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    // Validates the whole vector first, so a single invalid byte switches all of the output to the
    // list form.
    core::Result<core::str, core::text::Utf8Error> s = core::text::from_utf8(v->as_slice());
    if (s.is_ok()) return core::fmt::Debug<core::str>::fmt(s.unwrap_unchecked(), f);
    return v->fmt_debug(f);
  }
};

io::Error no_pidfd() { return io::Error::new_(io::ErrorKind::Uncategorized, core::str("No pidfd was created.")); }
}  // namespace

// ---- pipe ends ------------------------------------------------------------------

io::Result<Unit> ChildStdin::write_all(::std::span<const u8> buf) const {
  return sys::unix::libc::write_all(inner_.as_raw_fd(), buf);
}

// Prints fixed text, so the descriptor number does not show.
core::fmt::Result ChildStdin::fmt_debug(core::fmt::Formatter& f) const { return f.write_str("ChildStdin { .. }"); }

// ---- statuses ---------------------------------------------------------------------

core::fmt::Result ExitStatus::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("ExitStatus", core::fmt::DynDebug::of(inner_));
}

ExitStatusError ExitStatusError::from_raw(i32 raw, const core::Location& loc) {
  // Zero is the raw status of a successful exit, and this type stands for failures only, so it
  // panics. Passing loc on makes the report point at the caller.
  if (raw == 0)
    core::panicking::panic_fmt(
        VESK_FORMAT_ARGS("{}",
                         core::str("<ExitStatusError as ExitStatusExt>::from_raw(0) but zero is not an error: ()")),
        loc);
  return ExitStatusError(sysp::ExitStatus(raw));
}

core::fmt::Result ExitStatusError::fmt_display(core::fmt::Formatter& f) const {
  return VESK_WRITE(f, "process exited unsuccessfully: {}", inner_);
}

core::fmt::Result ExitStatusError::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("ExitStatusError", core::fmt::DynDebug::of(inner_));
}

namespace {
// Gives the code its own named layer, so that an ExitCode of 0 prints as
// ExitCode(unix_exit_status(0)).
struct UnixExitStatus {
  u8 code;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_tuple_field1_finish("unix_exit_status", core::fmt::DynDebug::of(code));
  }
};
}  // namespace

core::fmt::Result ExitCode::fmt_debug(core::fmt::Formatter& f) const {
  UnixExitStatus inner{code_};
  return f.debug_tuple_field1_finish("ExitCode", core::fmt::DynDebug::of(inner));
}

core::fmt::Result Output::fmt_debug(core::fmt::Formatter& f) const {
  BytesDebug out{&stdout_}, err{&stderr_};
  return f.debug_struct_field3_finish("Output", "status", core::fmt::DynDebug::of(status), "stdout",
                                      core::fmt::DynDebug::of(out), "stderr", core::fmt::DynDebug::of(err));
}

// ---- the running child --------------------------------------------------------------

Child::Child(sysp::Spawned s) noexcept : handle_(::std::move(s.process)) {
  // A stream that was not piped has no entry in s.pipes, and its member stays None. Those that
  // exist are moved, which makes the Child their sole owner.
  if (s.pipes.stdin_.is_some()) stdin_ = core::Some(ChildStdin(::std::move(s.pipes.stdin_.unwrap_unchecked())));
  if (s.pipes.stdout_.is_some()) stdout_ = core::Some(ChildStdout(::std::move(s.pipes.stdout_.unwrap_unchecked())));
  if (s.pipes.stderr_.is_some()) stderr_ = core::Some(ChildStderr(::std::move(s.pipes.stderr_.unwrap_unchecked())));
  core::Option<os::fd::OwnedFd> p = handle_.take_pidfd();
  if (p.is_some()) pidfd_ = core::Some(PidFd(::std::move(p.unwrap_unchecked())));
}

io::Result<ExitStatus> Child::wait() {
  // Drops our end of the child's stdin before blocking. A child that reads until end of file would
  // otherwise never exit, and both processes would wait on each other.
  stdin_ = core::None;
  sysp::ExitStatus r = VESK_TRY(handle_.wait());
  return core::Ok(ExitStatus(r));
}

io::Result<core::Option<ExitStatus>> Child::try_wait() {
  // Unlike wait(), this leaves stdin open, because the child may still be running and the caller
  // may want to write more. None means that it has not exited yet.
  core::Option<sysp::ExitStatus> s = VESK_TRY(handle_.try_wait());
  if (s.is_none()) return core::Ok(core::Option<ExitStatus>(core::None));
  return core::Ok(core::Option<ExitStatus>(core::Some(ExitStatus(s.unwrap_unchecked()))));
}

// Callable only on an rvalue, since it uses up the pipes. The order matters: close stdin, drain
// the output, then wait. Waiting first could hang, because a child blocked on a full pipe never
// exits. A stream without a pipe gives an empty vector.
io::Result<Output> Child::wait_with_output() && {
  stdin_ = core::None;
  ::vesk::alloc::Vec<u8> out, err;
  if (stdout_.is_some() && stderr_.is_some()) {
    // Both pipes are read together. Draining stdout to its end first would hang if the child
    // filled stderr in the meantime. A read error panics through unwrap(), while an error from
    // wait() is returned.
    sys::unix::pipe::read2(stdout_.unwrap_unchecked().into_inner(), out, stderr_.unwrap_unchecked().into_inner(), err)
        .unwrap();
  } else if (stdout_.is_some()) {
    stdout_.unwrap_unchecked().read_to_end(out).unwrap();
  } else if (stderr_.is_some()) {
    stderr_.unwrap_unchecked().read_to_end(err).unwrap();
  }
  stdout_ = core::None;
  stderr_ = core::None;
  ExitStatus st = VESK_TRY(wait());
  return core::Ok(Output{st, ::std::move(out), ::std::move(err)});
}

io::Result<const PidFd*> Child::pidfd() const {
  if (pidfd_.is_none()) return core::Err(no_pidfd());
  // Points into this Child, so it is valid only while the Child stays in place and take_pidfd()
  // has not been called.
  return core::Ok(&pidfd_.unwrap_unchecked());
}

io::Result<PidFd> Child::take_pidfd() {
  if (pidfd_.is_none()) return core::Err(no_pidfd());
  PidFd p = ::std::move(pidfd_.unwrap_unchecked());
  // Clears the moved-from value, so a second call reports the error instead of handing out an
  // empty descriptor.
  pidfd_ = core::None;
  return core::Ok(::std::move(p));
}

core::fmt::Result Child::fmt_debug(core::fmt::Formatter& f) const {
  OptDebug<ChildStdin> in{&stdin_};
  OptDebug<ChildStdout> out{&stdout_};
  OptDebug<ChildStderr> err{&stderr_};
  // Ends with ".." to show that fields such as handle_ and pidfd_ are left out.
  return f.debug_struct("Child")
      .field("stdin", core::fmt::DynDebug::of(in))
      .field("stdout", core::fmt::DynDebug::of(out))
      .field("stderr", core::fmt::DynDebug::of(err))
      .finish_non_exhaustive();
}

// ---- the command ------------------------------------------------------------------------

Command::Command(OsStrArg program) : inner_(program.get()) {}

io::Result<Child> Command::spawn() {
  sysp::Spawned s = VESK_TRY(inner_.spawn(sysp::Stdio::Kind::Inherit, true));
  return core::Ok(Child(::std::move(s)));
}

io::Result<Output> Command::output() {
  // Asks for pipes, where spawn() and exec() ask for inherited streams, because wait_with_output()
  // can collect only what arrives through a pipe.
  sysp::Spawned s = VESK_TRY(inner_.spawn(sysp::Stdio::Kind::MakePipe, false));
  return Child(::std::move(s)).wait_with_output();
}

io::Result<ExitStatus> Command::status() {
  Child c = VESK_TRY(spawn());
  return c.wait();  // wait closes stdin first
}

// Success replaces the process image and never comes back here, so a return value is always the
// reason for a failure.
io::Error Command::exec() { return inner_.exec(sysp::Stdio::Kind::Inherit); }

core::fmt::Result CommandArgs::fmt_debug(core::fmt::Formatter& f) const {
  core::fmt::DebugList l = f.debug_list();
  // Covers the half-open range from front_ to back_, so a partly consumed iterator prints just the
  // arguments it has left. The local index leaves the iterator itself unmoved.
  for (usize i = front_; i < back_; ++i) {
    OsStr a = c_->get_arg(i);
    l.entry(core::fmt::DynDebug::of(a));
  }
  return l.finish();
}

core::fmt::Result CommandEnvs::fmt_debug(core::fmt::Formatter& f) const {
  core::fmt::DebugList l = f.debug_list();
  // Iterates over a copy, because next() advances and this method is const.
  It it = it_;
  for (;;) {
    auto kv = it.next();
    if (kv.is_none()) break;
    // v and p hold pointers into kv, so all three have to live in the same pass of the loop as the
    // l.entry call that uses them.
    OptDebug<OsString> v{&kv.unwrap_unchecked().second};
    struct Pair {
      const OsString* k;
      const OptDebug<OsString>* v;
      core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
        return f.debug_tuple_field2_finish("", core::fmt::DynDebug::of(*k), core::fmt::DynDebug::of(*v));
      }
    } p{&kv.unwrap_unchecked().first, &v};
    l.entry(core::fmt::DynDebug::of(p));
  }
  return l.finish();
}

u32 id() noexcept { return sys::unix::env::getpid(); }

}  // namespace vesk::std::process

namespace vesk::std::os::unix::process {
// The answer can change during a run: when the parent exits, the system gives this process a new
// one.
u32 parent_id() noexcept { return sys::unix::env::getppid(); }
}  // namespace vesk::std::os::unix::process
