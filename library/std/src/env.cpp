/*
 * Puts the public environment API on top of the system layer: arguments, variables, path lists,
 * directories and the executable's path. Arguments and variables come in two layers, where the
 * Unicode iterators wrap the OS-string ones and convert each item as it is taken, so bad data
 * shows up during iteration and not when the iterator is made. Lookups return missing or
 * non-Unicode values to the caller, while failing to set or remove a variable panics at the
 * caller's location. Path lists are split lazily from either end and joined one piece at a time.
 */
#include "vesk/std/env.hpp"

#include "sys/unix/env.hpp"
#include "vesk/core/macros.hpp"

namespace vesk::std::env {

namespace fmt = core::fmt;
namespace sys_env = sys::unix::env;

// ---- arguments ------------------------------------------------------------

fmt::Result ArgsOs::fmt_list(fmt::Formatter& f) const {
  fmt::DebugList l = f.debug_list();
  // The range is half open and shrinks from both ends, so arguments already taken by next or
  // next_back are not printed.
  for (usize i = front_; i < back_; ++i) l.entry(v_[i]);
  return l.finish();
}

namespace {
// Lets a nested field print as the bare argument list. It only borrows the iterator, so it must
// not outlive the formatting call it is built in.
struct ListOf {
  const ArgsOs* a;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return a->fmt_list(f); }
};
}  // namespace

fmt::Result ArgsOs::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("ArgsOs").field("inner", ListOf{this}).finish();
}

core::Option<::vesk::alloc::String> Args::next(const core::Location& loc) {
  // An exhausted iterator leaves here with none; an argument that is not valid Unicode panics at
  // the caller's location instead of being skipped.
  OsString o = VESK_TRY(inner_.next());
  return core::Some(o.into_string().unwrap(loc));
}

core::Option<::vesk::alloc::String> Args::next_back(const core::Location& loc) {
  OsString o = VESK_TRY(inner_.next_back());
  return core::Some(o.into_string().unwrap(loc));
}

fmt::Result Args::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("Args").field("inner", ListOf{&inner_}).finish();
}

ArgsOs args_os() { return ArgsOs(sys_env::args()); }
Args args() { return Args(args_os()); }

// ---- variables --------------------------------------------------------------

fmt::Result VarsOs::fmt_debug(fmt::Formatter& f) const { return f.write_str("VarsOs { .. }"); }
fmt::Result Vars::fmt_debug(fmt::Formatter& f) const { return f.write_str("Vars { .. }"); }

// The name is converted before the value, and either one panics at loc when it is not valid
// Unicode. Use vars_os where such entries must be tolerated.
core::Option<Vars::Item> Vars::next(const core::Location& loc) {
  VarsOs::Item o = VESK_TRY(inner_.next());
  VarsOs::Item& p = o;
  ::vesk::alloc::String k = p.first.into_string().unwrap(loc);
  ::vesk::alloc::String v = p.second.into_string().unwrap(loc);
  return core::Some(Item(::std::move(k), ::std::move(v)));
}

VarsOs vars_os() {
  ::vesk::alloc::Vec<sys_env::EnvPair> snap = sys_env::env_snapshot();
  // Length and capacity are carried over as element counts, so the sizes must agree: 10 pairs in
  // room for 16 stay 10 and 16 under the new type.
  static_assert(sizeof(sys_env::EnvPair) == sizeof(VarsOs::Pair));
  // Same layout, two OS strings: hand the block over as it is.
  auto parts = snap.into_raw_parts();
  return VarsOs(::vesk::alloc::Vec<VarsOs::Pair>::from_raw_parts(reinterpret_cast<VarsOs::Pair*>(parts.ptr), parts.len,
                                                         parts.cap));
}
Vars vars() { return Vars(vars_os()); }

core::str VarError::description() const noexcept {
  return is_not_present() ? core::str("environment variable not found") : core::str("environment variable was not valid unicode");
}

fmt::Result VarError::fmt_display(fmt::Formatter& f) const {
  if (is_not_present()) return f.write_str("environment variable not found");
  return VESK_WRITE(f, "environment variable was not valid unicode: {:?}", value_.unwrap_unchecked());
}

fmt::Result VarError::fmt_debug(fmt::Formatter& f) const {
  if (is_not_present()) return f.write_str("NotPresent");
  return f.debug_tuple("NotUnicode").field(value_.unwrap_unchecked()).finish();
}

core::Option<OsString> var_os(OsStrArg key) { return sys_env::getenv(key); }

// The two failures stay distinct. A value that is not Unicode moves into the error, so the caller
// still gets the original string back.
core::Result<::vesk::alloc::String, VarError> var(OsStrArg key) {
  core::Option<OsString> v = var_os(key);
  if (v.is_none()) return core::Err(VarError::not_present());
  core::Result<::vesk::alloc::String, OsString> s = v.unwrap_unchecked().into_string();
  if (s.is_err()) return core::Err(VarError::not_unicode(::std::move(s.unwrap_err_unchecked())));
  return core::Ok(::std::move(s.unwrap_unchecked()));
}

void set_var(OsStrArg key, OsStrArg value, const core::Location& loc) {
  io::Result<Unit> r = sys_env::setenv(key, value);
  if (VESK_UNLIKELY(r.is_err()))
    core::panicking::detail::panic_at(loc, VESK_FORMAT_ARGS("failed to set environment variable `{:?}` to `{:?}`: {}",
                                                            key.get(), value.get(), r.unwrap_err_unchecked()));
}

void remove_var(OsStrArg key, const core::Location& loc) {
  io::Result<Unit> r = sys_env::unsetenv(key);
  if (VESK_UNLIKELY(r.is_err()))
    core::panicking::detail::panic_at(
        loc, VESK_FORMAT_ARGS("failed to remove environment variable `{:?}`: {}", key.get(), r.unwrap_err_unchecked()));
}

// ---- path lists -------------------------------------------------------------

core::Option<OsString> SplitPaths::next() {
  // An empty remainder is still one piece, so emptiness cannot mark the end and this flag does.
  // "a:" yields "a", then an empty piece, then none.
  if (done_) return core::None;
  const void* c = rest_.empty() ? nullptr : __builtin_memchr(rest_.data(), ':', rest_.size());
  if (c == nullptr) {
    done_ = true;
    return core::Some(OsString::from_vec(::vesk::alloc::Vec<u8>::from_slice(rest_)));
  }
  // For "/bin:/usr/bin" the separator is at 4: the piece is the first 4 bytes and the rest starts
  // at 5, past the separator.
  usize at = usize(static_cast<const u8*>(c) - rest_.data());
  OsString piece = OsString::from_vec(::vesk::alloc::Vec<u8>::from_slice(rest_.subspan(0, at)));
  rest_ = rest_.subspan(at + 1);
  return core::Some(::std::move(piece));
}

core::Option<OsString> SplitPaths::next_back() {
  if (done_) return core::None;
  usize i = rest_.size();
  while (i > 0 && rest_[i - 1] != ':') --i;
  // Zero means no separator is left, so the whole remainder is the last piece. With ":a" the scan
  // stops at 1, yields "a" and leaves an empty remainder, which the next call from either end
  // returns.
  if (i == 0) {
    done_ = true;
    return core::Some(OsString::from_vec(::vesk::alloc::Vec<u8>::from_slice(rest_)));
  }
  OsString piece = OsString::from_vec(::vesk::alloc::Vec<u8>::from_slice(rest_.subspan(i)));
  rest_ = rest_.subspan(0, i - 1);
  return core::Some(::std::move(piece));
}

fmt::Result SplitPaths::fmt_debug(fmt::Formatter& f) const { return f.write_str("SplitPaths { .. }"); }

fmt::Result JoinPathsError::fmt_display(fmt::Formatter& f) const {
  return VESK_WRITE(f, "path segment contains separator `{}`", U':');
}

namespace {
struct SysJoinPathsError {
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.write_str("JoinPathsError"); }
};
}  // namespace

fmt::Result JoinPathsError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("JoinPathsError").field("inner", SysJoinPathsError{}).finish();
}

// Appends one piece to a joined list, returning false if it contains the separator, since
// splitting would then cut it in two. The check comes before any push, so a refused piece leaves
// out as it was, with earlier pieces still in it. Empty pieces are accepted: "a" and "" join to
// "a:", which splits back into the same two.
bool detail::join_one(OsString& out, OsStrArg piece, bool first) {
  ::std::span<const u8> b = piece.get().as_bytes();
  if (!b.empty() && __builtin_memchr(b.data(), ':', b.size()) != nullptr) return false;
  if (!first) out.push(OsStr(":"));
  out.push(piece);
  return true;
}

// ---- directories and the executable ----------------------------------------

io::Result<OsString> current_dir() { return sys_env::getcwd(); }
io::Result<Unit> set_current_dir(OsStrArg path) { return sys_env::chdir(path); }
core::Option<OsString> home_dir() { return sys_env::home_dir(); }
OsString temp_dir() { return sys_env::temp_dir(); }
io::Result<OsString> current_exe() { return sys_env::current_exe(); }

}  // namespace vesk::std::env

namespace vesk::std::sys::unix::args {
VESK_HOT void init(isize argc, const char* const* argv) noexcept { env::init_args(argc, argv); }
}  // namespace vesk::std::sys::unix::args
