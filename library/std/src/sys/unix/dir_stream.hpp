// Reading a directory stream: the readdir loop and the measure of a name,
// inline for the two listing types (the system layer's and the public one),
// so that the public listing builds its entries with nothing but musl's
// readdir between it and the kernel.
#pragma once

#include <dirent.h>
#include <stddef.h>

#include "sys/unix/errno.hpp"
#include "vesk/std/sys/unix/fs.hpp"

namespace vesk::std::sys::unix::fs {

// The length of an entry's name. The C library hands out the kernel's own
// record, whose length is the name's offset plus the name and its zero
// byte, rounded up to 8 bytes: the zero byte is among the record's last 8
// bytes and after the name's offset, so one word load finds it (the lowest
// zero byte of the word at or after the name's start; the name has none).
// A record of any other shape is measured with strlen.
VESK_INLINE usize name_len(const struct dirent* e) noexcept {
  static_assert(offsetof(struct dirent, d_name) == 19, "the kernel's dirent64 record");
  constexpr usize at = offsetof(struct dirent, d_name);
  usize reclen = e->d_reclen;
  if (VESK_LIKELY(reclen >= 24 && reclen % 8 == 0 && reclen <= at + 256 + 7)) {
    u64 w;
    __builtin_memcpy(&w, reinterpret_cast<const char*>(e) + reclen - 8, 8);
    usize skip = reclen - 8 < at ? at - (reclen - 8) : 0;  // bytes of the record's head in the word
    w |= skip ? ~u64(0) >> (64 - 8 * skip) : 0;
    u64 zeros = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    if (zeros != 0) return reclen - 8 + usize(__builtin_ctzll(zeros)) / 8 - at;
  }
  return __builtin_strlen(e->d_name);
}

// The next record of the stream, "." and ".." passed over: errno is cleared
// before each readdir, since a null result means the end when it stays 0
// and a failure otherwise (err = 0 or the errno value).
VESK_INLINE struct dirent* next_record(DIR* d, int& err) noexcept {
  for (;;) {
    libc::set_errno(0);
    struct dirent* e = ::readdir(d);
    if (VESK_UNLIKELY(e == nullptr)) {
      err = libc::errno_value();
      return nullptr;
    }
    const char* n = e->d_name;
    if (VESK_UNLIKELY(n[0] == '.') && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    return e;
  }
}

// What an entry is built from: the listing and the record's fields.
VESK_INLINE DirRecord record_of(const ::vesk::alloc::Arc<InnerReadDir>& dir, const struct dirent* e) noexcept {
  return DirRecord{dir, u64(e->d_ino), u8(e->d_type), e->d_name, name_len(e)};
}

}  // namespace vesk::std::sys::unix::fs
