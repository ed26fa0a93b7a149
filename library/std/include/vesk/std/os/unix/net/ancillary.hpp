// Ancillary data of Unix-domain sockets: descriptors (SCM_RIGHTS) and
// credentials (SCM_CREDENTIALS) sent and received beside the bytes.
//
//   alignas(8) u8 space[128];
//   SocketAncillary anc(space);
//   anc.add_fds(fds);
//   stream.send_vectored_with_ancillary(bufs, anc);
//
// Control messages (Linux, 64-bit): a 16-byte header (cmsg_len, 4 bytes of
// padding, level, type), then the data; each message takes its length
// rounded up to 8 bytes.
//
// Received descriptors belong to the caller, who must close them (they come
// close-on-exec). When more arrive than the buffer holds, the kernel closes
// the ones that did not fit and truncated() is set.
#pragma once

#include <span>

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/str/range.hpp"
#include "vesk/std/os/fd/owned.hpp"

namespace vesk::std::os::unix::net {

using core::Option;
using fd::RawFd;

// The C ucred record: pid, uid, gid.
class SocketCred {
 public:
  constexpr SocketCred() noexcept : pid_(0), uid_(0), gid_(0) {}
  static constexpr SocketCred new_() noexcept { return SocketCred(); }
  constexpr void set_pid(i32 pid) noexcept { pid_ = pid; }
  constexpr i32 get_pid() const noexcept { return pid_; }
  constexpr void set_uid(u32 uid) noexcept { uid_ = uid; }
  constexpr u32 get_uid() const noexcept { return uid_; }
  constexpr void set_gid(u32 gid) noexcept { gid_ = gid; }
  constexpr u32 get_gid() const noexcept { return gid_; }
  // SocketCred { pid: .., uid: .., gid: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  i32 pid_;
  u32 uid_;
  u32 gid_;
};
static_assert(sizeof(SocketCred) == 12);

// The descriptors of one SCM_RIGHTS message, 4 bytes each.
class ScmRights : public core::iter_range::Iterator<ScmRights> {
 public:
  explicit ScmRights(::std::span<const u8> data) noexcept : data_(data) {}
  Option<RawFd> next() noexcept {
    if (data_.size() < 4) return core::None;
    RawFd fd;
    __builtin_memcpy(&fd, data_.data(), 4);
    data_ = data_.subspan(4);
    return core::Some(fd);
  }

 private:
  ::std::span<const u8> data_;
};

// The credentials of one SCM_CREDENTIALS message, 12 bytes each (a shorter
// tail is ignored).
class ScmCredentials : public core::iter_range::Iterator<ScmCredentials> {
 public:
  explicit ScmCredentials(::std::span<const u8> data) noexcept : data_(data) {}
  Option<SocketCred> next() noexcept {
    if (data_.size() < sizeof(SocketCred)) return core::None;
    SocketCred c;
    __builtin_memcpy(&c, data_.data(), sizeof c);
    data_ = data_.subspan(sizeof c);
    return core::Some(c);
  }

 private:
  ::std::span<const u8> data_;
};

// One received control message.
class AncillaryData {
 public:
  enum class Kind : u8 { ScmRights, ScmCredentials };
  AncillaryData(Kind k, ::std::span<const u8> data) noexcept : kind_(k), data_(data) {}
  Kind kind() const noexcept { return kind_; }
  bool is_scm_rights() const noexcept { return kind_ == Kind::ScmRights; }
  bool is_scm_credentials() const noexcept { return kind_ == Kind::ScmCredentials; }
  ScmRights scm_rights() const noexcept { return ScmRights(is_scm_rights() ? data_ : ::std::span<const u8>()); }
  ScmCredentials scm_credentials() const noexcept {
    return ScmCredentials(is_scm_credentials() ? data_ : ::std::span<const u8>());
  }
  ::std::span<const u8> data() const noexcept { return data_; }

 private:
  Kind kind_;
  ::std::span<const u8> data_;
};

// A control message of a level and type this library does not read.
struct AncillaryError {
  i32 cmsg_level;
  i32 cmsg_type;
  // Unknown { cmsg_level: .., cmsg_type: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
  friend bool operator==(const AncillaryError&, const AncillaryError&) = default;
};

// The messages in the used part of a buffer, in order.
class Messages : public core::iter_range::Iterator<Messages> {
 public:
  explicit Messages(::std::span<const u8> used) noexcept : buf_(used), offset_(0) {}
  VESK_API Option<core::Result<AncillaryData, AncillaryError>> next() noexcept;

 private:
  ::std::span<const u8> buf_;
  usize offset_;
};

class SocketAncillary {
 public:
  explicit SocketAncillary(::std::span<u8> buffer) noexcept : buffer_(buffer), length_(0), truncated_(false) {}
  static SocketAncillary new_(::std::span<u8> buffer) noexcept { return SocketAncillary(buffer); }

  usize capacity() const noexcept { return buffer_.size(); }
  bool is_empty() const noexcept { return length_ == 0; }
  usize len() const noexcept { return length_; }
  // Whether the last receive dropped control data that did not fit.
  bool truncated() const noexcept { return truncated_; }
  void clear() noexcept {
    length_ = 0;
    truncated_ = false;
  }
  Messages messages() const noexcept { return Messages(buffer_.first(length_)); }

  // Appends one SCM_RIGHTS / SCM_CREDENTIALS message; false, with nothing
  // changed but the truncation flag cleared, when it does not fit.
  VESK_API bool add_fds(::std::span<const RawFd> fds) noexcept;
  VESK_API bool add_creds(::std::span<const SocketCred> creds) noexcept;

  // For the send and receive calls.
  u8* buffer_ptr() noexcept { return buffer_.data(); }
  void set_received(usize length, bool truncated) noexcept {
    length_ = length < buffer_.size() ? length : buffer_.size();
    truncated_ = truncated;
  }
  void clear_truncated() noexcept { truncated_ = false; }

  // SocketAncillary { buffer: [..], length: .., truncated: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  bool add(::std::span<const u8> data, usize count, usize item, int type) noexcept;
  ::std::span<u8> buffer_;
  usize length_;
  bool truncated_;
};

}  // namespace vesk::std::os::unix::net
