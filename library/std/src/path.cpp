// The component parser and the path queries and edits built on it.
#include "vesk/std/path.hpp"

#include "vesk/core/fmt/builders.hpp"

namespace vesk::std::path {

namespace fmt = core::fmt;
using core::None;
using core::Option;
using core::Some;

namespace {


// None here means "nothing to report", not the end of the path. Empty pieces from doubled
// separators and inner "." pieces both give it, and the callers drop them, so "a//./b" yields just
// a and b. A leading "." that does count is reported by next and next_back instead.
Option<Component> parse_single(const u8* p, usize n) noexcept {
  if (n == 0) return None;
  if (n == 1 && p[0] == '.') return None;
  if (n == 2 && p[0] == '.' && p[1] == '.') return Some(Component::parent_dir());
  return Some(Component::normal(OsStr::from_bytes({p, n})));
}

// The first index at which the two byte strings differ, or n (the shorter
// length) when one is a prefix of the other. Eight bytes at a time: the
// names in paths are short, and a call to the C library's memcmp costs more
// than the comparison.
usize first_difference(const u8* a, const u8* b, usize n) noexcept {
  usize i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 x, y;
    __builtin_memcpy(&x, a + i, 8);
    __builtin_memcpy(&y, b + i, 8);
    // On a little-endian load the first byte in memory is the lowest, so the lowest set bit of x ^
    // y marks the first difference. If bytes 0 to 2 match and byte 3 differs, that bit lies in 24
    // to 31, and dividing by 8 gives 3.
    if (x != y) return i + usize(__builtin_ctzll(x ^ y) / 8);
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

bool same_bytes(OsStr a, OsStr b) noexcept {
  usize n = a.len();
  // The length test must come first: it keeps first_difference from reading past the end of a
  // shorter b.
  return n == b.len() && first_difference(a.as_bytes().data(), b.as_bytes().data(), n) == n;
}

// Component equality and order, with the names compared as above.
bool same_component(const Component& a, const Component& b) noexcept {
  return a.kind() == b.kind() && (!a.is_normal() || same_bytes(a.name(), b.name()));
}
::std::strong_ordering order_components(const Component& a, const Component& b) noexcept {
  // Kinds sort by their enum values, so reordering Component::Kind would change how paths sort.
  if (a.kind() != b.kind()) return u8(a.kind()) <=> u8(b.kind());
  if (!a.is_normal()) return ::std::strong_ordering::equal;
  ::std::span<const u8> x = a.name().as_bytes(), y = b.name().as_bytes();
  usize n = x.size() < y.size() ? x.size() : y.size();
  usize d = first_difference(x.data(), y.data(), n);
  // Bytes compare as unsigned, so 0x80 and above sort after ASCII. When one name is a prefix of
  // the other, the sizes decide: "lib" sorts before "lib64".
  if (d < n) return x[d] <=> y[d];
  return x.size() <=> y.size();
}

// Bit 7 of each byte of the result is set where w holds a "/" (exact: no
// false matches from borrows, since each byte is tested on its own).
inline u64 sep_bytes(u64 w) noexcept {
  constexpr u64 SEP = 0x2F2F2F2F2F2F2F2Full, LOW7 = 0x7F7F7F7F7F7F7F7Full;
  u64 x = w ^ SEP;  // zero bytes where w has "/"
  // For a "/" x is 0, 0 + 0x7F leaves bit 7 clear, and the complement sets it. Any other byte has
  // bit 7 set already or carries into it, as 1 + 0x7F = 0x80. The largest sum, 0x7F + 0x7F = 0xFE,
  // still fits its byte, so nothing spills into a neighbour.
  return ~(((x & LOW7) + LOW7) | x | LOW7);
}

// The index of the first "/" in p[0, n), or n.
inline usize find_sep(const u8* p, usize n) noexcept {
  usize i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 w;
    __builtin_memcpy(&w, p + i, 8);
    u64 m = sep_bytes(w);
    if (m != 0) return i + usize(__builtin_ctzll(m) / 8);
  }
  for (; i < n; ++i)
    if (p[i] == '/') return i;
  return n;
}

// The index just after the last "/" in p[start, end), or start.
inline usize after_last_sep(const u8* p, usize start, usize end) noexcept {
  usize i = end;
  for (; i >= start + 8; i -= 8) {
    u64 w;
    __builtin_memcpy(&w, p + i - 8, 8);
    u64 m = sep_bytes(w);
    // The last match is wanted, so this looks for the highest set bit. A "/" in byte 5 sets bit
    // 47: 16 leading zeros, (63 - 16) / 8 = 5, and the + 1 steps past the separator.
    if (m != 0) return i - 8 + usize(63 - __builtin_clzll(m)) / 8 + 1;
  }
  for (; i > start; --i)
    if (p[i - 1] == '/') return i;
  return start;
}

// A Debug value that prints as a list of what an iterator copy yields.
template <class It>
struct ListOf {
  It it;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    // Walks a copy, since next() consumes the iterator and printing must leave the stored one
    // where it was.
    It c = it;
    fmt::DebugList l = f.debug_list();
    for (auto x = c.next(); x.is_some(); x = c.next()) {
      auto v = x.unwrap_unchecked();
      l.entry(v);
    }
    return l.finish();
  }
};

}  // namespace

fmt::Result Prefix::fmt_debug(fmt::Formatter& f) const {
  switch (kind) {
    case Kind::Verbatim:
      return f.debug_tuple_field1_finish("Verbatim", fmt::DynDebug::of(first));
    case Kind::VerbatimUNC:
      return f.debug_tuple_field2_finish("VerbatimUNC", fmt::DynDebug::of(first), fmt::DynDebug::of(second));
    case Kind::VerbatimDisk:
      return f.debug_tuple_field1_finish("VerbatimDisk", fmt::DynDebug::of(disk));
    case Kind::DeviceNS:
      return f.debug_tuple_field1_finish("DeviceNS", fmt::DynDebug::of(first));
    case Kind::UNC:
      return f.debug_tuple_field2_finish("UNC", fmt::DynDebug::of(first), fmt::DynDebug::of(second));
    case Kind::Disk:
      break;
  }
  return f.debug_tuple_field1_finish("Disk", fmt::DynDebug::of(disk));
}

fmt::Result PrefixComponent::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field2_finish("PrefixComponent", "raw", fmt::DynDebug::of(raw), "parsed",
                                      fmt::DynDebug::of(parsed));
}

fmt::Result Component::fmt_debug(fmt::Formatter& f) const {
  switch (kind_) {
    case Kind::Prefix:
      return f.debug_tuple_field1_finish("Prefix", fmt::DynDebug::of(name_));
    case Kind::RootDir:
      return f.write_str("RootDir");
    case Kind::CurDir:
      return f.write_str("CurDir");
    case Kind::ParentDir:
      return f.write_str("ParentDir");
    case Kind::Normal:
      break;
  }
  return f.debug_tuple_field1_finish("Normal", fmt::DynDebug::of(name_));
}

// ---- the parser ----

bool Components::include_cur_dir() const noexcept {
  // A "." is a component only at the very start of a relative path: "." and "./a" qualify, while
  // ".a", ".." and "/./a" do not.
  if (has_root_) return false;
  return (len_ == 1 && ptr_[0] == '.') || (len_ >= 2 && ptr_[0] == '.' && ptr_[1] == '/');
}

// The bytes of the root "/" or the leading "." that the front has not yet
// consumed.
usize Components::len_before_body() const noexcept {
  // Once the front is past StartDir these bytes are gone from the range, and counting them again
  // would hide body bytes from the back parser. The test relies on Body and Done being ordered
  // after StartDir. The sum below is at most 1, because a root rules out a leading ".".
  if (front_ > State::StartDir) return 0;
  return (has_root_ ? 1 : 0) + (include_cur_dir() ? 1 : 0);
}

Components::Piece Components::parse_next_component() const noexcept {
  usize n = find_sep(ptr_, len_);
  // The size includes the separator and the name does not: "usr/lib" gives size 4 and "usr".
  if (n < len_) return Piece{n + 1, parse_single(ptr_, n)};
  return Piece{len_, parse_single(ptr_, len_)};
}

Components::Piece Components::parse_next_component_back() const noexcept {
  // The search stops at start so that the root or leading "." is left for the StartDir state. In
  // "/a" start is 1, no separator lies beyond it, and the piece is "a" with size 1, which leaves
  // "/" in place.
  usize start = len_before_body();
  usize i = after_last_sep(ptr_, start, len_);
  usize n = len_ - i;
  return Piece{i > start ? n + 1 : n, parse_single(ptr_ + i, n)};
}

void Components::trim_left() noexcept {
  while (len_ != 0) {
    Piece p = parse_next_component();
    // Stops before taking the piece off, so the component found stays in the range. Only empty and
    // "." pieces are removed.
    if (p.comp.is_some()) return;
    ptr_ += p.size, len_ -= p.size;
  }
}

void Components::trim_right() noexcept {
  while (len_ > len_before_body()) {
    Piece p = parse_next_component_back();
    if (p.comp.is_some()) return;
    len_ -= p.size;
  }
}

Option<Component> Components::next() noexcept {
  while (!finished()) {
    switch (front_) {
      case State::Prefix:
        front_ = State::StartDir;
        break;
      case State::StartDir:
        front_ = State::Body;
        if (has_root_) {
          ++ptr_, --len_;
          return Some(Component::root_dir());
        }
        if (include_cur_dir()) {
          // Takes the "." alone. In "./a" the "/" behind it becomes an empty piece, which the Body
          // state skips.
          ++ptr_, --len_;
          return Some(Component::cur_dir());
        }
        break;
      case State::Body:
        if (len_ != 0) {
          Piece p = parse_next_component();
          ptr_ += p.size, len_ -= p.size;
          if (p.comp.is_some()) return p.comp;
        } else {
          front_ = State::Done;
        }
        break;
      case State::Done:
        return None;
    }
  }
  return None;
}

Option<Component> Components::next_back() noexcept {
  while (!finished()) {
    switch (back_) {
      case State::Body:
        // Going back through "/a//b/" removes an empty piece (size 1), b (size 2), an empty piece
        // (size 1) and a (size 1). That leaves "/", whose length equals len_before_body(), and the
        // state moves on to report the root.
        if (len_ > len_before_body()) {
          Piece p = parse_next_component_back();
          len_ -= p.size;
          if (p.comp.is_some()) return p.comp;
        } else {
          back_ = State::StartDir;
        }
        break;
      case State::StartDir:
        back_ = State::Prefix;
        if (has_root_) {
          // The body is used up, so the root is the last byte of the range and shortening the
          // length removes it. next() takes the same byte by moving ptr_ as well.
          --len_;
          return Some(Component::root_dir());
        }
        if (include_cur_dir()) {
          --len_;
          return Some(Component::cur_dir());
        }
        break;
      case State::Prefix:
        back_ = State::Done;
        return None;
      case State::Done:
        return None;
    }
  }
  return None;
}

Path Components::as_path() const noexcept {
  Components c = *this;
  // Each end is trimmed only while it is in the body; before that, the root or leading "." still
  // belongs to the path. After next_back() has taken b from "a//b" the range is "a/", and trimming
  // the right end makes it "a".
  if (c.front_ == State::Body) c.trim_left();
  if (c.back_ == State::Body) c.trim_right();
  return Path::from_bytes({c.ptr_, c.len_});
}

bool operator==(const Components& a, const Components& b) noexcept {
  if (a.len_ == b.len_ && a.front_ == b.front_ && a.back_ == Components::State::Body &&
      b.back_ == Components::State::Body) {
    // Equal bytes in equal states must give equal components, so this can answer true early. It
    // can't answer false: "a/b/" and "a//b" have the same length, different bytes and the same
    // components.
    if (a.len_ == 0 || a.ptr_ == b.ptr_ || first_difference(a.ptr_, b.ptr_, a.len_) == a.len_) return true;
  }
  // From the back: absolute paths often share long prefixes.
  Components x = a, y = b;
  for (;;) {
    Option<Component> p = x.next_back(), q = y.next_back();
    if (p.is_none() || q.is_none()) return p.is_none() && q.is_none();
    if (!same_component(p.unwrap_unchecked(), q.unwrap_unchecked())) return false;
  }
}

::std::strong_ordering Components::compare_components(Components left, Components right) noexcept {
  if (left.front_ == right.front_) {
    usize n = left.len_ < right.len_ ? left.len_ : right.len_;
    usize diff = first_difference(left.ptr_, right.ptr_, n);
    // Both tests are needed. "a" is a byte prefix of "a/", yet the two are equal by components, so
    // unequal lengths must go on to the loop.
    if (diff == n && left.len_ == right.len_) return ::std::strong_ordering::equal;
    // Skip to just after the last separator before the difference.
    usize i = after_last_sep(left.ptr_, 0, diff);
    if (i > 0) {
      // "/usr/lib" and "/usr/local" differ at index 6, so i is 5 and only "lib" and "local" are
      // left to compare. The front must become Body, or next() would take a byte off as the root,
      // or report a "." that is no longer leading.
      left.ptr_ += i, left.len_ -= i, left.front_ = State::Body;
      right.ptr_ += i, right.len_ -= i, right.front_ = State::Body;
    }
  }
  for (;;) {
    Option<Component> p = left.next(), q = right.next();
    // A path that runs out first sorts first: "a" comes before "a/b".
    if (p.is_none()) return q.is_none() ? ::std::strong_ordering::equal : ::std::strong_ordering::less;
    if (q.is_none()) return ::std::strong_ordering::greater;
    auto c = order_components(p.unwrap_unchecked(), q.unwrap_unchecked());
    if (c != 0) return c;
  }
}

fmt::Result Components::fmt_debug(fmt::Formatter& f) const {
  ListOf<Components> l{*this};
  return f.debug_tuple_field1_finish("Components", fmt::DynDebug::of(l));
}

fmt::Result Iter::fmt_debug(fmt::Formatter& f) const {
  ListOf<Iter> l{*this};
  return f.debug_tuple_field1_finish("Iter", fmt::DynDebug::of(l));
}

fmt::Result Ancestors::fmt_debug(fmt::Formatter& f) const {
  struct Next {
    const Option<Path>* p;
    fmt::Result fmt_debug(fmt::Formatter& f) const {
      if (p->is_none()) return f.write_str("None");
      return f.debug_tuple_field1_finish("Some", fmt::DynDebug::of(p->unwrap_unchecked()));
    }
  } n{&next_};
  return f.debug_struct_field1_finish("Ancestors", "next", fmt::DynDebug::of(n));
}

// ---- queries ----

namespace {

// File stem and extension: split at the last "."; a name whose only dot is
// its first byte, and "..", are all stem.
struct Split {
  // An empty before means the name has no dot, and after then holds the whole name. Callers must
  // test before to tell that from a real extension.
  Option<OsStr> before, after;
};
Split rsplit_file_at_dot(OsStr file) noexcept {
  ::std::span<const u8> b = file.as_bytes();
  if (b.size() == 2 && b[0] == '.' && b[1] == '.') return Split{Some(file), None};
  usize i = b.size();
  while (i > 0 && b[i - 1] != '.') --i;
  if (i == 0) return Split{None, Some(file)};
  if (i == 1) return Split{Some(file), None};
  // i is the index just past the last dot. For "a.tar.gz" it is 6, which gives "a.tar" and "gz".
  return Split{Some(OsStr::from_bytes(b.first(i - 1))), Some(OsStr::from_bytes(b.subspan(i)))};
}

// Walks both iterators from the front (or back); the rest of iter when
// prefix runs out first with everything matched.
template <bool Back>
Option<Components> iter_after(Components iter, Components prefix) noexcept {
  for (;;) {
    // Advances a copy and commits it only after a match. When prefix runs out, step has already
    // taken one component too many, while iter still holds it for the caller.
    Components step = iter;
    Option<Component> x = Back ? step.next_back() : step.next();
    Option<Component> y = Back ? prefix.next_back() : prefix.next();
    // Tested before x so that two paths ending together count as a match with an empty rest.
    if (y.is_none()) return Some(iter);
    if (x.is_none()) return None;
    if (!same_component(x.unwrap_unchecked(), y.unwrap_unchecked())) return None;
    iter = step;
  }
}

}  // namespace

Option<Path> Path::parent() const noexcept {
  Components c = components();
  // An empty path has no last component and gives None, as does "/", whose last component is the
  // root. A single name such as "a" gives Some of an empty path.
  Component last = VESK_TRY(c.next_back());
  switch (last.kind()) {
    case Component::Kind::Normal:
    case Component::Kind::CurDir:
    case Component::Kind::ParentDir:
      return Some(c.as_path());
    default:
      return None;
  }
}

Option<OsStr> Path::file_name() const noexcept {
  Components c = components();
  Option<Component> last = c.next_back();
  // A path ending in ".." has no file name. Trailing separators and "." pieces are skipped by
  // next_back(), so "a/b/." gives "b".
  if (last.is_some() && last.unwrap_unchecked().is_normal()) return Some(last.unwrap_unchecked().name());
  return None;
}

Option<OsStr> Path::file_stem() const noexcept {
  OsStr name = VESK_TRY(file_name());
  Split s = rsplit_file_at_dot(name);
  return s.before.is_some() ? s.before : s.after;
}

Option<OsStr> Path::extension() const noexcept {
  OsStr name = VESK_TRY(file_name());
  Split s = rsplit_file_at_dot(name);
  // Without a dot after holds the whole name, so it counts as an extension only when before is
  // present.
  return s.before.is_some() ? s.after : Option<OsStr>(None);
}

Option<OsStr> Path::file_prefix() const noexcept {
  OsStr file = VESK_TRY(file_name());
  ::std::span<const u8> b = file.as_bytes();
  if (b.size() == 2 && b[0] == '.' && b[1] == '.') return Some(file);
  // Starts at 1 so that a leading dot stays in the prefix: ".config.toml" gives ".config".
  for (usize i = 1; i < b.size(); ++i)
    if (b[i] == '.') return Some(OsStr::from_bytes(b.first(i)));
  return Some(file);
}

// Matches whole components, not bytes: "/usr/lib" starts with "/usr" but not with "/usr/li".
bool Path::starts_with(Path base) const noexcept {
  return iter_after<false>(components(), base.components()).is_some();
}

// A rooted child must match all the way to the root, so "/etc/passwd" ends with "passwd" but not
// with "/passwd".
bool Path::ends_with(Path child) const noexcept { return iter_after<true>(components(), child.components()).is_some(); }

core::Result<Path, StripPrefixError> Path::strip_prefix(Path base) const noexcept {
  Option<Components> rest = iter_after<false>(components(), base.components());
  if (rest.is_none()) return core::Err(StripPrefixError{});
  return core::Ok(rest.unwrap_unchecked().as_path());
}

// ---- edits ----

void PathBuf::push(Path path) {
  alloc::Vec<u8> v = inner_.into_vec();
  // A rooted path replaces the buffer instead of extending it. path must not view this buffer,
  // because adding the separator may move the bytes before they are copied.
  if (path.has_root()) {
    v.clear();
  } else if (v.len() != 0 && v.as_slice().back() != '/') {
    v.push('/');
  }
  v.extend_from_slice(path.as_bytes());
  inner_ = OsString::from_vec(::std::move(v));
}

bool PathBuf::pop() noexcept {
  Option<Path> p = as_path().parent();
  if (p.is_none()) return false;
  // The parent is a view of the buffer that into_vec() takes over, so its length is read first. It
  // is a leading part of the path, so truncating is enough.
  usize n = p.unwrap_unchecked().len();
  alloc::Vec<u8> v = inner_.into_vec();
  v.truncate(n);
  inner_ = OsString::from_vec(::std::move(v));
  return true;
}

void PathBuf::set_file_name(OsStr name) {
  // Without a file name, as in "a/..", nothing is removed and name is appended, giving
  // "a/../name".
  if (as_path().file_name().is_some()) (void)pop();
  push(Path(name));
}

bool PathBuf::set_extension(OsStr ext) {
  Option<OsStr> stem = as_path().file_stem();
  if (stem.is_none()) return false;
  const u8* base = inner_.as_bytes().data();
  // The stem points into inner_, so subtracting pointers gives its offset; this must happen before
  // the buffer is taken. For "foo/a.txt" the offset is 4 and the length 1, so the cut at 5 leaves
  // "foo/a". An empty ext stops there, which removes the extension.
  usize end = usize(stem.unwrap_unchecked().as_bytes().data() - base) + stem.unwrap_unchecked().len();
  alloc::Vec<u8> v = inner_.into_vec();
  v.truncate(end);
  if (!ext.is_empty()) {
    v.reserve_exact(ext.len() + 1);
    v.push('.');
    v.extend_from_slice(ext.as_bytes());
  }
  inner_ = OsString::from_vec(::std::move(v));
  return true;
}

}  // namespace vesk::std::path
