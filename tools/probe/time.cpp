// duration SECS NANOS FMT: a Duration through a run-time format string.
#include "probe.hpp"
#include "vesk/core/time.hpp"

namespace vesk_probe {
namespace {

void duration_command(Fields f, Reply& reply) {
  if (f.size() != 3) return reply.bad("usage: duration SECS NANOS FMT");
  vesk::i128 secs, nanos;
  if (!parse_i128(f[0], secs) || secs < 0 || secs > vesk::i128(~vesk::u64(0))) return reply.bad("SECS is not a u64");
  if (!parse_i128(f[1], nanos) || nanos < 0 || nanos > vesk::i128(~vesk::u32(0)))
    return reply.bad("NANOS is not a u32");
  vesk::alloc::String format;
  if (!hex_decode(f[2], format)) return reply.bad("FMT is not hex");
  if (!is_utf8(format.as_ptr(), format.len())) return reply.bad("FMT is not UTF-8");
  // Nanoseconds of a second or more carry into the seconds; an overflow there
  // is the constructor's panic, which the main loop reports.
  FmtSlot slot;
  slot.set(vesk::core::time::Duration::new_(vesk::u64(secs), vesk::u32(nanos)));
  vesk::alloc::String out;
  auto r = vesk::core::fmt::rt::write(vesk::core::fmt::dyn_write(out), format.as_str(), {&slot.arg, 1});
  if (r.is_err()) return reply.err(r.unwrap_err_unchecked());
  reply.ok();
  reply.hex_field(out.as_str());
}
VESK_PROBE_COMMAND("duration", duration_command);

}  // namespace
}  // namespace vesk_probe
