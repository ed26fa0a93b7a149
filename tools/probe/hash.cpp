// siphash13 K0 K1 BYTES, siphash24 K0 K1 BYTES: the keyed hashes of BYTES,
// keys and result as 16 hex digits of the 64-bit value.
#include "probe.hpp"
#include "vesk/core/hash/sip.hpp"

namespace vesk_probe {
namespace {

bool parse_key(str hex, vesk::u64& out) {
  if (hex.len() != 16) return false;
  vesk::u64 v = 0;
  for (usize i = 0; i < 16; ++i) {
    u8 c = hex.as_ptr()[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | vesk::u64(d);
  }
  out = v;
  return true;
}

template <class H>
void sip_command(Fields f, Reply& reply) {
  if (f.size() != 3) return reply.bad("usage: siphash13|siphash24 K0 K1 BYTES");
  vesk::u64 k0, k1;
  if (!parse_key(f[0], k0) || !parse_key(f[1], k1)) return reply.bad("a key is not 16 hex digits");
  vesk::alloc::String bytes;
  if (!hex_decode(f[2], bytes)) return reply.bad("BYTES is not hex");
  H h = H::new_with_keys(k0, k1);
  h.write(::std::span<const u8>(bytes.as_ptr(), bytes.len()));
  const vesk::u64 v = h.finish();
  u8 be[8];
  for (int i = 0; i < 8; ++i) be[i] = u8(v >> (56 - 8 * i));
  reply.ok();
  reply.hex_field(be, 8);
}
VESK_PROBE_COMMAND("siphash13", sip_command<vesk::core::hash::SipHasher13>);
VESK_PROBE_COMMAND("siphash24", sip_command<vesk::core::hash::SipHasher24>);

}  // namespace
}  // namespace vesk_probe
