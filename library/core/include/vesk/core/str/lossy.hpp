// Lossy chunking: a byte span as alternating runs of valid text and of the
// invalid bytes between them.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/str/converts.hpp"
#include "vesk/core/str/range.hpp"

namespace vesk::core::text {

// Valid text (possibly empty) followed by 0 to 3 bytes that are not UTF-8.
class Utf8Chunk {
 public:
  constexpr Utf8Chunk(str valid, ::std::span<const u8> invalid) noexcept : valid_(valid), invalid_(invalid) {}
  constexpr str valid() const noexcept { return valid_; }
  constexpr ::std::span<const u8> invalid() const noexcept { return invalid_; }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
  friend bool operator==(const Utf8Chunk& a, const Utf8Chunk& b) noexcept {
    return a.valid_ == b.valid_ && a.invalid_.size() == b.invalid_.size() &&
           (a.invalid_.empty() || __builtin_memcmp(a.invalid_.data(), b.invalid_.data(), a.invalid_.size()) == 0);
  }

 private:
  str valid_;
  ::std::span<const u8> invalid_;
};

// The chunked bytes as one quoted string (its Debug form): valid text with
// the characters' Debug escapes, each invalid byte as \xHH.
class Utf8ChunksDebug {
 public:
  explicit constexpr Utf8ChunksDebug(::std::span<const u8> source) noexcept : source_(source) {}
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  ::std::span<const u8> source_;
};

// An invalid run is the longest prefix of a well-formed sequence that was cut
// short, or one bad byte; the byte that broke a sequence starts the next chunk.
class Utf8Chunks : public iter_range::Iterator<Utf8Chunks> {
 public:
  explicit constexpr Utf8Chunks(::std::span<const u8> bytes) noexcept : source_(bytes) {}
  static constexpr Utf8Chunks create(::std::span<const u8> bytes) noexcept { return Utf8Chunks(bytes); }
  VESK_API Option<Utf8Chunk> next() noexcept;
  constexpr ::std::span<const u8> source() const noexcept { return source_; }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
  constexpr Utf8ChunksDebug debug() const noexcept { return Utf8ChunksDebug(source_); }

 private:
  ::std::span<const u8> source_;
};

inline Utf8Chunks utf8_chunks(::std::span<const u8> bytes) noexcept { return Utf8Chunks(bytes); }

}  // namespace vesk::core::text
