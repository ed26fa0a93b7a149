// Building and reading control messages in a caller's buffer. Headers are
// read and written with byte copies: the buffer need not be aligned.
#include "vesk/std/os/unix/net/ancillary.hpp"

#include <sys/socket.h>

#include "vesk/core/fmt/builders.hpp"

namespace vesk::std::os::unix::net {
namespace {

// Packs descriptors and credentials into control messages in a caller's buffer, and walks such a
// buffer to read them back. Adding places each header and its data at an 8-byte boundary and
// advances the used length; Messages moves an offset over the same layout and yields one typed
// view per message. Both sides depend on the same header size and rounding, so these must change
// together.
constexpr usize HDR = 16;  // cmsg_len (4), padding (4), level (4), type (4)
// Rounds up to a multiple of 8: 20 becomes 24, and 24 stays 24.
constexpr usize align8(usize n) noexcept { return (n + 7) & ~usize(7); }
constexpr usize space_for(usize data) noexcept { return align8(data) + HDR; }

struct Header {
  u32 len;
  i32 level;
  i32 type;
};

Header read_header(const u8* p) noexcept {
  Header h;
  __builtin_memcpy(&h.len, p, 4);
  __builtin_memcpy(&h.level, p + 8, 4);
  __builtin_memcpy(&h.type, p + 12, 4);
  return h;
}

}  // namespace

bool SocketAncillary::add(::std::span<const u8> data, usize count, usize item, int type) noexcept {
  // Cleared even when the call goes on to fail; the length and the buffer change only on success.
  truncated_ = false;
  usize data_len;
  // Rejects a size that overflows or would not fit the 32-bit length field once the header is
  // added.
  if (__builtin_mul_overflow(count, item, &data_len) || data_len > 0xFFFF'FFFFu - HDR) return false;
  // A new message starts on an 8-byte boundary. Buffers built here always
  // end on one; a received buffer may end with an unpadded message.
  const usize start = align8(length_);
  // Rounding up wrapped around.
  if (start < length_) return false;
  usize new_len;
  if (__builtin_add_overflow(start, space_for(data_len), &new_len) || new_len > buffer_.size()) return false;
  u8* p = buffer_.data();
  // Clears from the old end, so the gap before the message, the header padding and the tail
  // padding hold no stale bytes.
  __builtin_memset(p + length_, 0, new_len - length_);
  // Counts header and data without tail padding. One descriptor gives 16 + 4 = 20, while the
  // message takes up 24 bytes of the buffer.
  const u32 cmsg_len = u32(HDR + data_len);
  const i32 level = SOL_SOCKET;
  const i32 t = type;
  __builtin_memcpy(p + start, &cmsg_len, 4);
  __builtin_memcpy(p + start + 8, &level, 4);
  __builtin_memcpy(p + start + 12, &t, 4);
  if (data_len != 0) __builtin_memcpy(p + start + HDR, data.data(), data_len);
  length_ = new_len;
  return true;
}

bool SocketAncillary::add_fds(::std::span<const RawFd> fds) noexcept {
  return add(::std::span<const u8>(reinterpret_cast<const u8*>(fds.data()), fds.size_bytes()), fds.size(),
             sizeof(RawFd), SCM_RIGHTS);
}

bool SocketAncillary::add_creds(::std::span<const SocketCred> creds) noexcept {
  return add(::std::span<const u8>(reinterpret_cast<const u8*>(creds.data()), creds.size_bytes()), creds.size(),
             sizeof(SocketCred), SCM_CREDENTIALS);
}

Option<core::Result<AncillaryData, AncillaryError>> Messages::next() noexcept {
  using R = core::Result<AncillaryData, AncillaryError>;
  const usize n = buf_.size();
  // A header that does not fit, claims less than itself, or runs past the
  // used part ends the walk.
  if (offset_ > n || n - offset_ < HDR) return core::None;
  const u8* p = buf_.data() + offset_;
  const Header h = read_header(p);
  // The offset stays where it is on this exit, so later calls return None as well.
  if (h.len < HDR || h.len > n - offset_) return core::None;
  const ::std::span<const u8> data(p + HDR, h.len - HDR);
  const usize step = align8(h.len);
  // The last message may lack its padding: with 20 bytes left and a length of 20, the step is 24,
  // and the offset stops at the end instead of passing it.
  offset_ = step > n - offset_ ? n : offset_ + step;
  if (h.level == SOL_SOCKET && h.type == SCM_RIGHTS)
    return core::Some(R(core::Ok(AncillaryData(AncillaryData::Kind::ScmRights, data))));
  if (h.level == SOL_SOCKET && h.type == SCM_CREDENTIALS)
    return core::Some(R(core::Ok(AncillaryData(AncillaryData::Kind::ScmCredentials, data))));
  // An unknown kind is reported as an error item, but the offset has already moved on, so the walk
  // can continue with the next message.
  return core::Some(R(core::Err(AncillaryError{h.level, h.type})));
}

core::fmt::Result SocketCred::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_struct_field3_finish("SocketCred", "pid", core::fmt::DynDebug::of(pid_), "uid",
                                      core::fmt::DynDebug::of(uid_), "gid", core::fmt::DynDebug::of(gid_));
}

core::fmt::Result AncillaryError::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_struct_field2_finish("Unknown", "cmsg_level", core::fmt::DynDebug::of(cmsg_level), "cmsg_type",
                                      core::fmt::DynDebug::of(cmsg_type));
}

namespace {
// Gives the byte span a debug form as a list, so it can be passed as a single field below.
struct Bytes {
  ::std::span<const u8> b;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    core::fmt::DebugList l = f.debug_list();
    for (const u8& x : b) l.entry(x);
    return l.finish();
  }
};
}  // namespace

core::fmt::Result SocketAncillary::fmt_debug(core::fmt::Formatter& f) const {
  // Prints the whole buffer, including the part beyond the used length.
  const Bytes b{buffer_};
  return f.debug_struct_field3_finish("SocketAncillary", "buffer", core::fmt::DynDebug::of(b), "length",
                                      core::fmt::DynDebug::of(length_), "truncated",
                                      core::fmt::DynDebug::of(truncated_));
}

}  // namespace vesk::std::os::unix::net
