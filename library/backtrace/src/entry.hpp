// The numbered entry of a frame, shared by the panic-time printer and the
// display of a captured backtrace.
#pragma once

#include <span>

#include "vesk/backtrace/symbolize.hpp"
#include "vesk/std/ffi/os_str.hpp"
#include "vesk/std/sys_common/backtrace.hpp"

namespace vesk::std::sys_common::backtrace {

// Both walks stop after this many frames: on a corrupted stack the unwinder
// may keep stepping through garbage that happens to look like frames, and
// the walk must end.
inline constexpr usize MAX_WALK_FRAMES = 10000;

// What an entry shows of a symbol; all absent for a frame without one.
struct EntryParts {
  core::Option<::vesk::backtrace::SymbolName> name;
  core::Option<::std::span<const u8>> file;
  core::Option<u32> line;
  core::Option<u32> col;
};

// Entry number n of the frame at ip: "NNNN: " (in the full style the address
// and " - "), the name or "<unknown>", and a location line when the file and
// line are known. In the short style a frame at address 0 prints nothing.
core::fmt::Result print_entry(core::fmt::Formatter& f, PrintFmt style, const core::Option<ffi::OsString>& cwd, usize n,
                              usize ip, const EntryParts& parts);

// A symbol name's Display form, alternate (no hash suffix) when asked; a C++
// name that the Vesk demangler does not take is demangled as C++ (alternate:
// the short form, without parameters).
core::fmt::Result write_name(core::fmt::Formatter& f, const ::vesk::backtrace::SymbolName& name, bool alternate);

// A source path: in the short style one under the current directory as "./"
// and the components below it; everything else as lossy text.
core::fmt::Result write_filename(core::fmt::Formatter& f, ::std::span<const u8> file, PrintFmt style,
                                 const core::Option<ffi::OsString>& cwd);

}  // namespace vesk::std::sys_common::backtrace
