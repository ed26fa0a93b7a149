// One opened object: its file map and parsed ELF object, the separate debug
// file (and that file's supplementary file) when one is found, the buffers of
// decompressed sections, and the address-to-line context over the DWARF.
#pragma once

#include "symbolize/dwarf.hpp"
#include "symbolize/elf.hpp"
#include "vesk/std/sys/unix/object_files.hpp"

namespace vesk::backtrace::symbolize {

namespace of = ::vesk::std::sys::unix::object_files;

// The directory that holds separate debug files ("/usr/lib/debug"). Tests
// point it at a directory of their own before the first lookup.
extern const char* debug_dir;

struct Mapping {
  of::Mmap map;
  Object object;
  of::Mmap debug_map;
  Object debug_object;
  bool has_debug = false;
  of::Mmap sup_map;
  Object sup_object;
  Stash stash;
  dwarf::Context cx;

  // The symbol table searched for names: the debug file's when it kept one.
  const Object& symtab_object() const noexcept {
    return has_debug && !debug_object.symbols().is_empty() ? debug_object : object;
  }
};

// Opens the object at path (a NUL-terminated byte string) and finds its
// debugging information; null when the file cannot be mapped or parsed.
Mapping* open_mapping(const char* path);

// A mapping over an object already in memory, without the search for debug
// files; the bytes must outlive it. Null when they are not a usable object.
Mapping* mapping_over(Bytes file);

// One reported frame: a function name (empty when unknown) and, from
// debugging information, the file (empty when unknown), line and column
// (0: unknown).
struct FoundFrame {
  Bytes name;
  bool debug_info;  // false: a symbol-table name only
  bool has_line;
  Bytes file;
  u32 line;
  u32 column;
};
// Reports the frames at a stated address of the mapping, innermost first:
// the debugging-information frames (a frame without a name takes the
// symbol-table name), or else the symbol-table name alone.
void frames_at(Mapping& m, u64 stated, void (*cb)(void* ctx, const FoundFrame& f), void* ctx);

}  // namespace vesk::backtrace::symbolize
