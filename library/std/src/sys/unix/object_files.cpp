// Platform calls for reading loaded objects' files. Files are opened, tested
// and resolved through the file module's wrappers; the map and the loader's
// list are this module's own calls.
#include "vesk/std/sys/unix/object_files.hpp"

#include <errno.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vesk/std/sys/unix/fs.hpp"

namespace vesk::std::sys::unix::object_files {

// Drops the mapping held so far, then empties the source so that its destructor does not unmap the
// same pages.
Mmap& Mmap::operator=(Mmap&& o) noexcept {
  if (this != &o) {
    if (ptr_ != nullptr) ::munmap(ptr_, len_);
    ptr_ = o.ptr_;
    len_ = o.len_;
    o.ptr_ = nullptr;
    o.len_ = 0;
  }
  return *this;
}

Mmap::~Mmap() {
  if (ptr_ != nullptr) ::munmap(ptr_, len_);
}

io::Result<Mmap> Mmap::map_file(Path path) {
  fs::OpenOptions ro;
  ro.read = true;
  io::Result<fs::File> f = fs::File::open(path, ro);
  if (f.is_err()) return core::Err(::std::move(f.unwrap_err_unchecked()));
  fs::FileAttr a = VESK_TRY(f.unwrap_unchecked().file_attr());
  u64 size = a.size();
  Mmap m;
  // mmap refuses a length of 0, so an empty file succeeds with a null pointer, which the
  // destructor skips.
  if (size == 0) return core::Ok(::std::move(m));
  // Keeps the length within half the address range, so that pointer differences inside the map fit
  // a signed type.
  if (size > u64(usize(-1) / 2)) return core::Err(io::Error::from_raw_os_error(EFBIG));
  void* p = ::mmap(nullptr, usize(size), PROT_READ, MAP_PRIVATE, f.unwrap_unchecked().as_raw_fd(), 0);
  // MAP_FAILED is not null; m is filled in only after this test, so its destructor never sees that
  // value.
  if (p == MAP_FAILED) return core::Err(io::Error::last_os_error());
  m.ptr_ = p;
  m.len_ = usize(size);
  return core::Ok(::std::move(m));  // the descriptor closes with f
}

// A path that cannot be examined counts as not a directory.
bool is_dir(Path path) {
  io::Result<fs::FileAttr> a = fs::stat(path);
  return a.is_ok() && a.unwrap_unchecked().file_type().is_dir();
}

bool is_regular_file(Path path) {
  io::Result<fs::FileAttr> a = fs::stat(path);
  return a.is_ok() && a.unwrap_unchecked().file_type().is_file();
}

namespace {
io::Result<::vesk::alloc::Vec<u8>> bytes_of(io::Result<path::PathBuf> p) {
  if (p.is_err()) return core::Err(::std::move(p.unwrap_err_unchecked()));
  return core::Ok(::vesk::alloc::Vec<u8>::from_slice(p.unwrap_unchecked().as_bytes()));
}
}  // namespace

io::Result<::vesk::alloc::Vec<u8>> read_link(Path path) { return bytes_of(fs::readlink(path)); }
io::Result<::vesk::alloc::Vec<u8>> canonicalize(Path path) { return bytes_of(fs::canonicalize(path)); }

namespace {
// Carries the caller's function and context through the single data pointer of dl_iterate_phdr.
struct IterCtx {
  void (*f)(void*, const LoadedObject&);
  void* ctx;
};
int iterate_one(struct dl_phdr_info* info, size_t, void* data) {
  IterCtx* c = static_cast<IterCtx*>(data);
  LoadedObject o{info->dlpi_name, usize(info->dlpi_addr), info->dlpi_phdr, info->dlpi_phnum};
  c->f(c->ctx, o);
  // A non-zero value would end the walk at this object.
  return 0;
}
}  // namespace

void for_each_loaded_object(void (*f)(void* ctx, const LoadedObject& object), void* ctx) noexcept {
  // May live on the stack: the walk is over when dl_iterate_phdr returns.
  IterCtx c{f, ctx};
  ::dl_iterate_phdr(iterate_one, &c);
}

// i is not checked and must be below the object's header count. The address is the one in the
// header, before the load base is added.
ProgramSegment program_segment(const LoadedObject& object, usize i) noexcept {
  const Elf64_Phdr* p = static_cast<const Elf64_Phdr*>(object.phdr) + i;
  return {p->p_vaddr, p->p_memsz};
}

core::Option<::std::span<u8>> map_stack(usize size) noexcept {
  usize page = usize(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 10000 becomes 3 * 4096 = 12288, and 16384 are
  // mapped with the guard.
  size = (size + page - 1) / page * page;
  void* map = ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return core::None;
  // The lowest page becomes the guard: stacks grow downwards, so running over the end faults
  // instead of overwriting other memory.
  if (::mprotect(map, page, PROT_NONE) != 0) {
    ::munmap(map, page + size);
    return core::None;
  }
  // The span starts above the guard, so unmapping everything must begin one page below it.
  return core::Some(::std::span<u8>(static_cast<u8*>(map) + page, size));
}

}  // namespace vesk::std::sys::unix::object_files
