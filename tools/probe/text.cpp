// Probe commands for the text model: validation, lossy conversion, chunks,
// searching and splitting.
#include "probe.hpp"
#include "vesk/alloc/borrow.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/str/mod.hpp"

namespace {

using namespace vesk;
using core::str;
using vesk_probe::Fields;
using vesk_probe::Reply;

// Decodes one hex field into raw bytes.
bool bytes_arg(str hex, alloc::String& out, Reply& r) {
  if (!vesk_probe::hex_decode(hex, out)) {
    r.bad("bad hex");
    return false;
  }
  return true;
}
// Decodes one hex field that must be UTF-8 text.
bool text_arg(str hex, alloc::String& out, str& text, Reply& r) {
  if (!bytes_arg(hex, out, r)) return false;
  auto v = core::text::from_utf8(out.as_str().as_bytes());
  if (v.is_err()) {
    r.bad("not utf-8");
    return false;
  }
  text = v.unwrap_unchecked();
  return true;
}
void decimal(Reply& r, usize v) {
  char buf[24];
  usize i = sizeof buf;
  do {
    buf[--i] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  r.field(str::from_utf8_unchecked(buf + i, sizeof buf - i));
}

// The bytes of a request at a start address whose offset from a 16-byte
// boundary advances with every request, so a case sent 16 times in a row is
// checked at every alignment.
::std::span<const u8> shifted(const alloc::String& b, alloc::String& room) {
  static usize counter;
  usize shift = counter++ % 16;
  room.clear();
  room.reserve(b.len() + 32);
  const u8* base = room.as_str().as_ptr();
  usize pad = (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16 + shift;
  for (usize i = 0; i < pad; ++i) room.push_str("x");
  room.push_str(b.as_str());
  return room.as_str().as_bytes().subspan(pad);
}

void utf8_cmd(Fields f, Reply& r) {
  if (f.size() != 1) return r.bad("wrong field count");
  alloc::String b, room;
  if (!bytes_arg(f[0], b, r)) return;
  auto v = core::text::from_utf8(shifted(b, room));
  if (v.is_ok()) return r.ok();
  const auto& e = v.unwrap_err_unchecked();
  // "err VALID_UP_TO ERROR_LEN": the fields of the error, not its text.
  char buf[48];
  usize n = 0;
  auto put = [&](usize x) {
    char d[24];
    usize i = sizeof d;
    do {
      d[--i] = char('0' + x % 10);
      x /= 10;
    } while (x != 0);
    while (i < sizeof d) buf[n++] = d[i++];
  };
  put(e.valid_up_to());
  buf[n++] = ' ';
  if (e.error_len().is_some()) {
    put(e.error_len().unwrap_unchecked());
  } else {
    for (char c : {'n', 'o', 'n', 'e'}) buf[n++] = c;
  }
  r.err_text(str::from_utf8_unchecked(buf, n));
}
VESK_PROBE_COMMAND("utf8", utf8_cmd);

// The owned lossy conversion (String::from_utf8_lossy); the chunks built
// here must give the same text.
void lossy_cmd(Fields f, Reply& r) {
  if (f.size() != 1) return r.bad("wrong field count");
  alloc::String b, room;
  if (!bytes_arg(f[0], b, r)) return;
  ::std::span<const u8> bytes = shifted(b, room);
  auto owned = alloc::String::from_utf8_lossy(bytes);
  alloc::String mine;
  for (auto chunk : core::text::Utf8Chunks(bytes)) {
    mine.push_str(chunk.valid());
    if (!chunk.invalid().empty()) mine.push_str("\xEF\xBF\xBD");
  }
  if (!(owned.as_str() == mine.as_str())) return r.bad("from_utf8_lossy disagrees with the chunks");
  r.ok();
  r.hex_field(owned.as_str());
}
VESK_PROBE_COMMAND("lossy", lossy_cmd);

void chunks_cmd(Fields f, Reply& r) {
  if (f.size() != 1) return r.bad("wrong field count");
  alloc::String b, room;
  if (!bytes_arg(f[0], b, r)) return;
  r.ok();
  for (auto chunk : core::text::Utf8Chunks(shifted(b, room))) {
    r.hex_field(chunk.valid());
    r.hex_field(chunk.invalid().data(), chunk.invalid().size());
  }
}
VESK_PROBE_COMMAND("chunks", chunks_cmd);

template <bool BACK>
void find_cmd(Fields f, Reply& r) {
  if (f.size() != 2) return r.bad("wrong field count");
  alloc::String hb, nb;
  str h, n;
  if (!text_arg(f[0], hb, h, r) || !text_arg(f[1], nb, n, r)) return;
  // The vector prefilter of contains and find must agree with the searcher.
  auto first = h.match_indices(n).next();
  core::Option<usize> at = core::None;
  if (first.is_some()) at = core::Some(first.unwrap_unchecked().first);
  if (h.contains(n) != first.is_some()) return r.bad("contains disagrees with the searcher");
  if (!(h.find(n) == at)) return r.bad("find disagrees with the searcher");
  r.ok();
  if constexpr (BACK) {
    for (auto [at, m] : h.rmatch_indices(n)) decimal(r, at);
  } else {
    for (auto [at, m] : h.match_indices(n)) decimal(r, at);
  }
}
VESK_PROBE_COMMAND("find", find_cmd<false>);
VESK_PROBE_COMMAND("rfind", find_cmd<true>);

void split_cmd(Fields f, Reply& r) {
  if (f.size() != 2) return r.bad("wrong field count");
  alloc::String hb, nb;
  str h, n;
  if (!text_arg(f[0], hb, h, r) || !text_arg(f[1], nb, n, r)) return;
  r.ok();
  for (str piece : h.split(n)) r.hex_field(piece);
}
VESK_PROBE_COMMAND("split", split_cmd);

}  // namespace
