// The program's arguments and environment variables, and the process-wide
// facts the kernel keeps: working directory, home and temporary directories,
// the running executable's path.
//
// Every environment access takes the process-wide environment lock (lookups
// and snapshots for reading, set_var and remove_var for writing) and copies
// values while holding it.
#pragma once

#include <utility>

#include "vesk/std/ffi/os_str.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::env {

using ffi::OsStr;
using ffi::OsString;

// A borrowed OS string taken as an argument: from an OsStr, an OsString, a
// str, a String, a string literal (without its terminating zero), or any
// other ffi::AsOsStr value.
class OsStrArg {
 public:
  template <usize N>
  consteval OsStrArg(const char (&lit)[N]) noexcept : p_(lit), n_(N - 1) {}
  OsStrArg(core::str s) noexcept : p_(s.as_ptr()), n_(s.len()) {}
  OsStrArg(OsStr s) noexcept : p_(s.as_bytes().data()), n_(s.len()) {}
  OsStrArg(const OsString& s) noexcept : p_(s.as_bytes().data()), n_(s.len()) {}
  OsStrArg(const ::vesk::alloc::String& s) noexcept : p_(s.as_str().as_ptr()), n_(s.len()) {}
  // A char buffer holds a C string (see Path's constructor from one).
  template <usize N>
  OsStrArg(char (&buf)[N]) noexcept : OsStrArg(ffi::detail::os_str_of_buffer(buf, N)) {}
  // Every other OS-string-like value (a C string, a std::string_view, a
  // Path, a PathBuf, ...): the one concept path arguments take too.
  template <ffi::AsOsStr T>
  OsStrArg(const T& v) noexcept : OsStrArg(ffi::detail::os_str_of(v)) {}
  OsStr get() const noexcept { return OsStr::from_bytes({static_cast<const u8*>(p_), n_}); }
  operator OsStr() const noexcept { return get(); }

 private:
  const void* p_;
  usize n_;
};

// What an exact-size iterator says of its remaining items.
struct SizeHint {
  usize lower;
  core::Option<usize> upper;
};

// ---- arguments ------------------------------------------------------------

// The copied arguments, taken from either end.
class VESK_API ArgsOs : public core::iter_range::Iterator<ArgsOs> {
 public:
  explicit ArgsOs(::vesk::alloc::Vec<OsString> v) noexcept : v_(::std::move(v)), front_(0), back_(v_.len()) {}
  ArgsOs(ArgsOs&&) noexcept = default;
  ArgsOs& operator=(ArgsOs&&) noexcept = default;

  core::Option<OsString> next() noexcept {
    if (front_ == back_) return core::None;
    return core::Some(::std::move(v_[front_++]));
  }
  core::Option<OsString> next_back() noexcept {
    if (front_ == back_) return core::None;
    return core::Some(::std::move(v_[--back_]));
  }
  usize len() const noexcept { return back_ - front_; }
  bool is_empty() const noexcept { return front_ == back_; }
  SizeHint size_hint() const noexcept { return {len(), core::Some(len())}; }

  // ArgsOs { inner: ["a", "b"] } over the arguments not yet taken.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
  // The remaining arguments as a list, the system-level form.
  core::fmt::Result fmt_list(core::fmt::Formatter& f) const;

 private:
  ::vesk::alloc::Vec<OsString> v_;
  usize front_;
  usize back_;
};

// The arguments as UTF-8 strings; one that is not UTF-8 panics when reached.
class VESK_API Args : public core::iter_range::Iterator<Args> {
 public:
  explicit Args(ArgsOs inner) noexcept : inner_(::std::move(inner)) {}
  core::Option<::vesk::alloc::String> next(const core::Location& loc = VESK_CALLER);
  core::Option<::vesk::alloc::String> next_back(const core::Location& loc = VESK_CALLER);
  usize len() const noexcept { return inner_.len(); }
  bool is_empty() const noexcept { return inner_.is_empty(); }
  SizeHint size_hint() const noexcept { return inner_.size_hint(); }
  // Args { inner: ["a", "b"] }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  ArgsOs inner_;
};

// Copies of all arguments, made afresh on every call.
VESK_API ArgsOs args_os();
VESK_API Args args();

// ---- variables --------------------------------------------------------------

// A snapshot of the environment as (key, value) pairs.
class VESK_API VarsOs : public core::iter_range::Iterator<VarsOs> {
 public:
  using Item = ::std::pair<OsString, OsString>;
  struct Pair {
    OsString key;
    OsString value;
  };
  explicit VarsOs(::vesk::alloc::Vec<Pair> v) noexcept : v_(::std::move(v)), front_(0) {}
  VarsOs(VarsOs&&) noexcept = default;
  core::Option<Item> next() noexcept {
    if (front_ == v_.len()) return core::None;
    Pair& p = v_[front_++];
    return core::Some(Item(::std::move(p.key), ::std::move(p.value)));
  }
  usize len() const noexcept { return v_.len() - front_; }
  SizeHint size_hint() const noexcept { return {len(), core::Some(len())}; }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // VarsOs { .. }

 private:
  ::vesk::alloc::Vec<Pair> v_;
  usize front_;
};

// The snapshot as UTF-8 pairs; a key or value that is not UTF-8 panics when
// reached (the key is checked first).
class VESK_API Vars : public core::iter_range::Iterator<Vars> {
 public:
  using Item = ::std::pair<::vesk::alloc::String, ::vesk::alloc::String>;
  explicit Vars(VarsOs inner) noexcept : inner_(::std::move(inner)) {}
  core::Option<Item> next(const core::Location& loc = VESK_CALLER);
  SizeHint size_hint() const noexcept { return inner_.size_hint(); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // Vars { .. }

 private:
  VarsOs inner_;
};

VESK_API VarsOs vars_os();
VESK_API Vars vars();

// Why var() gave no string.
class VESK_API VarError {
 public:
  static VarError not_present() noexcept { return VarError(core::None); }
  static VarError not_unicode(OsString value) noexcept { return VarError(core::Some(::std::move(value))); }
  bool is_not_present() const noexcept { return value_.is_none(); }
  bool is_not_unicode() const noexcept { return value_.is_some(); }
  // The value that was not UTF-8 (NotUnicode only).
  const OsString* not_unicode_value() const noexcept {
    return value_.is_some() ? &value_.unwrap_unchecked() : nullptr;
  }
  VarError clone() const { return VarError(value_.is_some() ? core::Some(value_.unwrap_unchecked().clone()) : core::None); }
  friend bool operator==(const VarError& a, const VarError& b) noexcept {
    if (a.is_not_present() || b.is_not_present()) return a.is_not_present() == b.is_not_present();
    return a.value_.unwrap_unchecked() == b.value_.unwrap_unchecked();
  }

  core::str description() const noexcept;
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  explicit VarError(core::Option<OsString> v) noexcept : value_(::std::move(v)) {}
  core::Option<OsString> value_;
};

// The variable's value: None when it is unset, or when the key holds a NUL
// byte (such a key names no variable).
VESK_API core::Option<OsString> var_os(OsStrArg key);
// The value as UTF-8: NotPresent when unset, NotUnicode with the bytes when
// they are not UTF-8.
VESK_API core::Result<::vesk::alloc::String, VarError> var(OsStrArg key);
// Sets or removes a variable; panics when the C library refuses (an empty
// key, a key with '=', a NUL byte in the key or the value).
VESK_API void set_var(OsStrArg key, OsStrArg value, const core::Location& loc = VESK_CALLER);
VESK_API void remove_var(OsStrArg key, const core::Location& loc = VESK_CALLER);

// ---- path lists -------------------------------------------------------------

// The pieces of a ':'-separated list, each as an owned path; lazy, borrows
// the text. "a::b" gives "a", "", "b"; "" gives one empty piece.
class VESK_API SplitPaths : public core::iter_range::Iterator<SplitPaths> {
 public:
  explicit SplitPaths(OsStrArg text) noexcept : rest_(text.get().as_bytes()), done_(false) {}
  core::Option<OsString> next();
  core::Option<OsString> next_back();
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // SplitPaths { .. }

 private:
  ::std::span<const u8> rest_;
  bool done_;
};
inline SplitPaths split_paths(OsStrArg text) noexcept { return SplitPaths(text); }

// A piece held a ':'.
class VESK_API JoinPathsError {
 public:
  core::str description() const noexcept { return "failed to join paths"; }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;  // JoinPathsError { inner: JoinPathsError }
  friend bool operator==(const JoinPathsError&, const JoinPathsError&) noexcept { return true; }
};

namespace detail {
// Appends one piece (with a ':' before it unless it is the first); false
// when the piece holds a ':'.
VESK_API bool join_one(OsString& out, OsStrArg piece, bool first);
}  // namespace detail

// The pieces joined with ':'; a piece that holds ':' fails.
template <class I>
core::Result<OsString, JoinPathsError> join_paths(I&& pieces) {
  OsString out;
  bool first = true;
  for (auto&& p : pieces) {
    if (!detail::join_one(out, OsStrArg(p), first)) return core::Err(JoinPathsError{});
    first = false;
  }
  return core::Ok(::std::move(out));
}
inline core::Result<OsString, JoinPathsError> join_paths(::std::initializer_list<OsStr> pieces) {
  return join_paths<::std::initializer_list<OsStr>&>(pieces);
}

// ---- directories and the executable ----------------------------------------

// The working directory, however long its path.
VESK_API io::Result<OsString> current_dir();
VESK_API io::Result<Unit> set_current_dir(OsStrArg path);
// "HOME" when set, even when empty; else the password database's entry for
// the real user; None when there is none.
VESK_API core::Option<OsString> home_dir();
// "TMPDIR" when set, even when empty; else "/tmp". Not checked.
VESK_API OsString temp_dir();
// The running executable's path, read from /proc/self/exe.
VESK_API io::Result<OsString> current_exe();

}  // namespace vesk::std::env

namespace vesk::std::sys::unix::args {
// Records the arguments that the program's entry point received; start-up
// calls it, and so may a program whose main is its own. The strings are
// neither copied nor freed.
VESK_API void init(isize argc, const char* const* argv) noexcept;
}  // namespace vesk::std::sys::unix::args
