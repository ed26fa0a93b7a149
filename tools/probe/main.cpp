// The probe's request loop: one response line per request line, each request
// behind a catch boundary.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "probe.hpp"
#include "vesk/std/panic.hpp"

namespace vesk_probe {
namespace {

struct Entry {
  const char* name;
  Command fn;
};
// Filled by CommandRegistration and searched by handle. Static storage without a run-time
// initialiser makes the table and its count zero before any static object's constructor runs.
Entry g_commands[64];
usize g_ncommands;

// Writes all n bytes to standard output, going on after short writes and interrupted calls. On
// another error the process exits at once, as there is no channel left to report on.
void write_all(const char* p, usize n) {
  while (n > 0) {
    ssize_t w = ::write(1, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    p += w;
    n -= usize(w);
  }
}

}  // namespace

CommandRegistration::CommandRegistration(const char* name, Command fn) noexcept {
  // Stops the process rather than write past the table; no command is ever silently lost.
  if (g_ncommands == sizeof g_commands / sizeof g_commands[0]) abort();
  g_commands[g_ncommands++] = {name, fn};
}

// Clears the line first, so a later ok, bad or err replaces whatever an earlier call had built.
// Fields must therefore be added after the status word.
void Reply::begin(str word) {
  line_.clear();
  line_.push_str(word);
}
void Reply::ok() { begin("ok"); }
void Reply::field(str text) {
  line_.push_str(" ");
  line_.push_str(text);
}
void Reply::append(str text) { line_.push_str(text); }
void Reply::hex_field(const u8* bytes, usize len) {
  line_.push_str(" ");
  // An empty value is written as "-", which hex_decode reads back as empty; without it the field
  // would be just a trailing space.
  if (len == 0) {
    line_.push_str("-");
    return;
  }
  static const char digits[] = "0123456789abcdef";
  for (usize i = 0; i < len; ++i) {
    char two[2] = {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    line_.push_str(str::from_utf8_unchecked(two, 2));
  }
}
void Reply::bad(str reason) {
  begin("bad ");
  line_.push_str(reason);
}
void Reply::err_text(str text) {
  begin("err ");
  line_.push_str(text);
}

// Reads "-" as zero bytes but refuses an empty field, an odd length or a non-hex character. out is
// cleared first, and after a failure on a bad digit it may hold the bytes decoded so far.
bool hex_decode(str hex, vesk::alloc::String& out) {
  out.clear();
  if (hex == str("-")) return true;
  if (hex.len() % 2 != 0 || hex.is_empty()) return false;
  auto nibble = [](u8 c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.reserve(hex.len() / 2);
  const u8* p = hex.as_ptr();
  for (usize i = 0; i < hex.len(); i += 2) {
    int hi = nibble(p[i]), lo = nibble(p[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The string holds raw bytes here; callers check UTF-8 before use as text.
    u8 b = u8(hi << 4 | lo);
    out.push_str(str::from_utf8_unchecked(&b, 1));
  }
  return true;
}

// Strict check: takes the length from the lead byte, then gathers the code point to refuse
// overlong forms, surrogates and values above 10FFFF. C0 80, for example, yields cp 0, which is
// below min 0x80.
bool is_utf8(const u8* p, usize n) {
  usize i = 0;
  while (i < n) {
    u8 b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    usize len;
    vesk::u32 cp, min;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // Must come before the loop below, which would otherwise read past the end on a truncated
    // sequence.
    if (i + len > n) return false;
    for (usize k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool parse_i128(str text, vesk::i128& out) {
  const u8* p = text.as_ptr();
  usize n = text.len(), i = 0;
  bool neg = false;
  if (i < n && p[i] == '-') {
    neg = true;
    ++i;
  }
  if (i == n) return false;
  vesk::u128 v = 0;
  // The negative range reaches one further than the positive, so the limit on the magnitude
  // depends on the sign.
  const vesk::u128 limit = neg ? vesk::u128(1) << 127 : (vesk::u128(1) << 127) - 1;
  for (; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    vesk::u128 d = p[i] - '0';
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negates in unsigned arithmetic: for a magnitude of 2^127 the result is again 2^127, which
  // converts to the i128 minimum, whereas negating an i128 would overflow.
  out = neg ? vesk::i128(vesk::u128(0) - v) : vesk::i128(v);
  return true;
}

}  // namespace vesk_probe

namespace {

using vesk_probe::str;
using vesk_probe::usize;

void handle(str line, vesk_probe::Reply& reply) {
  str fields[16];
  usize n = 0;
  const char* p = line.data();
  usize len = line.len(), start = 0;
  // Runs to i == len so the end of the line closes the last field. Two spaces in a row give an
  // empty field, and an empty line gives one empty field, refused below.
  for (usize i = 0; i <= len; ++i) {
    if (i == len || p[i] == ' ') {
      if (n == sizeof fields / sizeof fields[0]) {
        reply.bad("too many fields");
        return;
      }
      fields[n++] = str::from_utf8_unchecked(p + start, i - start);
      start = i + 1;
    }
  }
  if (n == 0 || fields[0].is_empty()) {
    reply.bad("empty request");
    return;
  }
  for (usize i = 0; i < vesk_probe::g_ncommands; ++i) {
    const char* name = vesk_probe::g_commands[i].name;
    if (fields[0] == str::from_utf8_unchecked(name, strlen(name))) {
      vesk_probe::Fields rest(fields + 1, n - 1);
      vesk_probe::Command fn = vesk_probe::g_commands[i].fn;
      // A panic in the command ends only this request; the loop in main goes on with the next one.
      auto r = vesk::std::panic::catch_unwind([&] { fn(rest, reply); });
      if (r.is_err()) {
        str scratch;
        const str* text = vesk::std::panic::payload_str(r.unwrap_err_unchecked(), &scratch);
        // Drops any partial answer. The panic line is written directly below, and the empty reply
        // tells main not to write a second line.
        reply.reset();
        vesk::alloc::String msg = vesk::alloc::String::from("panic ");
        str t = text ? *text : str("<non-text payload>");
        // One line per response: line feeds in the message become "\n".
        const char* tp = t.data();
        for (usize k = 0; k < t.len(); ++k) {
          if (tp[k] == '\n')
            msg.push_str("\\n");
          else
            msg.push_str(str::from_utf8_unchecked(tp + k, 1));
        }
        vesk_probe::write_all(msg.as_str().data(), msg.len());
        vesk_probe::write_all("\n", 1);
        return;
      }
      if (reply.text().is_empty()) reply.bad("the command gave no answer");
      return;
    }
  }
  reply.bad("unknown command");
}

}  // namespace

int main() {
  usize cap = 1 << 16, len = 0;
  char* buf = static_cast<char*>(malloc(cap));
  vesk_probe::Reply reply;
  bool eof = false;
  // Goes on after end of input while bytes remain, so a last line without a line feed is still
  // answered.
  while (!eof || len > 0) {
    char* nl = static_cast<char*>(memchr(buf, '\n', len));
    if (nl == nullptr && !eof) {
      // Without free space read would be asked for zero bytes and its 0 taken for end of input, so
      // the buffer grows for a long line.
      if (len == cap) {
        cap *= 2;
        buf = static_cast<char*>(realloc(buf, cap));
      }
      ssize_t r = ::read(0, buf + len, cap - len);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0)
        eof = true;
      else
        len += usize(r);
      continue;
    }
    usize line_len = nl ? usize(nl - buf) : len;
    // Counted before the carriage return is cut, so that byte is consumed too: for "ip\r\n" used
    // is 4 while line_len drops from 3 to 2.
    usize used = nl ? line_len + 1 : len;
    if (line_len > 0 && buf[line_len - 1] == '\r') --line_len;
    reply.reset();
    // Requests are ASCII; anything else is rejected before it is used as text.
    bool ascii = true;
    for (usize i = 0; i < line_len; ++i) ascii &= static_cast<unsigned char>(buf[i]) < 0x80;
    if (!ascii)
      reply.bad("request is not ASCII");
    else
      handle(str::from_utf8_unchecked(buf, line_len), reply);
    if (!reply.text().is_empty()) {
      vesk_probe::write_all(reply.text().data(), reply.text().len());
      vesk_probe::write_all("\n", 1);
    }
    // The fields handed to a command point into buf, so the rest may only be moved down once the
    // answer is written.
    memmove(buf, buf + used, len - used);
    len -= used;
  }
  free(buf);
  return 0;
}
