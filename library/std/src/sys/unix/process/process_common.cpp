// The command record and its builders, the environment changes, the text
// forms of commands and wait statuses.
#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/sys/unix/process.hpp"

namespace vesk::std::sys::unix::process {

namespace {
// Relaxed: written once by start-up before any child can be spawned.
bool SIGPIPE_CHOSEN = false;

const u8 NUL_PLACEHOLDER[] = "<string-with-nul>";
}  // namespace

// Once this is recorded, a started child keeps its SIGPIPE disposition; until then every start
// resets it to the default.
void record_sigpipe_choice() noexcept { __atomic_store_n(&SIGPIPE_CHOSEN, true, __ATOMIC_RELAXED); }
bool sigpipe_choice_recorded() noexcept { return __atomic_load_n(&SIGPIPE_CHOSEN, __ATOMIC_RELAXED); }

// "/bin/ls" is Absolute, "./ls" is Relative, and "ls" is PathLookup, as is an empty name. The
// slash test matches execvp, which searches PATH only for names without one.
// Command::uses_posix_spawn relies on the result to avoid posix_spawnp when a searched name meets
// a changed PATH.
ProgramKind program_kind(::std::span<const u8> program) noexcept {
  if (!program.empty() && program[0] == '/') return ProgramKind::Absolute;
  for (u8 b : program)
    if (b == '/') return ProgramKind::Relative;
  return ProgramKind::PathLookup;
}

// ---- the environment changes ------------------------------------------------

void CommandEnv::maybe_saw_path(OsStr key) noexcept {
  // The flag is sticky: removing PATH sets it too, and a later clear leaves it set.
  if (!saw_path_ && key == OsStr("PATH")) saw_path_ = true;
}

void CommandEnv::set(OsStr key, OsStr value) {
  maybe_saw_path(key);
  vars_.insert(key.to_os_string(), core::Some(value.to_os_string()));
}

// Without a clear, the key is stored with None, which capture_env later applies as a deletion from
// the inherited environment.
void CommandEnv::remove(OsStr key) {
  maybe_saw_path(key);
  // After a clear there is nothing to remove from: forgetting the key is enough.
  if (clear_)
    vars_.remove(key.to_os_string());
  else
    vars_.insert(key.to_os_string(), core::Option<OsString>(core::None));
}

// Drops the changes made so far as well as the inherited variables; a set that comes later still
// takes effect.
void CommandEnv::clear() {
  clear_ = true;
  vars_.clear();
}

namespace {
// Some("value") or None.
struct OptDebug {
  const core::Option<OsString>* v;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    if (v->is_none()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", core::fmt::DynDebug::of(v->unwrap_unchecked()));
  }
};
struct VarsDebug {
  const ::vesk::alloc::BTreeMap<OsString, core::Option<OsString>>* m;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    core::fmt::DebugMap d = f.debug_map();
    for (auto kv : *m) {
      OptDebug v{&kv.second};
      d.entry(core::fmt::DynDebug::of(kv.first), core::fmt::DynDebug::of(v));
    }
    return d.finish();
  }
};
}  // namespace

core::fmt::Result CommandEnv::fmt_debug(core::fmt::Formatter& f) const {
  VarsDebug vars{&vars_};
  return f.debug_struct_field3_finish("CommandEnv", "clear", core::fmt::DynDebug::of(clear_), "saw_path",
                                      core::fmt::DynDebug::of(saw_path_), "vars", core::fmt::DynDebug::of(vars));
}

// ---- the command record -----------------------------------------------------

CString Command::os2c(OsStr s) {
  core::Result<CString, ::vesk::alloc::NulError> c = CString::new_(s.as_bytes());
  if (c.is_ok()) return ::std::move(c.unwrap_unchecked());
  saw_nul_ = true;
  // The length leaves out the literal's own terminator; with it included, new_ would find a NUL
  // and unwrap would fail.
  return CString::new_(::std::span<const u8>(NUL_PLACEHOLDER, sizeof NUL_PLACEHOLDER - 1)).unwrap();
}

// Sets up the invariant the other builders keep: argv_ holds one pointer per string in args_, in
// the same order, followed by a null.
Command::Command(OsStr program) : kind_(program_kind(program.as_bytes())) {
  program_ = os2c(program);
  args_.push(program_.clone());
  argv_.push(args_[0].as_c_str().as_ptr());
  argv_.push(nullptr);
}

void Command::arg(OsStr a) {
  CString c = os2c(a);
  // The strings own their bytes on the heap: moving them into the vector
  // keeps every pointer argv already holds.
  const char* p = c.as_c_str().as_ptr();
  args_.push(::std::move(c));
  // The new pointer replaces the old terminator and a fresh null follows, so {"ls", null} becomes
  // {"ls", "-l", null}.
  argv_[argv_.len() - 1] = p;
  argv_.push(nullptr);
}

// Changes only the name the program sees as its own; program_ still decides what is executed. The
// pointer is taken before the move, which leaves the heap bytes where they are.
void Command::set_arg_0(OsStr a) {
  CString c = os2c(a);
  argv_[0] = c.as_c_str().as_ptr();
  args_[0] = ::std::move(c);
}

void Command::cwd(OsStr dir) { cwd_ = core::Some(os2c(dir)); }

core::fmt::Result Command::fmt_debug(core::fmt::Formatter& f) const {
  core::fmt::Result r = core::fmt::ok();
  // The program is shown in brackets only when argument zero was changed to differ from it, so a
  // plain command prints just its arguments.
  if (!(get_program() == get_arg(0))) {
    r = VESK_WRITE(f, "[{:?}] ", program_);
    if (r.is_err()) return r;
  }
  r = VESK_WRITE(f, "{:?}", args_[0]);
  for (usize i = 1; i < args_.len() && r.is_ok(); ++i) r = VESK_WRITE(f, " {:?}", args_[i]);
  return r;
}

// ---- wait statuses ------------------------------------------------------------

core::str ExitStatus::signal_suffix(i32 sig) noexcept {
  static constexpr core::str NAMES[] = {
      "",           " (SIGHUP)",  " (SIGINT)",    " (SIGQUIT)", " (SIGILL)",    " (SIGTRAP)",
      " (SIGABRT)", " (SIGBUS)",  " (SIGFPE)",    " (SIGKILL)", " (SIGUSR1)",   " (SIGSEGV)",
      " (SIGUSR2)", " (SIGPIPE)", " (SIGALRM)",   " (SIGTERM)", " (SIGSTKFLT)", " (SIGCHLD)",
      " (SIGCONT)", " (SIGSTOP)", " (SIGTSTP)",   " (SIGTTIN)", " (SIGTTOU)",   " (SIGURG)",
      " (SIGXCPU)", " (SIGXFSZ)", " (SIGVTALRM)", " (SIGPROF)", " (SIGWINCH)",  " (SIGIO)",
      " (SIGPWR)",  " (SIGSYS)",
  };
  // Index 0 is a filler that lets the signal number index the table directly. Numbers past 31,
  // such as real-time signal 34, get no suffix and print as the bare number.
  if (sig < 1 || sig > 31) return "";
  return NAMES[sig];
}

// With Linux status encoding, raw 256 prints "exit status: 1", and raw 139, which is 128 for the
// core flag plus 11, prints "signal: 11 (SIGSEGV) (core dumped)". A status that fits no case is
// shown raw in decimal and hex.
core::fmt::Result ExitStatus::fmt_display(core::fmt::Formatter& f) const {
  if (exited()) return VESK_WRITE(f, "exit status: {}", code().unwrap_unchecked());
  if (signaled()) {
    i32 sig = signal().unwrap_unchecked();
    if (core_dumped()) return VESK_WRITE(f, "signal: {}{} (core dumped)", sig, signal_suffix(sig));
    return VESK_WRITE(f, "signal: {}{}", sig, signal_suffix(sig));
  }
  if (stopped()) {
    i32 sig = stopped_signal().unwrap_unchecked();
    return VESK_WRITE(f, "stopped (not terminated) by signal: {}{}", sig, signal_suffix(sig));
  }
  if (continued()) return f.write_str("continued (WIFCONTINUED)");
  return VESK_WRITE(f, "unrecognised wait status: {} {:#x}", raw_, raw_);
}

core::fmt::Result ExitStatus::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("unix_wait_status", core::fmt::DynDebug::of(raw_));
}

}  // namespace vesk::std::sys::unix::process
