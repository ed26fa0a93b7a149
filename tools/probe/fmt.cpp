// fmt FMT TYPE VALUE: one argument through a run-time format string.
#include <limits>

#include "probe.hpp"

namespace vesk_probe {
namespace {

struct TypeEntry {
  const char* name;
  FmtType fn;
};
// Filled by FmtTypeRegistration and searched by fmt_command. The table and its count have static
// storage and no run-time initialiser, so both are zero before the constructor of any static
// object can add an entry.
TypeEntry g_types[32];
usize g_ntypes;

// Parses through i128 for every T, then narrows after a range check, so out-of-range text is
// refused instead of wrapped.
template <class T>
bool int_arg(str value, FmtSlot& slot) {
  vesk::i128 v;
  if (!parse_i128(value, v)) {
    // u128 values above the i128 range.
    if constexpr (::std::is_same_v<T, vesk::u128>) {
      // parse_i128 fails for malformed text as well as for large values, so the whole text is
      // scanned again and any non-digit, including a sign, is refused.
      vesk::u128 u = 0;
      for (u8 c : value) {
        if (c < '0' || c > '9') return false;
        // Tests before multiplying, since u128 wraps silently. The maximum ends in 455: with all
        // but its last digit read, a final 5 still passes and a final 6 is refused.
        if (u > (~vesk::u128(0) - (c - '0')) / 10) return false;
        u = u * 10 + (c - '0');
      }
      slot.set(u);
      return true;
    }
    return false;
  }
  if constexpr (::std::is_same_v<T, vesk::i128>) {
    slot.set(v);
  } else if constexpr (::std::is_same_v<T, vesk::u128>) {
    if (v < 0) return false;
    slot.set(vesk::u128(v));
  } else {
    // Both limits are widened to i128 so the comparison is exact: for i8, -128 passes and 128 is
    // refused.
    if (v < vesk::i128(::std::numeric_limits<T>::min()) || v > vesk::i128(::std::numeric_limits<T>::max()))
      return false;
    slot.set(T(v));
  }
  return true;
}

bool bool_arg(str value, FmtSlot& slot) {
  if (value == str("true")) return slot.set(true), true;
  if (value == str("false")) return slot.set(false), true;
  return false;
}

bool char_arg(str value, FmtSlot& slot) {
  // Eight hex digits fill the 32 bits of cp; a ninth would shift the first one out and let a wrong
  // value through.
  if (value.is_empty() || value.len() > 8) return false;
  vesk::u32 cp = 0;
  for (u8 c : value) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    cp = cp << 4 | vesk::u32(d);
  }
  // Surrogates and values above 10FFFF are not Unicode scalar values, so they are refused before
  // the cast to char32_t.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  slot.set(char32_t(cp));
  return true;
}

bool str_arg(str value, FmtSlot& slot) {
  // Decodes into the slot's own String, not a local, so the view given to set does not dangle when
  // this function returns.
  if (!hex_decode(value, slot.text) || !is_utf8(slot.text.as_ptr(), slot.text.len())) return false;
  slot.set(slot.text.as_str());
  return true;
}

VESK_PROBE_FMT_TYPE("i8", int_arg<vesk::i8>);
VESK_PROBE_FMT_TYPE("i16", int_arg<vesk::i16>);
VESK_PROBE_FMT_TYPE("i32", int_arg<vesk::i32>);
VESK_PROBE_FMT_TYPE("i64", int_arg<vesk::i64>);
VESK_PROBE_FMT_TYPE("i128", int_arg<vesk::i128>);
VESK_PROBE_FMT_TYPE("isize", int_arg<vesk::isize>);
VESK_PROBE_FMT_TYPE("u8", int_arg<vesk::u8>);
VESK_PROBE_FMT_TYPE("u16", int_arg<vesk::u16>);
VESK_PROBE_FMT_TYPE("u32", int_arg<vesk::u32>);
VESK_PROBE_FMT_TYPE("u64", int_arg<vesk::u64>);
VESK_PROBE_FMT_TYPE("u128", int_arg<vesk::u128>);
VESK_PROBE_FMT_TYPE("usize", int_arg<vesk::usize>);
VESK_PROBE_FMT_TYPE("bool", bool_arg);
VESK_PROBE_FMT_TYPE("char", char_arg);
VESK_PROBE_FMT_TYPE("str", str_arg);

void fmt_command(Fields f, Reply& reply) {
  if (f.size() != 3) return reply.bad("usage: fmt FMT TYPE VALUE");
  vesk::alloc::String format;
  if (!hex_decode(f[0], format)) return reply.bad("FMT is not hex");
  if (!is_utf8(format.as_ptr(), format.len())) return reply.bad("FMT is not UTF-8");
  FmtType fn = nullptr;
  // The scan does not stop at a match, so if a name was registered twice the later entry is used.
  for (usize i = 0; i < g_ntypes; ++i)
    if (f[1] == str::from_utf8_unchecked(g_types[i].name, __builtin_strlen(g_types[i].name))) fn = g_types[i].fn;
  if (fn == nullptr) return reply.bad("unknown TYPE");
  // Must stay alive until write returns, because the argument list points at slot.arg.
  FmtSlot slot;
  if (!fn(f[2], slot)) return reply.bad("malformed VALUE");
  vesk::alloc::String out;
  auto r = vesk::core::fmt::rt::write(vesk::core::fmt::dyn_write(out), format.as_str(), {&slot.arg, 1});
  if (r.is_err()) return reply.err(r.unwrap_err_unchecked());
  reply.ok();
  reply.hex_field(out.as_str());
}
VESK_PROBE_COMMAND("fmt", fmt_command);

}  // namespace

FmtTypeRegistration::FmtTypeRegistration(const char* name, FmtType fn) noexcept {
  if (g_ntypes < sizeof g_types / sizeof g_types[0]) g_types[g_ntypes++] = {name, fn};
}

}  // namespace vesk_probe
