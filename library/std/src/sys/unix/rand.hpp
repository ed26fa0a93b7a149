// Random bytes from the kernel, for the keys of hash maps: getrandom, and
// /dev/urandom where getrandom is refused or not ready.
#pragma once

#include <atomic>
#include <span>

#include "vesk/core/base.hpp"

namespace vesk::std::sys::unix::rand {

struct Keys {
  u64 k0, k1;
};

// The two process-wide facts about getrandom that the fill learns.
struct GetrandomFlags {
  ::std::atomic<bool> unavailable{false};     // refused for good (EPERM, ENOSYS)
  ::std::atomic<bool> insecure_works{true};   // GRND_INSECURE is known to the kernel
};

inline constexpr u32 GRND_NONBLOCK = 1;
inline constexpr u32 GRND_INSECURE = 4;

// Where the bytes come from: one getrandom call (the count, or -errno), and
// the path of the fallback file.
struct Source {
  isize (*getrandom)(void* ctx, u8* buf, usize len, u32 flags);
  const char* urandom_path;
  void* ctx;
};

// Fills buf. Panics when getrandom fails in a way it should not ("unexpected
// getrandom error: N") and when the fallback file cannot be opened or read.
void fill_bytes(::std::span<u8> buf, GetrandomFlags& flags, const Source& src);

// The process's flags and its system source (getrandom through the C
// library's symbol when it has one, else the raw system call).
GetrandomFlags& system_flags() noexcept;
Source system_source() noexcept;

// 16 random bytes as two native-endian words.
Keys hashmap_random_keys();

}  // namespace vesk::std::sys::unix::rand
