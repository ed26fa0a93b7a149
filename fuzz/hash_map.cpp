// libFuzzer target: the bytes are a program of map operations, run on a
// HashMap and on std::map side by side; after every step the lengths agree,
// and every few steps (and at the end) the contents do. The first byte picks
// the hash: RandomState, a weak one (a few low bits of the key, so that runs
// of full slots and tombstones are common), or one value for every key.
#include <stdint.h>
#include <stdlib.h>

#include <map>

#include "hash_keys.hpp"
#include "vesk/std/collections/hash/map.hpp"

using namespace vesk;
using vesk::std::collections::HashMap;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

template <u64 Mask>
struct MaskHasher : core::hash::HasherOps<MaskHasher<Mask>> {
  u64 v = 0;
  void write(::std::span<const u8> b) {
    for (u8 c : b) v = v * 31 + c;
  }
  u64 finish() const { return v & Mask; }
};
using WeakState = core::hash::BuildHasherDefault<MaskHasher<0x3F>>;
using OneState = core::hash::BuildHasherDefault<MaskHasher<0>>;

struct Reader {
  const u8* p;
  usize n;
  bool more() const { return n != 0; }
  u8 byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  u16 word() { return u16(byte() | byte() << 8); }
};

template <class S>
bool same(const HashMap<u16, u32, S>& m, const ::std::map<u16, u32>& model) {
  if (m.len() != model.size()) return false;
  for (const auto& [k, v] : model) {
    const u32* got = m.get(k);
    if (got == nullptr || *got != v) return false;
  }
  usize n = 0;
  for (auto [k, v] : m) {
    auto it = model.find(k);
    if (it == model.end() || it->second != v) return false;
    ++n;
  }
  return n == model.size();
}

template <class S>
void run(Reader r) {
  HashMap<u16, u32, S> m;
  ::std::map<u16, u32> model;
  // Keys from a range the program chooses: small ranges give hits.
  const u32 range = 1 + (r.byte() % 4 == 0 ? 0xFFFFu : u32(r.byte()) * 4);
  for (usize step = 0; r.more(); ++step) {
    const u8 op = r.byte();
    const u16 k = u16(r.word() % range);
    const u32 v = u32(step);
    switch (op % 10) {
      case 0:
      case 1: {
        auto old = m.insert(k, v);
        auto it = model.find(k);
        check(old.is_some() == (it != model.end()));
        if (old.is_some()) check(old.unwrap_unchecked() == it->second);
        model[k] = v;
        break;
      }
      case 2: {
        auto got = m.remove(k);
        auto it = model.find(k);
        check(got.is_some() == (it != model.end()));
        if (it != model.end()) check(got.unwrap_unchecked() == it->second), model.erase(it);
        break;
      }
      case 3: {
        u32& slot = ::std::move(m.entry(k)).or_insert(v);
        auto ins = model.emplace(k, v);
        check(slot == ins.first->second);
        ++slot, ++ins.first->second;
        break;
      }
      case 4:
        check(m.contains_key(k) == (model.count(k) != 0));
        break;
      case 5: {
        const u16 mod = u16(2 + op / 10 % 7);
        m.retain([&](const u16& key, u32&) { return key % mod != 0; });
        for (auto it = model.begin(); it != model.end();) it = it->first % mod == 0 ? model.erase(it) : ++it;
        break;
      }
      case 6:
        if (op & 0x80) {
          m.shrink_to_fit();
        } else {
          m.reserve(k % 512);
        }
        check(m.capacity() >= m.len());
        break;
      case 7: {
        HashMap<u16, u32, S> c = m.clone();
        check(c == m);
        m = ::std::move(c);
        break;
      }
      case 8:
        if (op & 0x40) {
          // Take part of a drain; the rest goes with it.
          auto d = m.drain();
          for (u8 i = 0, n = op & 7; i < n; ++i) (void)d.next();
          model.clear();
        }
        break;
      default:
        if (op == 0xFF) m.clear(), model.clear();
        break;
    }
    check(m.len() == model.size());
    if (step % 32 == 0) check(same(m, model));
  }
  check(same(m, model));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reader r{data + 1, size - 1};
  switch (data[0] % 3) {
    case 0:
      run<vesk::std::collections::RandomState>(r);
      break;
    case 1:
      run<WeakState>(r);
      break;
    default:
      run<OneState>(r);
      break;
  }
  return 0;
}
