// demangle SYM, demangle_alt SYM: a symbol's Display and alternate Display.
#include "probe.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/demangle/mod.hpp"

namespace vesk_probe {
namespace {

void run(Fields f, Reply& reply, bool alternate) {
  if (f.size() != 1) return reply.bad(alternate ? str("usage: demangle_alt SYM") : str("usage: demangle SYM"));
  vesk::alloc::String sym;
  if (!hex_decode(f[0], sym)) return reply.bad("SYM is not hex");
  // Bytes that are not UTF-8 cannot be a mangled name: they print as given.
  if (!is_utf8(sym.as_ptr(), sym.len())) {
    reply.ok();
    return reply.hex_field(sym.as_ptr(), sym.len());
  }
  const vesk::demangle::Demangle d = vesk::demangle::demangle(sym.as_str());
  vesk::alloc::String out;
  const auto r = alternate ? VESK_WRITE(out, "{:#}", d) : VESK_WRITE(out, "{}", d);
  if (r.is_err()) return reply.err_text("formatter error");
  reply.ok();
  reply.hex_field(out.as_str());
}

void demangle_command(Fields f, Reply& reply) { run(f, reply, false); }
void demangle_alt_command(Fields f, Reply& reply) { run(f, reply, true); }
VESK_PROBE_COMMAND("demangle", demangle_command);
VESK_PROBE_COMMAND("demangle_alt", demangle_alt_command);

}  // namespace
}  // namespace vesk_probe
