// Probe commands for the owned strings of the heap layer: the lossy
// conversion from bytes and the conversions from UTF-16 units.
#include "probe.hpp"
#include "vesk/alloc/borrow.hpp"

namespace {

using namespace vesk;
using core::str;
using vesk_probe::Fields;
using vesk_probe::Reply;

// "string_lossy BYTES": "ok borrowed HEX" or "ok owned HEX".
void string_lossy_cmd(Fields f, Reply& r) {
  if (f.size() != 1) return r.bad("wrong field count");
  alloc::String b;
  if (!vesk_probe::hex_decode(f[0], b)) return r.bad("bad hex");
  alloc::Cow<str> out = alloc::String::from_utf8_lossy(b.as_str().as_bytes());
  r.ok();
  r.field(out.is_borrowed() ? str("borrowed") : str("owned"));
  r.hex_field(out.as_str());
}
VESK_PROBE_COMMAND("string_lossy", string_lossy_cmd);

// UNITS: the hex of the units as little-endian byte pairs.
bool units_arg(str hex, alloc::Vec<u16>& units, Reply& r) {
  alloc::String b;
  if (!vesk_probe::hex_decode(hex, b) || b.len() % 2 != 0) {
    r.bad("bad units");
    return false;
  }
  for (usize i = 0; i < b.len(); i += 2) units.push(u16(b.as_ptr()[i] | b.as_ptr()[i + 1] << 8));
  return true;
}

// "string_utf16 UNITS": "ok HEX" or "err" and the error's text.
void string_utf16_cmd(Fields f, Reply& r) {
  if (f.size() != 1) return r.bad("wrong field count");
  alloc::Vec<u16> units;
  if (!units_arg(f[0], units, r)) return;
  auto s = alloc::String::from_utf16(units.as_slice());
  if (s.is_err()) return r.err(s.unwrap_err_unchecked());
  r.ok();
  r.hex_field(s.unwrap_unchecked().as_str());
}
VESK_PROBE_COMMAND("string_utf16", string_utf16_cmd);

// "string_utf16_lossy UNITS": "ok HEX", each unpaired surrogate U+FFFD.
void string_utf16_lossy_cmd(Fields f, Reply& r) {
  if (f.size() != 1) return r.bad("wrong field count");
  alloc::Vec<u16> units;
  if (!units_arg(f[0], units, r)) return;
  r.ok();
  r.hex_field(alloc::String::from_utf16_lossy(units.as_slice()).as_str());
}
VESK_PROBE_COMMAND("string_utf16_lossy", string_utf16_lossy_cmd);

}  // namespace
