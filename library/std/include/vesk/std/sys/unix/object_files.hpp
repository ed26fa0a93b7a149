// Not API: the few platform calls that the symbolizer needs to find the loaded
// objects and read their files (read-only file maps, file tests, link and
// path resolution, the loader's object list). Paths are NUL-terminated bytes.
#pragma once

#include <span>

#include "vesk/alloc/vec.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::sys::unix::object_files {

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

  // open (read-only, close-on-exec), fstat, mmap(PROT_READ, MAP_PRIVATE), close.
  static io::Result<Mmap> map_file(const char* path);

 private:
  void* ptr_ = nullptr;
  usize len_ = 0;
};

// stat follows links; false on any error.
bool is_dir(const char* path) noexcept;
bool is_regular_file(const char* path) noexcept;

// The target of a symbolic link (no NUL appended).
io::Result<::vesk::alloc::Vec<u8>> read_link(const char* path);
// The canonical absolute form of a path (no NUL appended).
io::Result<::vesk::alloc::Vec<u8>> canonicalize(const char* path);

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

}  // namespace vesk::std::sys::unix::object_files
