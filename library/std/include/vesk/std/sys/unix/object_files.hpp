// Not API: what the symbolizer needs of the platform to find the loaded
// objects and read their files: read-only file maps, file-type tests, link
// and path resolution (through the file module's wrappers), and the loader's
// object list; and the stack the backtrace printer runs the C++ demangler on.
#pragma once

#include <span>

#include "vesk/alloc/vec.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/path.hpp"

namespace vesk::std::sys::unix::object_files {

using path::Path;

// A read-only private map of a whole file; unmapped on destruction. An empty
// file maps to an empty view without a mapping.
class Mmap {
 public:
  Mmap() noexcept = default;
  Mmap(Mmap&& o) noexcept : ptr_(o.ptr_), len_(o.len_) {
    o.ptr_ = nullptr;
    o.len_ = 0;
  }
  Mmap& operator=(Mmap&& o) noexcept;
  Mmap(const Mmap&) = delete;
  Mmap& operator=(const Mmap&) = delete;
  ~Mmap();
  ::std::span<const u8> bytes() const noexcept { return {static_cast<const u8*>(ptr_), len_}; }

  // Opens the file read-only, takes its size, maps it (PROT_READ,
  // MAP_PRIVATE) and closes the descriptor.
  static io::Result<Mmap> map_file(Path path);

 private:
  void* ptr_ = nullptr;
  usize len_ = 0;
};

// stat follows links; false on any error.
bool is_dir(Path path);
bool is_regular_file(Path path);

// The target of a symbolic link.
io::Result<::vesk::alloc::Vec<u8>> read_link(Path path);
// The canonical absolute form of a path.
io::Result<::vesk::alloc::Vec<u8>> canonicalize(Path path);

// One loaded object as the dynamic loader reports it.
struct LoadedObject {
  const char* name;  // may be null or empty
  usize addr;        // load bias
  const void* phdr;  // the program headers (Elf64_Phdr)
  u16 phnum;
};
struct ProgramSegment {
  u64 vaddr;
  u64 memsz;
};
// Calls f(ctx, object) for every loaded object, in the loader's order.
void for_each_loaded_object(void (*f)(void* ctx, const LoadedObject& object), void* ctx) noexcept;
// The i-th program header's address and size in memory.
ProgramSegment program_segment(const LoadedObject& object, usize i) noexcept;

// A stack of its own for the C++ demangler: size bytes (rounded up to whole
// pages) of private zeroed memory, with an inaccessible page below them so
// that an overflow faults instead of overwriting anything. Never unmapped.
// None when the kernel refuses.
core::Option<::std::span<u8>> map_stack(usize size) noexcept;

}  // namespace vesk::std::sys::unix::object_files
