// Hashing: the Hasher interface, the Hash trait that feeds a value to a
// hasher, and the BuildHasher side (something that makes fresh hashers).
//
//   A hasher H has `void write(::std::span<const u8>)` and `u64 finish() const`;
//   deriving from HasherOps<H> adds write_u8 ... write_usize, write_str and
//   write_length_prefix on top of write.
//
//   Hash<T>::hash(v, h) feeds v to h. Integers write their native-endian
//   bytes, bool one byte, char32_t four, str its bytes then 0xFF (so that
//   ("ab", "c") and ("a", "bc") differ), a span its length then each element
//   (byte spans in one write). A type can instead have a member
//   `template <class H> void hash(H&) const`.
#pragma once

#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vesk/core/base.hpp"
#include "vesk/core/str/str.hpp"

namespace vesk::core::hash {

template <class H>
concept Hasher = requires(H& h, const H& ch, ::std::span<const u8> bytes) {
  h.write(bytes);
  { ch.finish() } -> ::std::same_as<u64>;
};

// The fixed-width writes every hasher offers, over its byte write.
template <class Self>
struct HasherOps {
  VESK_INLINE void write_u8(u8 v) { self().write(::std::span<const u8>(&v, 1)); }
  VESK_INLINE void write_u16(u16 v) { write_raw(v); }
  VESK_INLINE void write_u32(u32 v) { write_raw(v); }
  VESK_INLINE void write_u64(u64 v) { write_raw(v); }
  VESK_INLINE void write_u128(unsigned __int128 v) { write_raw(v); }
  VESK_INLINE void write_usize(usize v) { write_raw(v); }
  VESK_INLINE void write_i8(i8 v) { write_u8(u8(v)); }
  VESK_INLINE void write_i16(i16 v) { write_raw(v); }
  VESK_INLINE void write_i32(i32 v) { write_raw(v); }
  VESK_INLINE void write_i64(i64 v) { write_raw(v); }
  VESK_INLINE void write_i128(__int128 v) { write_raw(v); }
  VESK_INLINE void write_isize(isize v) { write_raw(v); }
  VESK_INLINE void write_length_prefix(usize len) { write_usize(len); }
  VESK_INLINE void write_str(str s) {
    self().write(::std::span<const u8>(s.as_ptr(), s.len()));
    write_u8(0xFF);
  }

 private:
  VESK_INLINE Self& self() { return static_cast<Self&>(*this); }
  template <class T>
  VESK_INLINE void write_raw(T v) {
    self().write(::std::span<const u8>(reinterpret_cast<const u8*>(&v), sizeof v));
  }
};

template <class T, class = void>
struct Hash;

template <class T>
concept HasHash = requires { sizeof(Hash<T>); };

// Integers (and enums through their underlying type).
template <class T>
struct Hash<T, ::std::enable_if_t<::std::is_integral_v<T> && !::std::is_same_v<T, bool>>> {
  template <class H>
  static VESK_INLINE void hash(T v, H& h) {
    h.write(::std::span<const u8>(reinterpret_cast<const u8*>(&v), sizeof v));
  }
};
template <class T>
struct Hash<T, ::std::enable_if_t<::std::is_enum_v<T>>> {
  template <class H>
  static VESK_INLINE void hash(T v, H& h) {
    Hash<::std::underlying_type_t<T>>::hash(::std::underlying_type_t<T>(v), h);
  }
};
template <>
struct Hash<bool> {
  template <class H>
  static VESK_INLINE void hash(bool v, H& h) {
    h.write_u8(u8(v));
  }
};
template <>
struct Hash<char32_t> {
  template <class H>
  static VESK_INLINE void hash(char32_t v, H& h) {
    h.write_u32(u32(v));
  }
};
template <>
struct Hash<str> {
  template <class H>
  static VESK_INLINE void hash(str v, H& h) {
    h.write_str(v);
  }
};
template <class T>
struct Hash<T*> {
  template <class H>
  static VESK_INLINE void hash(T* v, H& h) {
    h.write_usize(reinterpret_cast<usize>(v));
  }
};
template <class T, usize N>
struct Hash<::std::span<T, N>> {
  template <class H>
  static VESK_INLINE void hash(::std::span<T, N> v, H& h) {
    h.write_length_prefix(v.size());
    using E = ::std::remove_cv_t<T>;
    if constexpr (sizeof(E) == 1 && ::std::is_integral_v<E> && !::std::is_same_v<E, bool>) {
      h.write(::std::span<const u8>(reinterpret_cast<const u8*>(v.data()), v.size()));
    } else {
      for (const E& e : v) Hash<E>::hash(e, h);
    }
  }
};
namespace detail {
// Stands for "any hasher" when asking whether a type hashes itself.
struct AnyHasher : HasherOps<AnyHasher> {
  void write(::std::span<const u8>);
  u64 finish() const;
};
}  // namespace detail

// A member `template <class H> void hash(H&) const`.
template <class T>
struct Hash<T, ::std::enable_if_t<requires(const T& v, detail::AnyHasher& h) { v.hash(h); }>> {
  template <class H>
  static VESK_INLINE void hash(const T& v, H& h) {
    v.hash(h);
  }
};

// Pairs and tuples: each field in order (so (1, 2) and (2, 1) differ; a
// field that is a str ends with its 0xFF, which keeps ("ab", "c") apart
// from ("a", "bc")).
template <class A, class B>
struct Hash<::std::pair<A, B>, ::std::enable_if_t<HasHash<::std::remove_cvref_t<A>> && HasHash<::std::remove_cvref_t<B>>>> {
  template <class H>
  static VESK_INLINE void hash(const ::std::pair<A, B>& v, H& h) {
    Hash<::std::remove_cvref_t<A>>::hash(v.first, h);
    Hash<::std::remove_cvref_t<B>>::hash(v.second, h);
  }
};
template <class... T>
struct Hash<::std::tuple<T...>, ::std::enable_if_t<(HasHash<::std::remove_cvref_t<T>> && ...)>> {
  template <class H>
  static VESK_INLINE void hash(const ::std::tuple<T...>& v, H& h) {
    ::std::apply([&h](const auto&... f) { (Hash<::std::remove_cvref_t<decltype(f)>>::hash(f, h), ...); }, v);
  }
};

// Feeds v to h.
template <class T, class H>
VESK_INLINE void hash(const T& v, H& h) {
  Hash<::std::remove_cv_t<T>>::hash(v, h);
}

// The hash of one value with a fresh hasher from b (b.build_hasher()).
template <class B, class T>
VESK_INLINE u64 hash_one(const B& b, const T& v) {
  auto h = b.build_hasher();
  hash(v, h);
  return h.finish();
}

// A BuildHasher that makes default-constructed hashers.
template <class H>
struct BuildHasherDefault {
  H build_hasher() const { return H(); }
};

}  // namespace vesk::core::hash
