// Child processes at the system level: the command record, the standard
// stream choices, the spawned process and the wait status.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/collections/btree/map.hpp"
#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/std/ffi/os_str.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/os/fd/owned.hpp"
#include "vesk/std/sys/unix/fd.hpp"
#include "vesk/std/sys/unix/pipe.hpp"

namespace vesk::std::sys::unix::process {

using fd::FileDesc;
using ffi::OsStr;
using ffi::OsString;
using os::fd::OwnedFd;
using os::fd::RawFd;
using pipe::AnonPipe;
using ::vesk::alloc::Vec;
using ::vesk::alloc::ffi::CString;

// Start-up records here whether the program chose its SIGPIPE disposition
// itself; when it did not, children get SIGPIPE back at its default.
VESK_API void record_sigpipe_choice() noexcept;
VESK_API bool sigpipe_choice_recorded() noexcept;

enum class ProgramKind : u8 { PathLookup, Relative, Absolute };
VESK_API ProgramKind program_kind(::std::span<const u8> program) noexcept;

// The environment changes of a command: cleared or not, and per key a new
// value or a removal (None), in key order.
class CommandEnv {
 public:
  CommandEnv() noexcept = default;
  VESK_API void set(OsStr key, OsStr value);
  VESK_API void remove(OsStr key);
  VESK_API void clear();
  bool is_unchanged() const noexcept { return !clear_ && vars_.is_empty(); }
  bool does_clear() const noexcept { return clear_; }
  bool have_changed_path() const noexcept { return saw_path_ || clear_; }
  const ::vesk::alloc::BTreeMap<OsString, core::Option<OsString>>& vars() const noexcept { return vars_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  void maybe_saw_path(OsStr key) noexcept;
  bool clear_ = false;
  bool saw_path_ = false;
  ::vesk::alloc::BTreeMap<OsString, core::Option<OsString>> vars_;
};

// A callable run in the child before exec; owned, type-erased.
class PreExec {
 public:
  template <class F>
  static PreExec of(F f) {
    F* p = static_cast<F*>(__vesk_alloc(sizeof(F), alignof(F)));
    if (p == nullptr)
      ::vesk::alloc::handle_alloc_error(core::alloc::Layout::from_size_align_unchecked(sizeof(F), alignof(F)));
    ::new (static_cast<void*>(p)) F(::std::move(f));
    return PreExec(
        p, [](void* d) -> io::Result<Unit> { return (*static_cast<F*>(d))(); },
        [](void* d) noexcept {
          static_cast<F*>(d)->~F();
          __vesk_dealloc(static_cast<u8*>(d), sizeof(F), alignof(F));
        });
  }
  PreExec(PreExec&& o) noexcept : data_(o.data_), call_(o.call_), drop_(o.drop_) { o.data_ = nullptr; }
  PreExec& operator=(PreExec&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = o.data_, call_ = o.call_, drop_ = o.drop_;
      o.data_ = nullptr;
    }
    return *this;
  }
  PreExec(const PreExec&) = delete;
  PreExec& operator=(const PreExec&) = delete;
  ~PreExec() { reset(); }
  io::Result<Unit> operator()() const { return call_(data_); }

 private:
  PreExec(void* d, io::Result<Unit> (*c)(void*), void (*dr)(void*) noexcept) noexcept : data_(d), call_(c), drop_(dr) {}
  void reset() noexcept {
    if (data_ != nullptr) drop_(data_);
    data_ = nullptr;
  }
  void* data_;
  io::Result<Unit> (*call_)(void*);
  void (*drop_)(void*) noexcept;
};

// A standard-stream choice.
class Stdio {
 public:
  enum class Kind : u8 { Inherit, Null, MakePipe, Fd };
  static Stdio inherit() noexcept { return Stdio(Kind::Inherit); }
  static Stdio null() noexcept { return Stdio(Kind::Null); }
  static Stdio make_pipe() noexcept { return Stdio(Kind::MakePipe); }
  static Stdio fd(FileDesc f) noexcept { return Stdio(::std::move(f)); }
  static Stdio of_kind(Kind k) noexcept { return Stdio(k); }  // not Kind::Fd
  Kind kind() const noexcept { return kind_; }
  const FileDesc* desc() const noexcept { return fd_.is_some() ? &fd_.unwrap_unchecked() : nullptr; }

 private:
  explicit Stdio(Kind k) noexcept : kind_(k) {}
  explicit Stdio(FileDesc f) noexcept : kind_(Kind::Fd), fd_(core::Some(::std::move(f))) {}
  Kind kind_;
  core::Option<FileDesc> fd_;
};

// What the parent keeps of the three streams.
struct StdioPipes {
  core::Option<AnonPipe> stdin_;
  core::Option<AnonPipe> stdout_;
  core::Option<AnonPipe> stderr_;
};

// A wait status as waitpid reports it.
class ExitStatus {
 public:
  constexpr explicit ExitStatus(i32 raw) noexcept : raw_(raw) {}
  constexpr i32 into_raw() const noexcept { return raw_; }
  constexpr bool success() const noexcept { return raw_ == 0; }
  constexpr bool exited() const noexcept { return (raw_ & 0x7F) == 0; }
  constexpr bool signaled() const noexcept { return i8(i8(raw_ & 0x7F) + 1) >= 2; }
  constexpr bool stopped() const noexcept { return (raw_ & 0xFF) == 0x7F; }
  constexpr bool continued() const noexcept { return raw_ == 0xFFFF; }
  constexpr core::Option<i32> code() const noexcept {
    return exited() ? core::Option<i32>(core::Some(i32((raw_ >> 8) & 0xFF))) : core::None;
  }
  constexpr core::Option<i32> signal() const noexcept {
    return signaled() ? core::Option<i32>(core::Some(i32(raw_ & 0x7F))) : core::None;
  }
  constexpr bool core_dumped() const noexcept { return signaled() && (raw_ & 0x80) != 0; }
  constexpr core::Option<i32> stopped_signal() const noexcept {
    return stopped() ? core::Option<i32>(core::Some(i32((raw_ >> 8) & 0xFF))) : core::None;
  }
  // " (SIGKILL)" and the like for signals 1 to 31, else empty.
  VESK_API static core::str signal_suffix(i32 sig) noexcept;
  friend constexpr bool operator==(ExitStatus a, ExitStatus b) noexcept { return a.raw_ == b.raw_; }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // unix_wait_status(N)

 private:
  i32 raw_;
};

// A spawned child: its pid, its status once reaped, its pidfd if one was made.
class Process {
 public:
  Process(i32 pid, core::Option<OwnedFd> pidfd) noexcept : pid_(pid), pidfd_(::std::move(pidfd)) {}
  i32 id() const noexcept { return pid_; }
  VESK_API io::Result<Unit> kill();
  VESK_API io::Result<ExitStatus> wait();
  VESK_API io::Result<core::Option<ExitStatus>> try_wait();
  core::Option<ExitStatus> status() const noexcept {
    return status_.is_some() ? core::Option<ExitStatus>(core::Some(ExitStatus(status_.unwrap_unchecked())))
                             : core::None;
  }
  const core::Option<OwnedFd>& pidfd() const noexcept { return pidfd_; }
  core::Option<OwnedFd> take_pidfd() noexcept {
    core::Option<OwnedFd> p = ::std::move(pidfd_);
    pidfd_ = core::None;
    return p;
  }

 private:
  i32 pid_;
  core::Option<i32> status_;
  core::Option<OwnedFd> pidfd_;
};

struct Spawned {
  Process process;
  StdioPipes pipes;
};

// The command record.
class Command {
 public:
  VESK_API explicit Command(OsStr program);
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept = default;

  VESK_API void arg(OsStr a);
  VESK_API void set_arg_0(OsStr a);
  VESK_API void cwd(OsStr dir);
  void uid(u32 id) noexcept { uid_ = core::Some(id); }
  void gid(u32 id) noexcept { gid_ = core::Some(id); }
  void groups(::std::span<const u32> g) { groups_ = core::Some(Vec<u32>::from_slice(g)); }
  void pgroup(i32 pgid) noexcept { pgroup_ = core::Some(pgid); }
  void pre_exec(PreExec f) { closures_.push(::std::move(f)); }
  void create_pidfd(bool v) noexcept { create_pidfd_ = v; }
  void stdin_(Stdio s) { stdin_choice_ = core::Some(::std::move(s)); }
  void stdout_(Stdio s) { stdout_choice_ = core::Some(::std::move(s)); }
  void stderr_(Stdio s) { stderr_choice_ = core::Some(::std::move(s)); }
  CommandEnv& env_mut() noexcept { return env_; }

  OsStr get_program() const noexcept { return bytes_of(program_); }
  usize arg_count() const noexcept { return args_.len(); }
  OsStr get_arg(usize i) const noexcept { return bytes_of(args_[i]); }
  const CommandEnv& get_env() const noexcept { return env_; }
  core::Option<OsStr> get_current_dir() const noexcept {
    if (cwd_.is_none()) return core::None;
    return core::Some(bytes_of(cwd_.unwrap_unchecked()));
  }
  bool get_create_pidfd() const noexcept { return create_pidfd_; }
  ProgramKind get_program_kind() const noexcept { return kind_; }
  bool saw_nul() const noexcept { return saw_nul_; }

  // Whether a start would use posix_spawnp (else fork and exec).
  VESK_API bool uses_posix_spawn() const noexcept;
  // Starts the child. default_io is used for streams the command leaves
  // unset; stdin falls back to the null device when needs_stdin is false.
  VESK_API io::Result<Spawned> spawn(Stdio::Kind default_io, bool needs_stdin);
  // Becomes the program in this process; returns only with the error.
  VESK_API io::Error exec(Stdio::Kind default_io);

  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
  core::fmt::Result fmt_debug_program(core::fmt::Formatter& f) const { return program_.fmt_debug(f); }

  // Internal to the spawn code.
  struct Detail;

 private:
  friend struct Detail;
  static OsStr bytes_of(const CString& c) noexcept { return OsStr::from_bytes(c.as_c_str().to_bytes()); }
  CString os2c(OsStr s);

  CString program_;
  Vec<CString> args_;
  Vec<const char*> argv_;  // into args_, then a null pointer
  CommandEnv env_;
  core::Option<CString> cwd_;
  core::Option<u32> uid_;
  core::Option<u32> gid_;
  bool saw_nul_ = false;
  Vec<PreExec> closures_;
  core::Option<Vec<u32>> groups_;
  core::Option<Stdio> stdin_choice_;
  core::Option<Stdio> stdout_choice_;
  core::Option<Stdio> stderr_choice_;
  bool create_pidfd_ = false;
  core::Option<i32> pgroup_;
  ProgramKind kind_;
};

}  // namespace vesk::std::sys::unix::process
