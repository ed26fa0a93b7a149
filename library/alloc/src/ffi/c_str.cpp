// Owned C strings.
#include "vesk/alloc/ffi/c_str.hpp"

#include "vesk/core/str/lossy.hpp"

namespace vesk::alloc::ffi {

namespace fmt = core::fmt;
using core::ffi::find_nul;

// len_ counts the terminator, so the empty string owns a one-byte block and has len_ 1.
CString::CString() : ptr_(nullptr), len_(1) {
  ptr_ = alloc::alloc(Layout::from_size_align_unchecked(1, 1));
  if (VESK_UNLIKELY(ptr_ == nullptr)) handle_alloc_error(Layout::from_size_align_unchecked(1, 1));
  ptr_[0] = 0;
}

// A null ptr_ means the block was given away or already freed, which makes a second call harmless.
// Zeroing the first byte before freeing cuts the old text to an empty string.
void CString::release() noexcept {
  if (ptr_ == nullptr) return;
  ptr_[0] = 0;
  __vesk_dealloc(ptr_, len_, 1);
  ptr_ = nullptr;
}

// Only the length is kept, and release() later passes it as the block size, so capacity must first
// be cut down to it.
CString CString::from_exact_vec(Vec<u8> v) noexcept {
  v.shrink_to_fit();
  auto parts = v.into_raw_parts();
  return CString(parts.ptr, parts.len);
}

core::Result<CString, NulError> CString::new_(::std::span<const u8> bytes, const core::Location& loc) {
  usize n = bytes.size();
  // At the largest usize, n + 1 would wrap to 0 and the buffer would have no room for the
  // terminator.
  if (VESK_UNLIKELY(n == ~usize(0))) core::panicking::panic("called `Option::unwrap()` on a `None` value", loc);
  Vec<u8> v = Vec<u8>::with_capacity(n + 1);
  v.extend_from_slice(bytes);
  usize pos;
  // Short inputs are scanned in place. In both branches pos == n means no zero byte was found.
  if (n < 16) {
    pos = n;
    for (usize i = 0; i < n; ++i)
      if (bytes[i] == 0) {
        pos = i;
        break;
      }
  } else {
    pos = find_nul(bytes.data(), n);
  }
  // For the bytes 97, 0, 98, pos is 1 and the error takes the copied bytes, still without a
  // terminator.
  if (pos < n) return core::Err(NulError(pos, ::std::move(v)));
  v.push(0);
  return core::Ok(from_exact_vec(::std::move(v)));
}

// The bytes are not searched, so the caller must ensure they hold no zero. A full buffer grows by
// exactly one byte here instead of leaving the growth to push.
CString CString::from_vec_unchecked(Vec<u8> v) {
  if (v.len() == v.capacity()) v.reserve_exact(1);
  v.push(0);
  return from_exact_vec(::std::move(v));
}

core::Result<CString, FromVecWithNulError> CString::from_vec_with_nul(Vec<u8> v) {
  usize pos = find_nul(v.as_ptr(), v.len());
  // Accepted only if the first zero is the last byte: 97, 98, 0 gives pos 2 and length 3. An empty
  // vector fails both tests and is reported as not terminated.
  if (pos + 1 == v.len()) return core::Ok(from_exact_vec(::std::move(v)));
  if (pos < v.len())
    return core::Err(FromVecWithNulError(FromBytesWithNulErrorKind::interior_nul(pos), ::std::move(v)));
  return core::Err(FromVecWithNulError(FromBytesWithNulErrorKind::not_nul_terminated(), ::std::move(v)));
}

// The caller vouches for a single zero, at the very end.
CString CString::from_vec_with_nul_unchecked(Vec<u8> v) { return from_exact_vec(::std::move(v)); }

CString CString::from(const CStr& s) {
  ::std::span<const u8> b = s.to_bytes_with_nul();
  Layout l = Layout::from_size_align_unchecked(b.size(), 1);
  u8* p = alloc::alloc(l);
  if (VESK_UNLIKELY(p == nullptr)) handle_alloc_error(l);
  __builtin_memcpy(p, b.data(), b.size());
  return CString(p, b.size());
}

void CString::clone_from(const CStr& s) {
  ::std::span<const u8> b = s.to_bytes_with_nul();
  // Equal lengths reuse the block without allocating; memmove allows s to view this same string.
  if (ptr_ != nullptr && len_ == b.size()) {
    __builtin_memmove(ptr_, b.data(), b.size());
    return;
  }
  *this = from(s);
}

// Needs a string that still owns its block, since n - 1 would wrap at 0. Clearing ptr_ stops
// release() from freeing what the vector now owns. The text "abc" has len_ 4 and becomes length 3,
// capacity 4.
Vec<u8> CString::into_bytes() {
  u8* p = ptr_;
  usize n = len_;
  ptr_ = nullptr, len_ = 0;
  return Vec<u8>::from_raw_parts(p, n - 1, n);
}

Vec<u8> CString::into_bytes_with_nul() {
  u8* p = ptr_;
  usize n = len_;
  ptr_ = nullptr, len_ = 0;
  return Vec<u8>::from_raw_parts(p, n, n);
}

void push_lossy(String& out, ::std::span<const u8> bytes) {
  core::text::Utf8Chunks chunks(bytes);
  for (;;) {
    core::Option<core::text::Utf8Chunk> c = chunks.next();
    if (c.is_none()) break;
    out.push_str(c.unwrap_unchecked().valid());
    // One replacement character is written per invalid chunk, however many bytes that chunk holds.
    if (!c.unwrap_unchecked().invalid().empty()) out.push_str("\uFFFD");
  }
}

String lossy_to_string(::std::span<const u8> bytes) {
  // Only a first guess: a replacement character takes three bytes and may stand for a single one,
  // so the string can still grow.
  String out = String::with_capacity(bytes.size());
  push_lossy(out, bytes);
  return out;
}

core::Result<String, IntoStringError> CString::into_string() {
  core::Result<core::str, core::text::Utf8Error> r = to_str();
  if (r.is_err()) {
    core::text::Utf8Error e = r.unwrap_err_unchecked();
    // On failure the string moves into the error, so the caller does not lose the bytes.
    return core::Err(IntoStringError(::std::move(*this), e));
  }
  Vec<u8> bytes = into_bytes();
  // The check by to_str() above is what permits the unchecked conversion.
  return core::Ok(String::from_utf8_unchecked(::std::move(bytes)));
}

fmt::Result IntoStringError::fmt_display(fmt::Formatter& f) const { return f.pad(description()); }
fmt::Result IntoStringError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field2_finish("IntoStringError", "inner", fmt::DynDebug::of(inner_), "error",
                                      fmt::DynDebug::of(error_));
}

fmt::Result NulError::fmt_display(fmt::Formatter& f) const {
  const core::str pieces[] = {"nul byte found in provided data at position: "};
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(pos_)};
  return f.write_fmt(fmt::Arguments::new_v1(pieces, args));
}
fmt::Result NulError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field2_finish("NulError", fmt::DynDebug::of(pos_), fmt::DynDebug::of(bytes_));
}

fmt::Result FromVecWithNulError::fmt_display(fmt::Formatter& f) const {
  // The position is used only for the interior kind.
  if (kind_.tag == FromBytesWithNulErrorKind::Tag::NotNulTerminated)
    return f.write_str("data provided is not nul terminated");
  const core::str pieces[] = {"data provided contains an interior nul byte at pos "};
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(kind_.position)};
  return f.write_fmt(fmt::Arguments::new_v1(pieces, args));
}
fmt::Result FromVecWithNulError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field2_finish("FromVecWithNulError", "error_kind", fmt::DynDebug::of(kind_), "bytes",
                                      fmt::DynDebug::of(bytes_));
}

}  // namespace vesk::alloc::ffi
