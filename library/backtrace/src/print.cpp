// The panic-time backtrace printer: walks the calling thread's stack,
// resolves every frame while printing it, and in the short style shows only
// the frames between the end-of-panic-machinery marker and the start-up
// marker.
#include "vesk/backtrace/symbolize.hpp"
#include "vesk/panic_unwind/unwind.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/path.hpp"
#include "vesk/std/sys_common/backtrace.hpp"

#include "cxx_name.hpp"
#include "entry.hpp"

namespace vesk::std::sys_common::backtrace {

using core::str;
using core::fmt::Formatter;
using core::fmt::Result;
using ffi::OsString;
using path::Path;

namespace {

// The short style looks at frames 0 to 100 and no further.
constexpr usize MAX_NB_FRAMES = 100;
// "0x" and 16 hexadecimal digits.
constexpr usize HEX_WIDTH = 2 + 2 * sizeof(usize);

Result write_spaces(Formatter& f, usize n) {
  static constexpr char spaces[] = "                                ";
  while (n > 0) {
    usize k = n < sizeof(spaces) - 1 ? n : sizeof(spaces) - 1;
    if (f.write_str(str::from_utf8_unchecked(spaces, k)).is_err()) return core::fmt::error();
    n -= k;
  }
  return core::Ok(unit);
}

// v in decimal, right-aligned in `width` columns.
Result write_decimal(Formatter& f, u64 v, usize width) {
  char buf[20];
  usize i = sizeof(buf);
  do {
    buf[--i] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  usize len = sizeof(buf) - i;
  if (width > len && write_spaces(f, width - len).is_err()) return core::fmt::error();
  return f.write_str(str::from_utf8_unchecked(buf + i, len));
}

// "0x" and v in lower-case hexadecimal, right-aligned in HEX_WIDTH columns.
Result write_address(Formatter& f, usize v) {
  char buf[2 + 16];
  usize i = sizeof(buf);
  do {
    buf[--i] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  buf[--i] = 'x';
  buf[--i] = '0';
  usize len = sizeof(buf) - i;
  if (HEX_WIDTH > len && write_spaces(f, HEX_WIDTH - len).is_err()) return core::fmt::error();
  return f.write_str(str::from_utf8_unchecked(buf + i, len));
}

}  // namespace

Result write_name(Formatter& f, const ::vesk::backtrace::SymbolName& name, bool alternate) {
  namespace fmt = core::fmt;
  // A name the Vesk demangler does not take may be a C++ one: short in the
  // short style, the whole signature in the full one.
  if (!name.is_demangled()) {
    core::Option<Result> cxx = ::vesk::backtrace::cxx_name::write(f, name.as_bytes(), alternate);
    if (cxx.is_some()) return cxx.unwrap_unchecked();
  }
  const fmt::PlaceholderSpec specs[] = {{fmt::CountSpec::omitted(), fmt::CountSpec::omitted(),
                                         alternate ? u32(1) << fmt::Alternate : 0u, U' ', fmt::RawAlign::Unknown, 0}};
  const str pieces[] = {""};
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(name)};
  return f.write_fmt(fmt::Arguments::new_v1_formatted(pieces, args, specs));
}

Result write_filename(Formatter& f, ::std::span<const u8> file, PrintFmt style, const core::Option<OsString>& cwd) {
  Path path = Path::from_bytes(file);
  if (style == PrintFmt::Short && path.is_absolute() && cwd.is_some()) {
    auto rest = path.strip_prefix(Path::from_bytes(cwd.unwrap_unchecked().as_bytes()));
    if (rest.is_ok()) {
      core::Option<str> text = rest.unwrap_unchecked().to_str();
      if (text.is_some()) {
        if (f.write_str("./").is_err()) return core::fmt::error();
        return f.write_str(text.unwrap_unchecked());
      }
    }
  }
  const str pieces[] = {""};
  path::Display shown = path.display();
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(shown)};
  return f.write_fmt(core::fmt::Arguments::new_v1(pieces, args));
}

Result print_entry(Formatter& f, PrintFmt style, const core::Option<OsString>& cwd, usize n, usize ip,
                   const EntryParts& parts) {
  if (style == PrintFmt::Short && ip == 0) return core::Ok(unit);
  if (write_decimal(f, n, 4).is_err() || f.write_str(": ").is_err()) return core::fmt::error();
  if (style == PrintFmt::Full) {
    if (write_address(f, ip).is_err() || f.write_str(" - ").is_err()) return core::fmt::error();
  }
  if (parts.name.is_some()) {
    if (write_name(f, parts.name.unwrap_unchecked(), style == PrintFmt::Short).is_err()) return core::fmt::error();
  } else if (f.write_str("<unknown>").is_err()) {
    return core::fmt::error();
  }
  if (f.write_str("\n").is_err()) return core::fmt::error();
  if (parts.file.is_none() || parts.line.is_none()) return core::Ok(unit);
  if (style == PrintFmt::Full && write_spaces(f, HEX_WIDTH).is_err()) return core::fmt::error();
  if (f.write_str("             at ").is_err()) return core::fmt::error();
  if (write_filename(f, parts.file.unwrap_unchecked(), style, cwd).is_err()) return core::fmt::error();
  if (f.write_str(":").is_err() || write_decimal(f, parts.line.unwrap_unchecked(), 0).is_err())
    return core::fmt::error();
  if (parts.col.is_some() && (f.write_str(":").is_err() || write_decimal(f, parts.col.unwrap_unchecked(), 0).is_err()))
    return core::fmt::error();
  return f.write_str("\n");
}

namespace {

struct Printer {
  Formatter& f;
  PrintFmt style;
  core::Option<OsString> cwd;
  bool start;
  usize idx = 0;    // frames walked
  usize entry = 0;  // entries numbered, printed or not
  bool failed = false;

  // One numbered entry: a symbol of the frame at ip, or the frame alone.
  Result entry_for(usize ip, const ::vesk::backtrace::Symbol* sym) {
    EntryParts parts;
    if (sym != nullptr) {
      parts.name = sym->name();
      parts.file = sym->filename_raw();
      parts.line = sym->lineno();
      parts.col = sym->colno();
    }
    return print_entry(f, style, cwd, entry++, ip, parts);
  }

  // One frame of the walk; false ends it.
  bool frame(usize ip) {
    if (style == PrintFmt::Short && idx > MAX_NB_FRAMES) return false;
    if (idx >= MAX_WALK_FRAMES) return false;
    bool hit = false;
    bool stop = false;
    ::vesk::backtrace::resolve(reinterpret_cast<void*>(ip), [&](const ::vesk::backtrace::Symbol& sym) {
      hit = true;
      if (failed) return;
      if (style == PrintFmt::Short) {
        // The raw (mangled) name: the markers are found whatever the
        // demangler makes of the names around them.
        core::Option<::vesk::backtrace::SymbolName> name = sym.name();
        core::Option<str> raw = name.is_some() ? name.unwrap_unchecked().as_str() : core::None;
        if (raw.is_some()) {
          str text = raw.unwrap_unchecked();
          if (start && text.contains("__vesk_begin_short_backtrace")) {
            stop = true;
            return;
          }
          if (text.contains("__vesk_end_short_backtrace")) {
            start = true;
            return;
          }
        }
      }
      if (start && entry_for(ip, &sym).is_err()) failed = true;
    });
    if (!hit && start && !failed && entry_for(ip, nullptr).is_err()) failed = true;
    idx++;
    return !stop && !failed;
  }
};

// A panic must not unwind through the unwinder: noexcept turns one into the
// abort of a panic in a function that cannot unwind.
_Unwind_Reason_Code trace_fn(_Unwind_Context* ctx, void* arg) noexcept {
  Printer& p = *static_cast<Printer*>(arg);
  return p.frame(_Unwind_GetIP(ctx)) ? _URC_NO_REASON : _URC_FAILURE;
}

}  // namespace

Result _print_fmt(Formatter& f, PrintFmt style) {
  // Without a current directory, paths are printed whole.
  core::Option<OsString> cwd = env::current_dir().ok();
  if (f.write_str("stack backtrace:\n").is_err()) return core::fmt::error();
  Printer p{f, style, ::std::move(cwd), style == PrintFmt::Full};
  _Unwind_Backtrace(&trace_fn, &p);
  if (p.failed) return core::fmt::error();
  if (style == PrintFmt::Short)
    return f.write_str("note: Some details are omitted, run with `VESK_BACKTRACE=full` for a verbose backtrace.\n");
  return core::Ok(unit);
}

}  // namespace vesk::std::sys_common::backtrace
