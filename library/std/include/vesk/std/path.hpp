// File paths on Unix: OS strings in which "/" is the only separator. Path is
// a borrowed view, PathBuf its owned, growable form. Everything that reads
// the structure of a path goes through one component parser, Components,
// which drops repeated separators and interior "." pieces, keeps ".." and
// remembers whether the path starts at the root. It never allocates.
#pragma once

#include <compare>
#include <span>

#include "vesk/std/ffi/os_str.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::path {

using ffi::OsStr;
using ffi::OsString;

class Path;
class PathBuf;

inline constexpr char32_t MAIN_SEPARATOR = U'/';
inline constexpr core::str MAIN_SEPARATOR_STR = "/";
constexpr bool is_separator(char32_t c) noexcept { return c == U'/'; }

// The prefixes of other platforms' paths (drive letters, UNC shares). Paths
// here never have one; the types exist so that code written for every
// platform compiles.
struct Prefix {
  enum class Kind : u8 { Verbatim, VerbatimUNC, VerbatimDisk, DeviceNS, UNC, Disk };
  Kind kind;
  OsStr first;   // Verbatim, DeviceNS, and the server of the UNC forms
  OsStr second;  // the share of the UNC forms
  u8 disk = 0;   // VerbatimDisk, Disk
  bool is_verbatim() const noexcept {
    return kind == Kind::Verbatim || kind == Kind::VerbatimUNC || kind == Kind::VerbatimDisk;
  }
  friend bool operator==(const Prefix& a, const Prefix& b) noexcept {
    return a.kind == b.kind && a.first == b.first && a.second == b.second && a.disk == b.disk;
  }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

struct PrefixComponent {
  OsStr raw;
  Prefix parsed;
  Prefix kind() const noexcept { return parsed; }
  OsStr as_os_str() const noexcept { return raw; }
  friend bool operator==(const PrefixComponent& a, const PrefixComponent& b) noexcept { return a.parsed == b.parsed; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// One piece of a path. The members are in the order in which components
// compare.
class Component {
 public:
  enum class Kind : u8 { Prefix, RootDir, CurDir, ParentDir, Normal };

  static constexpr Component root_dir() noexcept { return Component(Kind::RootDir, OsStr()); }
  static constexpr Component cur_dir() noexcept { return Component(Kind::CurDir, OsStr()); }
  static constexpr Component parent_dir() noexcept { return Component(Kind::ParentDir, OsStr()); }
  static Component normal(OsStr name) noexcept { return Component(Kind::Normal, name); }

  Kind kind() const noexcept { return kind_; }
  bool is_normal() const noexcept { return kind_ == Kind::Normal; }
  // The name of a Normal component (empty for the others).
  OsStr name() const noexcept { return name_; }
  // The bytes the component stands for: "/", ".", ".." or the name.
  OsStr as_os_str() const noexcept {
    switch (kind_) {
      case Kind::RootDir:
        return OsStr("/");
      case Kind::CurDir:
        return OsStr(".");
      case Kind::ParentDir:
        return OsStr("..");
      default:
        return name_;
    }
  }
  inline Path as_path() const noexcept;

  friend bool operator==(const Component& a, const Component& b) noexcept {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Normal || a.name_ == b.name_);
  }
  friend ::std::strong_ordering operator<=>(const Component& a, const Component& b) noexcept {
    if (a.kind_ != b.kind_) return u8(a.kind_) <=> u8(b.kind_);
    if (a.kind_ != Kind::Normal) return ::std::strong_ordering::equal;
    return a.name_ <=> b.name_;
  }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  constexpr Component(Kind k, OsStr n) noexcept : kind_(k), name_(n) {}
  Kind kind_;
  OsStr name_;
};

// The parser over a path, reading from both ends.
class Components {
 public:
  enum class State : u8 { Prefix, StartDir, Body, Done };

  explicit Components(::std::span<const u8> path) noexcept
      : ptr_(path.data()), len_(path.size()), has_root_(!path.empty() && path[0] == '/') {}

  VESK_API core::Option<Component> next() noexcept;
  VESK_API core::Option<Component> next_back() noexcept;
  // The rest of the path, without the separators and "." pieces that the
  // iteration would skip at an end being read.
  VESK_API Path as_path() const noexcept;
  bool has_root() const noexcept { return has_root_; }
  State front_state() const noexcept { return front_; }
  State back_state() const noexcept { return back_; }
  ::std::span<const u8> remaining() const noexcept { return {ptr_, len_}; }

  // Component-wise equality of what is left; a byte comparison first.
  VESK_API friend bool operator==(const Components& a, const Components& b) noexcept;
  friend ::std::strong_ordering operator<=>(const Components& a, const Components& b) noexcept {
    return compare_components(a, b);
  }
  // Component order, after skipping the leading bytes the two paths share
  // up to their last common separator.
  VESK_API static ::std::strong_ordering compare_components(Components left, Components right) noexcept;

  // Range-for over the components from the front.
  struct Sentinel {};
  struct Cursor {
    Components* c;
    core::Option<Component> cur;
    Component operator*() const noexcept { return cur.unwrap_unchecked(); }
    Cursor& operator++() noexcept {
      cur = c->next();
      return *this;
    }
    bool operator!=(Sentinel) const noexcept { return cur.is_some(); }
  };
  Cursor begin() noexcept { return Cursor{this, next()}; }
  Sentinel end() noexcept { return {}; }

  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  usize len_before_body() const noexcept;
  bool include_cur_dir() const noexcept;
  bool finished() const noexcept { return front_ == State::Done || back_ == State::Done || front_ > back_; }
  struct Piece {
    usize size;
    core::Option<Component> comp;
  };
  Piece parse_next_component() const noexcept;
  Piece parse_next_component_back() const noexcept;
  void trim_left() noexcept;
  void trim_right() noexcept;

  const u8* ptr_;
  usize len_;
  bool has_root_;
  State front_ = State::Prefix;
  State back_ = State::Body;
};

// The components as OS strings.
class Iter {
 public:
  explicit Iter(Components c) noexcept : inner_(c) {}
  core::Option<OsStr> next() noexcept {
    auto c = inner_.next();
    if (c.is_none()) return core::None;
    return core::Some(c.unwrap_unchecked().as_os_str());
  }
  core::Option<OsStr> next_back() noexcept {
    auto c = inner_.next_back();
    if (c.is_none()) return core::None;
    return core::Some(c.unwrap_unchecked().as_os_str());
  }
  inline Path as_path() const noexcept;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  Components inner_;
};

// The error of strip_prefix.
struct StripPrefixError {
  core::str description() const noexcept { return "prefix not found"; }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.write_str("prefix not found"); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.debug_tuple("StripPrefixError").finish(); }
  friend bool operator==(StripPrefixError, StripPrefixError) noexcept { return true; }
};

// What Path::display returns: the path as text, invalid UTF-8 shown as
// U+FFFD.
class Display {
 public:
  explicit Display(OsStr s) noexcept : s_(s) {}
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return s_.fmt_display(f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return s_.fmt_debug(f); }

 private:
  OsStr s_;
};

class Ancestors;

class Path {
 public:
  constexpr Path() noexcept = default;
  Path(OsStr s) noexcept : inner_(s) {}
  Path(core::str s) noexcept : inner_(s) {}
  template <usize N>
  Path(const char (&lit)[N]) noexcept : inner_(core::str::from_utf8_unchecked(lit, N - 1)) {}
  // A char buffer (never a literal, which is const) holds a C string: the
  // bytes up to its first zero, or all of them.
  template <usize N>
  Path(char (&buf)[N]) noexcept : inner_(ffi::detail::os_str_of_buffer(buf, N)) {}
  // Every other path-like value (ffi::AsOsStr: String, OsString,
  // std::string_view, a C string, PathBuf, ...), borrowed: the Path is valid
  // while the value is, as for a std::string_view.
  template <ffi::AsOsStr P>
  requires(!::std::same_as<P, PathBuf>)
  Path(const P& p) noexcept : inner_(ffi::detail::os_str_of(p)) {}
  static Path new_(OsStr s) noexcept { return Path(s); }
  static Path from_bytes(::std::span<const u8> b) noexcept { return Path(OsStr::from_bytes(b)); }

  OsStr as_os_str() const noexcept { return inner_; }
  ::std::span<const u8> as_bytes() const noexcept { return inner_.as_bytes(); }
  usize len() const noexcept { return inner_.len(); }
  bool is_empty() const noexcept { return inner_.is_empty(); }
  core::Option<core::str> to_str() const noexcept { return inner_.to_str(); }
  auto to_string_lossy() const { return inner_.to_string_lossy(); }
  inline PathBuf to_path_buf() const;
  path::Display display() const noexcept { return path::Display(inner_); }

  bool is_absolute() const noexcept { return has_root(); }
  bool is_relative() const noexcept { return !has_root(); }
  bool has_root() const noexcept { return !inner_.is_empty() && inner_.as_bytes()[0] == '/'; }

  Components components() const noexcept { return Components(inner_.as_bytes()); }
  path::Iter iter() const noexcept { return path::Iter(components()); }
  inline Ancestors ancestors() const noexcept;

  VESK_API core::Option<Path> parent() const noexcept;
  VESK_API core::Option<OsStr> file_name() const noexcept;
  VESK_API core::Option<OsStr> file_stem() const noexcept;
  VESK_API core::Option<OsStr> file_prefix() const noexcept;
  VESK_API core::Option<OsStr> extension() const noexcept;
  VESK_API bool starts_with(Path base) const noexcept;
  VESK_API bool ends_with(Path child) const noexcept;
  VESK_API core::Result<Path, StripPrefixError> strip_prefix(Path base) const noexcept;
  inline PathBuf join(Path other) const;
  inline PathBuf with_file_name(OsStr name) const;
  inline PathBuf with_extension(OsStr ext) const;

  // File-system queries that never fail: any error answers false.
  VESK_API bool exists() const noexcept;
  VESK_API bool is_file() const noexcept;
  VESK_API bool is_dir() const noexcept;
  VESK_API bool is_symlink() const noexcept;

  friend bool operator==(Path a, Path b) noexcept { return a.components() == b.components(); }
  friend ::std::strong_ordering operator<=>(Path a, Path b) noexcept {
    return Components::compare_components(a.components(), b.components());
  }
  // Feeds the components to a hasher with write(span<const u8>), so that
  // paths equal as components hash alike.
  template <class H>
  void hash(H& state) const {
    Components c = components();
    for (auto comp = c.next(); comp.is_some(); comp = c.next()) {
      Component x = comp.unwrap_unchecked();
      u8 tag = u8(x.kind());
      state.write(::std::span<const u8>(&tag, 1));
      if (x.is_normal()) {
        u64 n = x.name().len();
        state.write(::std::span<const u8>(reinterpret_cast<const u8*>(&n), sizeof n));
        state.write(x.name().as_bytes());
      }
    }
  }

  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  OsStr inner_;
};

class Ancestors {
 public:
  explicit Ancestors(core::Option<Path> next) noexcept : next_(next) {}
  core::Option<Path> next() noexcept {
    core::Option<Path> cur = next_;
    next_ = cur.is_some() ? cur.unwrap_unchecked().parent() : core::Option<Path>(core::None);
    return cur;
  }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  core::Option<Path> next_;
};

class PathBuf {
 public:
  PathBuf() noexcept = default;
  static PathBuf new_() noexcept { return PathBuf(); }
  static PathBuf with_capacity(usize n) { return PathBuf(OsString::with_capacity(n)); }
  explicit PathBuf(OsString s) noexcept : inner_(::std::move(s)) {}
  static PathBuf from(OsString s) noexcept { return PathBuf(::std::move(s)); }
  static PathBuf from(::vesk::alloc::String s) noexcept { return PathBuf(OsString::from(::std::move(s))); }
  static PathBuf from(Path p) { return PathBuf(p.as_os_str().to_os_string()); }
  static PathBuf from_vec(::vesk::alloc::Vec<u8> v) noexcept { return PathBuf(OsString::from_vec(::std::move(v))); }

  PathBuf(PathBuf&&) noexcept = default;
  PathBuf& operator=(PathBuf&&) noexcept = default;
  PathBuf(const PathBuf&) = delete;
  PathBuf& operator=(const PathBuf&) = delete;
  PathBuf clone() const { return PathBuf(inner_.clone()); }

  Path as_path() const noexcept { return Path(inner_.as_os_str()); }
  operator Path() const noexcept { return as_path(); }
  Path operator*() const noexcept { return as_path(); }
  // The Path queries used most, without the as_path() step.
  path::Display display() const noexcept { return as_path().display(); }
  inline PathBuf join(Path other) const;
  core::Option<core::str> to_str() const noexcept { return as_path().to_str(); }
  core::Option<Path> parent() const noexcept { return as_path().parent(); }
  core::Option<OsStr> file_name() const noexcept { return as_path().file_name(); }
  core::Option<OsStr> extension() const noexcept { return as_path().extension(); }
  bool exists() const noexcept { return as_path().exists(); }
  bool is_file() const noexcept { return as_path().is_file(); }
  bool is_dir() const noexcept { return as_path().is_dir(); }
  OsStr as_os_str() const noexcept { return inner_.as_os_str(); }
  ::std::span<const u8> as_bytes() const noexcept { return inner_.as_bytes(); }
  OsString into_os_string() noexcept { return ::std::move(inner_); }
  usize len() const noexcept { return inner_.len(); }
  usize capacity() const noexcept { return inner_.capacity(); }
  void clear() noexcept { inner_.clear(); }
  void reserve(usize n) { inner_.reserve(n); }
  void shrink_to_fit() { inner_.shrink_to_fit(); }

  // A path starting with "/" replaces the buffer; otherwise a "/" is put
  // between unless the buffer is empty or already ends with one.
  VESK_API void push(Path path);
  // Truncates to the parent; false (and no change) when there is none.
  VESK_API bool pop() noexcept;
  VESK_API void set_file_name(OsStr name);
  VESK_API bool set_extension(OsStr ext);

  friend bool operator==(const PathBuf& a, const PathBuf& b) noexcept { return a.as_path() == b.as_path(); }
  friend bool operator==(const PathBuf& a, Path b) noexcept { return a.as_path() == b; }
  friend ::std::strong_ordering operator<=>(const PathBuf& a, const PathBuf& b) noexcept {
    return a.as_path() <=> b.as_path();
  }
  template <class H>
  void hash(H& state) const {
    as_path().hash(state);
  }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return as_path().fmt_debug(f); }

 private:
  OsString inner_;
};

inline Path Component::as_path() const noexcept { return Path(as_os_str()); }
inline Path Iter::as_path() const noexcept { return inner_.as_path(); }
inline PathBuf Path::to_path_buf() const { return PathBuf::from(*this); }
inline Ancestors Path::ancestors() const noexcept { return Ancestors(core::Some(*this)); }
inline PathBuf Path::join(Path other) const {
  PathBuf b = to_path_buf();
  b.push(other);
  return b;
}
inline PathBuf PathBuf::join(Path other) const { return as_path().join(other); }
inline PathBuf Path::with_file_name(OsStr name) const {
  PathBuf b = to_path_buf();
  b.set_file_name(name);
  return b;
}
inline PathBuf Path::with_extension(OsStr ext) const {
  PathBuf b = to_path_buf();
  b.set_extension(ext);
  return b;
}

// The path made absolute against the working directory, without touching
// anything else in the file system: "." pieces go, ".." stays, a leading
// "//" is kept, a trailing "/" is kept.
VESK_API io::Result<PathBuf> absolute(Path path);

}  // namespace vesk::std::path
