// The open-addressing table under HashMap and HashSet: one heap block of
// element slots and control bytes, searched sixteen control bytes at a time
// with SSE2.
//
// Block layout, for B buckets (a power of two, at least 4):
//
//   [ slot B-1 | ... | slot 1 | slot 0 ][ ctrl 0 ... ctrl B-1 | 16 more ]
//                                       ^ ctrl_
//
// The slots lie before the control bytes in reverse order, so that one
// pointer reaches both (slot i at (T*)ctrl_ - 1 - i). ctrl_ is aligned to
// 16 (or to the element's alignment when that is larger).
//
// Control bytes: EMPTY (0xFF), DELETED (0x80, a tombstone), or FULL: 0hhhhhhh,
// the top seven bits of the element's 64-bit hash (h2). The 16 bytes after
// ctrl B-1 mirror ctrl 0..15 (with B < 16, the copy of ctrl i sits at 16 + i
// and the bytes B..15 stay EMPTY for good), so that a 16-byte load at any
// position 0..B-1 sees real bytes: every write of a control byte writes its
// mirror too.
//
// Group walk (find): h1 = the whole hash, h2 = its top seven bits.
//   pos = h1 & (B-1), stride = 0
//   loop: load the 16 control bytes at pos
//         every byte equal to h2 is a candidate: compare the key of slot
//           (pos + bit) & (B-1); equal keys end the search
//         any EMPTY byte in the group: the key is absent (an insertion of
//           it would have stopped here)
//         stride += 16, pos = (pos + stride) & (B-1)
// The strides grow by one group each time (triangular numbers), which
// visits every group of a power-of-two table once before repeating; since
// the table never fills up (see growth), every walk ends at an EMPTY byte.
//
// Insertion takes the first EMPTY or DELETED byte of the same walk. In a
// table smaller than a group the load also covers the filler bytes B..15,
// which map back onto real slots that may be full; such a hit is replaced by
// the first free byte of the group at 0, which covers every real slot.
//
// Growth: capacity is 7/8 of the buckets (B - 1 below 8 buckets). growth_left
// counts the EMPTY bytes that may still be filled: filling an EMPTY byte
// takes one, reusing a DELETED one takes none. When it reaches 0 the table
// is rebuilt: into twice the buckets when more than half the capacity is in
// use, else into a new block of the same size, which drops the tombstones.
//
// Removal writes EMPTY when no walk can have passed the slot, that is when
// the run of non-EMPTY bytes around it is shorter than a group (so no load
// that covers it found the group full), and DELETED otherwise; an EMPTY
// write gives growth_left back.
//
// An empty table owns no block: ctrl_ points at a shared read-only group of
// EMPTY bytes and the bucket mask is 0. Nothing is ever written there: a
// table with growth_left 0 grows before it takes an element.
//
// Panics: hashing happens only in find (nothing changed yet) and while
// rebuilding; a rebuild hashes every element before it moves any (for slots
// that move by copying bytes, the copies go to the new block while the old
// one stays whole), so a panicking hash leaves the old table as it was.
#pragma once

#include <emmintrin.h>

#include <utility>

#include "vesk/alloc/alloc.hpp"
#include "vesk/alloc/collections/mod.hpp"
#include "vesk/alloc/raw_vec.hpp"
#include "vesk/alloc/relocate.hpp"

namespace vesk::std::collections::hash::table {

namespace valloc = ::vesk::alloc;

inline constexpr u8 EMPTY = 0xFF;
inline constexpr u8 DELETED = 0x80;
inline constexpr usize GROUP_WIDTH = 16;

VESK_INLINE constexpr bool is_full(u8 c) noexcept { return (c & 0x80) == 0; }
// The control byte of a hash: its top seven bits.
VESK_INLINE constexpr u8 h2(u64 hash) noexcept { return u8(hash >> 57); }

// The 16 control bytes of an empty table.
alignas(GROUP_WIDTH) inline constexpr u8 EMPTY_GROUP[GROUP_WIDTH] = {
    EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY};

// One bit per control byte of a group (bit j for byte j).
struct BitMask {
  u32 bits;
  VESK_INLINE bool any() const noexcept { return bits != 0; }
  VESK_INLINE usize lowest() const noexcept { return usize(__builtin_ctz(bits)); }
  VESK_INLINE void remove_lowest() noexcept { bits &= bits - 1; }
  // Unset bits below the lowest set one (16 when none is set).
  VESK_INLINE usize trailing_zeros() const noexcept { return bits ? usize(__builtin_ctz(bits)) : GROUP_WIDTH; }
  // Unset bits above the highest set one, within the 16.
  VESK_INLINE usize leading_zeros() const noexcept { return bits ? usize(__builtin_clz(bits)) - 16 : GROUP_WIDTH; }
};

// Sixteen control bytes in an SSE2 register.
struct Group {
  __m128i v;
  static VESK_INLINE Group load(const u8* p) noexcept {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  static VESK_INLINE Group load_aligned(const u8* p) noexcept {
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(p))};
  }
  VESK_INLINE BitMask match_byte(u8 b) const noexcept {
    return {u32(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(b)))))};
  }
  VESK_INLINE BitMask match_empty() const noexcept { return match_byte(EMPTY); }
  // EMPTY and DELETED are the bytes with the top bit set.
  VESK_INLINE BitMask match_empty_or_deleted() const noexcept { return {u32(_mm_movemask_epi8(v))}; }
  VESK_INLINE BitMask match_full() const noexcept { return {u32(_mm_movemask_epi8(v)) ^ 0xFFFF}; }
};

// Elements the table can hold in a given bucket count.
VESK_INLINE constexpr usize bucket_mask_to_capacity(usize mask) noexcept {
  return mask < 8 ? mask : (mask + 1) / 8 * 7;
}
// The bucket count for a capacity, or 0 when it overflows.
constexpr usize capacity_to_buckets(usize cap) noexcept {
  if (cap < 8) return cap < 4 ? 4 : 8;
  if (cap > ~usize(0) / 8) return 0;
  const usize adjusted = cap * 8 / 7;  // 7/8 of the result is at least cap
  const usize top = usize(1) << 63;
  if (adjusted > top) return 0;
  usize b = 16;
  while (b < adjusted) b <<= 1;
  return b;
}

enum class Fallibility : u8 { Infallible, Fallible };

// The raw table of slots of type T. It knows nothing of keys: callers pass
// the hash and an equality test, and a hash function of a slot for growth.
template <class T>
class RawTable {
  static constexpr usize CTRL_ALIGN = alignof(T) > GROUP_WIDTH ? alignof(T) : GROUP_WIDTH;
  static constexpr bool nothrow_drop = ::std::is_nothrow_destructible_v<T>;

 public:
  using trivially_relocatable = void;

  RawTable() noexcept = default;
  RawTable(RawTable&& o) noexcept
      : ctrl_(o.ctrl_), bucket_mask_(o.bucket_mask_), growth_left_(o.growth_left_), items_(o.items_) {
    o.forget();
  }
  RawTable& operator=(RawTable&& o) noexcept(nothrow_drop) {
    if (this != &o) {
      RawTable gone(::std::move(*this));
      ctrl_ = o.ctrl_;
      bucket_mask_ = o.bucket_mask_;
      growth_left_ = o.growth_left_;
      items_ = o.items_;
      o.forget();
    }
    return *this;
  }
  RawTable(const RawTable&) = delete;
  RawTable& operator=(const RawTable&) = delete;
  ~RawTable() noexcept(nothrow_drop) {
    if (bucket_mask_ == 0) return;
    struct Free {
      RawTable* t;
      ~Free() { t->free_block(); }
    } free{this};
    drop_elements();
  }

  usize len() const noexcept { return items_; }
  usize buckets() const noexcept { return bucket_mask_ + 1; }
  usize capacity() const noexcept { return items_ + growth_left_; }
  bool is_allocated() const noexcept { return bucket_mask_ != 0; }
  T* slot(usize i) const noexcept { return reinterpret_cast<T*>(ctrl_) - 1 - i; }
  u8 ctrl(usize i) const noexcept { return ctrl_[i]; }

  // The index of the slot whose element eq accepts among those with the
  // hash's control byte, or ~0.
  template <class Eq>
  VESK_INLINE usize find(u64 hash, Eq&& eq) const {
    const u8 tag = h2(hash);
    const usize mask = bucket_mask_;
    usize pos = usize(hash) & mask;
    prefetch_slot(pos);
    for (usize stride = 0;;) {
      const Group g = Group::load(ctrl_ + pos);
      for (BitMask m = g.match_byte(tag); m.any(); m.remove_lowest()) {
        const usize i = (pos + m.lowest()) & mask;
        if (VESK_LIKELY(eq(*slot(i)))) return i;
      }
      if (VESK_LIKELY(g.match_empty().any())) return ~usize(0);
      stride += GROUP_WIDTH;
      pos = (pos + stride) & mask;
    }
  }

  // find, and otherwise the slot where an insertion of the hash would go
  // (found = false). One walk serves both.
  struct Probe {
    usize index;
    bool found;
  };
  template <class Eq>
  VESK_INLINE Probe find_or_find_insert_slot(u64 hash, Eq&& eq) const {
    const u8 tag = h2(hash);
    const usize mask = bucket_mask_;
    usize pos = usize(hash) & mask;
    prefetch_slot(pos);
    bool have_slot = false;
    usize insert_at = 0;
    for (usize stride = 0;;) {
      const Group g = Group::load(ctrl_ + pos);
      for (BitMask m = g.match_byte(tag); m.any(); m.remove_lowest()) {
        const usize i = (pos + m.lowest()) & mask;
        if (VESK_LIKELY(eq(*slot(i)))) return {i, true};
      }
      if (!have_slot) {
        const BitMask free = g.match_empty_or_deleted();
        if (free.any()) {
          have_slot = true;
          insert_at = (pos + free.lowest()) & mask;
        }
      }
      if (VESK_LIKELY(g.match_empty().any())) return {fix_small_table_slot(insert_at), false};
      stride += GROUP_WIDTH;
      pos = (pos + stride) & mask;
    }
  }

  // The first EMPTY or DELETED slot on the hash's walk.
  VESK_INLINE usize find_insert_slot(u64 hash) const noexcept {
    const usize mask = bucket_mask_;
    usize pos = usize(hash) & mask;
    for (usize stride = 0;;) {
      const BitMask free = Group::load(ctrl_ + pos).match_empty_or_deleted();
      if (VESK_LIKELY(free.any())) return fix_small_table_slot((pos + free.lowest()) & mask);
      stride += GROUP_WIDTH;
      pos = (pos + stride) & mask;
    }
  }

  // Makes room for one more element when a new one would fill an EMPTY slot
  // and none may be filled, and returns the slot for the hash (the one given
  // when it is still good).
  template <class HashFn>
  VESK_INLINE usize prepare_insert(u64 hash, usize index, HashFn&& hasher) {
    if (VESK_UNLIKELY(growth_left_ == 0 && ctrl_[index] == EMPTY)) {
      reserve(1, hasher);
      index = find_insert_slot(hash);
    }
    return index;
  }
  // Marks a prepared slot as holding an element with the hash; the caller
  // constructs the element there (before or after).
  VESK_INLINE void record_insert(usize index, u64 hash) noexcept {
    growth_left_ -= usize(ctrl_[index] == EMPTY);
    set_ctrl(index, h2(hash));
    ++items_;
  }

  // Forgets the element of a full slot (the caller has moved it out or
  // destroyed it, or is about to).
  void erase_no_drop(usize index) noexcept {
    u8 c = EMPTY;
    if (bucket_mask_ >= GROUP_WIDTH) {
      const usize before = (index - GROUP_WIDTH) & bucket_mask_;
      const BitMask eb = Group::load(ctrl_ + before).match_empty();
      const BitMask ea = Group::load(ctrl_ + index).match_empty();
      if (eb.leading_zeros() + ea.trailing_zeros() >= GROUP_WIDTH) c = DELETED;
    }
    // Below 16 buckets every load covers an EMPTY filler byte: EMPTY is safe.
    growth_left_ += usize(c == EMPTY);
    set_ctrl(index, c);
    --items_;
  }
  // Forgets and destroys the element of a full slot.
  void erase(usize index) noexcept(nothrow_drop) {
    erase_no_drop(index);
    slot(index)->~T();
  }
  // Moves the element of a full slot out.
  T remove(usize index) noexcept {
    erase_no_drop(index);
    return valloc::relocate::take_slot(slot(index));
  }

  // Room for `additional` more elements without rebuilding. Capacity
  // overflow panics; an allocation failure goes to handle_alloc_error.
  template <class HashFn>
  void reserve(usize additional, HashFn&& hasher) {
    if (VESK_LIKELY(additional <= growth_left_)) return;
    (void)reserve_rehash(additional, hasher, Fallibility::Infallible);
  }
  template <class HashFn>
  valloc::raw_vec::GrowResult try_reserve(usize additional, HashFn&& hasher) {
    if (additional <= growth_left_) return core::Ok(unit);
    return reserve_rehash(additional, hasher, Fallibility::Fallible);
  }

  // Rebuilds into the smallest table that holds max(len, min_size)
  // elements, if that is smaller than this one; an empty result frees the
  // block.
  template <class HashFn>
  void shrink_to(usize min_size, HashFn&& hasher) {
    const usize want = min_size > items_ ? min_size : items_;
    if (want == 0) {
      RawTable gone(::std::move(*this));
      return;
    }
    const usize buckets = capacity_to_buckets(want);
    if (buckets == 0 || buckets >= this->buckets()) return;
    (void)resize(want, hasher, Fallibility::Infallible);
  }

  // Destroys every element; the block is kept.
  void clear() noexcept(nothrow_drop) {
    if (items_ == 0) return;
    struct Reset {
      RawTable* t;
      ~Reset() { t->clear_no_drop(); }
    } reset{this};
    drop_elements();
  }
  // Marks every slot EMPTY without destroying anything.
  void clear_no_drop() noexcept {
    if (bucket_mask_ != 0) __builtin_memset(ctrl_, EMPTY, buckets() + GROUP_WIDTH);
    items_ = 0;
    growth_left_ = bucket_mask_to_capacity(bucket_mask_);
  }

  // A copy with a copy of every element in the same slot. A copy that
  // panics destroys the copies made so far and frees the new block.
  RawTable clone() const {
    RawTable out;
    if (bucket_mask_ == 0) return out;
    out.allocate_buckets(buckets(), Fallibility::Infallible);
    __builtin_memcpy(out.ctrl_, ctrl_, buckets() + GROUP_WIDTH);
    if constexpr (::std::is_trivially_copyable_v<T>) {
      __builtin_memcpy(static_cast<void*>(out.slot(bucket_mask_)), static_cast<const void*>(slot(bucket_mask_)),
                       buckets() * sizeof(T));
      out.items_ = items_;
      out.growth_left_ = growth_left_;
    } else {
      // Until every copy is made the new table claims none of them; the
      // guard destroys the ones that exist.
      struct Partial {
        RawTable* t;
        usize done;  // slots below this index are copied where full
        ~Partial() {
          if (t->items_ != 0) return;
          for (usize i = 0; i < done; ++i)
            if (is_full(t->ctrl_[i])) t->slot(i)->~T();
          t->clear_no_drop();
        }
      } partial{&out, 0};
      for (usize i = 0; i <= bucket_mask_; ++i, partial.done = i)
        if (is_full(ctrl_[i])) ::new (static_cast<void*>(out.slot(i))) T(*slot(i));
      out.items_ = items_;
      out.growth_left_ = growth_left_;
    }
    return out;
  }

  // Walks the full slots in slot order.
  class RawIter {
   public:
    RawIter() noexcept = default;
    explicit RawIter(const RawTable& t) noexcept : ctrl_(t.ctrl_), base_(0), left_(t.items_) {
      if (left_ != 0) cur_ = Group::load_aligned(ctrl_).match_full();
    }
    usize len() const noexcept { return left_; }
    // The next full slot's index, or ~0 after the last.
    VESK_INLINE usize next() noexcept {
      if (left_ == 0) return ~usize(0);
      while (!cur_.any()) {
        base_ += GROUP_WIDTH;
        cur_ = Group::load_aligned(ctrl_ + base_).match_full();
      }
      const usize i = base_ + cur_.lowest();
      cur_.remove_lowest();
      --left_;
      return i;
    }

   private:
    const u8* ctrl_ = EMPTY_GROUP;
    usize base_ = 0;
    BitMask cur_{0};
    usize left_ = 0;
  };
  RawIter raw_iter() const noexcept { return RawIter(*this); }

 private:
  void forget() noexcept {
    ctrl_ = const_cast<u8*>(EMPTY_GROUP);
    bucket_mask_ = 0;
    growth_left_ = 0;
    items_ = 0;
  }

  // Asks for the slot at the start of a walk while its control bytes are
  // loaded: most keys sit there or just after it, and the two fetches then
  // overlap instead of one waiting for the other.
  VESK_INLINE void prefetch_slot(usize i) const noexcept {
    if constexpr (sizeof(T) <= 64) __builtin_prefetch(slot(i));
  }

  // In a table smaller than a group, a hit on a filler byte names a full
  // slot: take the first free one of the group at 0 instead.
  VESK_INLINE usize fix_small_table_slot(usize index) const noexcept {
    if (VESK_UNLIKELY(is_full(ctrl_[index]))) index = Group::load_aligned(ctrl_).match_empty_or_deleted().lowest();
    return index;
  }

  VESK_INLINE void set_ctrl(usize i, u8 c) noexcept {
    ctrl_[i] = c;
    ctrl_[((i - GROUP_WIDTH) & bucket_mask_) + GROUP_WIDTH] = c;
  }

  // Block size and the offset of the control bytes, or false on overflow.
  static bool layout_for(usize buckets, usize* size, usize* ctrl_offset) noexcept {
    usize data;
    if (__builtin_mul_overflow(buckets, sizeof(T), &data)) return false;
    if (__builtin_add_overflow(data, CTRL_ALIGN - 1, &data)) return false;
    data &= ~(CTRL_ALIGN - 1);
    usize total;
    if (__builtin_add_overflow(data, buckets + GROUP_WIDTH, &total)) return false;
    if (total > usize(~usize(0) >> 1) - (CTRL_ALIGN - 1)) return false;
    *size = total;
    *ctrl_offset = data;
    return true;
  }

  // Points this (unallocated) table at a new block of EMPTY slots.
  valloc::raw_vec::GrowResult allocate_buckets(usize buckets, Fallibility fallible) {
    usize size = 0, off = 0;
    if (!layout_for(buckets, &size, &off)) {
      if (fallible == Fallibility::Infallible) valloc::raw_vec::capacity_overflow();
      return core::Err(valloc::TryReserveError(valloc::TryReserveErrorKind::CapacityOverflow()));
    }
    const valloc::Layout l = valloc::Layout::from_size_align_unchecked(size, CTRL_ALIGN);
    u8* p = valloc::alloc(l);
    if (VESK_UNLIKELY(p == nullptr)) {
      if (fallible == Fallibility::Infallible) valloc::handle_alloc_error(l);
      return core::Err(valloc::TryReserveError(valloc::TryReserveErrorKind::AllocError(l)));
    }
    ctrl_ = p + off;
    bucket_mask_ = buckets - 1;
    items_ = 0;
    growth_left_ = bucket_mask_to_capacity(bucket_mask_);
    __builtin_memset(ctrl_, EMPTY, buckets + GROUP_WIDTH);
    return core::Ok(unit);
  }
  void free_block() noexcept {
    if (bucket_mask_ == 0) return;
    usize size = 0, off = 0;
    (void)layout_for(buckets(), &size, &off);  // succeeded when the block was made
    valloc::dealloc(ctrl_ - off, valloc::Layout::from_size_align_unchecked(size, CTRL_ALIGN));
    forget();
  }

  void drop_elements() noexcept(nothrow_drop) {
    if constexpr (!::std::is_trivially_destructible_v<T>) {
      // A destructor that panics leaves the rest to this guard.
      struct Rest {
        RawTable* t;
        RawIter it;
        ~Rest() {
          for (usize i = it.next(); i != ~usize(0); i = it.next()) t->slot(i)->~T();
        }
      } rest{this, raw_iter()};
      for (usize i = rest.it.next(); i != ~usize(0); i = rest.it.next()) slot(i)->~T();
    }
  }

  template <class HashFn>
  valloc::raw_vec::GrowResult reserve_rehash(usize additional, HashFn& hasher, Fallibility fallible) {
    usize new_items;
    if (__builtin_add_overflow(items_, additional, &new_items)) {
      if (fallible == Fallibility::Infallible) valloc::raw_vec::capacity_overflow();
      return core::Err(valloc::TryReserveError(valloc::TryReserveErrorKind::CapacityOverflow()));
    }
    const usize full_cap = bucket_mask_to_capacity(bucket_mask_);
    // Mostly tombstones: a new block of the same size drops them.
    if (bucket_mask_ != 0 && new_items <= full_cap / 2) return resize(full_cap, hasher, fallible);
    return resize(new_items > full_cap + 1 ? new_items : full_cap + 1, hasher, fallible);
  }

  // Moves every element into a new block that holds `cap` elements.
  template <class HashFn>
  valloc::raw_vec::GrowResult resize(usize cap, HashFn& hasher, Fallibility fallible) {
    const usize buckets = capacity_to_buckets(cap);
    if (buckets == 0) {
      if (fallible == Fallibility::Infallible) valloc::raw_vec::capacity_overflow();
      return core::Err(valloc::TryReserveError(valloc::TryReserveErrorKind::CapacityOverflow()));
    }
    RawTable nt;
    auto r = nt.allocate_buckets(buckets, fallible);
    if (r.is_err()) return r;
    if (items_ == 0) {
      RawTable old(::std::move(*this));
      *this = ::std::move(nt);
      return core::Ok(unit);
    }
    if constexpr (valloc::relocate::trivially_relocatable<T>) {
      // Byte copies into the new block; the old block stays whole until the
      // end, so a panicking hash loses nothing (nt is freed, its copies
      // are not destroyed: they belong to the old block).
      RawIter it = raw_iter();
      for (usize i = it.next(); i != ~usize(0); i = it.next()) {
        const u64 h = hasher(*static_cast<const T*>(slot(i)));
        const usize j = nt.find_insert_slot(h);
        nt.set_ctrl(j, h2(h));
        __builtin_memcpy(static_cast<void*>(nt.slot(j)), static_cast<const void*>(slot(i)), sizeof(T));
      }
    } else {
      // Every hash first, into a scratch array: the moves after it cannot
      // panic.
      const valloc::Layout hl = valloc::Layout::from_size_align_unchecked(items_ * sizeof(u64), alignof(u64));
      u64* hashes = reinterpret_cast<u64*>(valloc::alloc(hl));
      if (VESK_UNLIKELY(hashes == nullptr)) {
        if (fallible == Fallibility::Infallible) valloc::handle_alloc_error(hl);
        return core::Err(valloc::TryReserveError(valloc::TryReserveErrorKind::AllocError(hl)));
      }
      struct Scratch {
        u64* p;
        valloc::Layout l;
        ~Scratch() { valloc::dealloc(p, l); }
      } scratch{hashes, hl};
      RawIter it = raw_iter();
      usize n = 0;
      for (usize i = it.next(); i != ~usize(0); i = it.next()) hashes[n++] = hasher(*static_cast<const T*>(slot(i)));
      it = raw_iter();
      n = 0;
      for (usize i = it.next(); i != ~usize(0); i = it.next()) {
        const u64 h = hashes[n++];
        const usize j = nt.find_insert_slot(h);
        nt.set_ctrl(j, h2(h));
        valloc::relocate::move_slots_nonoverlapping(nt.slot(j), slot(i), 1);
      }
    }
    nt.items_ = items_;
    nt.growth_left_ -= items_;
    // The old block's elements now live in nt: free it without destroying.
    free_block();
    *this = ::std::move(nt);
    return core::Ok(unit);
  }

  u8* ctrl_ = const_cast<u8*>(EMPTY_GROUP);
  usize bucket_mask_ = 0;
  usize growth_left_ = 0;
  usize items_ = 0;
};

}  // namespace vesk::std::collections::hash::table
