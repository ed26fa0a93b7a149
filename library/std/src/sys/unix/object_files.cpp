// Platform calls for reading loaded objects' files.
#include "vesk/std/sys/unix/object_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/unix/cvt.hpp"

namespace vesk::std::sys::unix::object_files {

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

io::Result<Mmap> Mmap::map_file(const char* path) {
  io::Result<int> fd = cvt_r([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  if (fd.is_err()) return core::Err(::std::move(fd.unwrap_err_unchecked()));
  int f = fd.unwrap_unchecked();
  struct stat st;
  if (::fstat(f, &st) == -1) {
    io::Error e = io::Error::last_os_error();
    ::close(f);
    return core::Err(::std::move(e));
  }
  Mmap m;
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, usize(st.st_size), PROT_READ, MAP_PRIVATE, f, 0);
    if (p == MAP_FAILED) {
      io::Error e = io::Error::last_os_error();
      ::close(f);
      return core::Err(::std::move(e));
    }
    m.ptr_ = p;
    m.len_ = usize(st.st_size);
  }
  ::close(f);
  return core::Ok(::std::move(m));
}

bool is_dir(const char* path) noexcept {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const char* path) noexcept {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

io::Result<::vesk::alloc::Vec<u8>> read_link(const char* path) {
  ::vesk::alloc::Vec<u8> buf = ::vesk::alloc::Vec<u8>::with_capacity(256);
  for (;;) {
    isize n = ::readlink(path, reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity());
    if (n == -1) return core::Err(io::Error::last_os_error());
    if (usize(n) < buf.capacity()) {
      buf.set_len(usize(n));
      return core::Ok(::std::move(buf));
    }
    buf.reserve(buf.capacity() * 2);
  }
}

io::Result<::vesk::alloc::Vec<u8>> canonicalize(const char* path) {
  char* r = ::realpath(path, nullptr);
  if (r == nullptr) return core::Err(io::Error::last_os_error());
  usize n = 0;
  while (r[n] != 0) n++;
  ::vesk::alloc::Vec<u8> v = ::vesk::alloc::Vec<u8>::from_slice({reinterpret_cast<const u8*>(r), n});
  ::free(r);
  return core::Ok(::std::move(v));
}

namespace {
struct IterCtx {
  void (*f)(void*, const LoadedObject&);
  void* ctx;
};
int iterate_one(struct dl_phdr_info* info, size_t, void* data) {
  IterCtx* c = static_cast<IterCtx*>(data);
  LoadedObject o{info->dlpi_name, usize(info->dlpi_addr), info->dlpi_phdr, info->dlpi_phnum};
  c->f(c->ctx, o);
  return 0;
}
}  // namespace

void for_each_loaded_object(void (*f)(void* ctx, const LoadedObject& object), void* ctx) noexcept {
  IterCtx c{f, ctx};
  ::dl_iterate_phdr(iterate_one, &c);
}

ProgramSegment program_segment(const LoadedObject& object, usize i) noexcept {
  const Elf64_Phdr* p = static_cast<const Elf64_Phdr*>(object.phdr) + i;
  return {p->p_vaddr, p->p_memsz};
}

}  // namespace vesk::std::sys::unix::object_files
