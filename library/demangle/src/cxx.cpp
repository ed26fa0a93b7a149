// C++ names through libiberty's callback demangler, run on a stack of the
// caller's choosing (see cxx.hpp for why). The switch to that stack, and the
// way back when the output runs out of room, are two small assembly routines
// below: the demangler holds nothing that needs releasing (no allocation, no
// lock), so leaving it in the middle only abandons its stack.
#include "vesk/demangle/cxx.hpp"

#include <stddef.h>

#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_CXX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_CXX_ASAN 1
#endif
#ifdef VESK_CXX_ASAN
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
#endif

extern "C" {
// libiberty (demangle.h): demangles mangled, a C string, through callback,
// which receives the text in pieces; 0 when the name is not demangled.
int cplus_demangle_v3_callback(const char* mangled, int options, void (*callback)(const char*, size_t, void*),
                               void* opaque);
}

namespace vesk::demangle::cxx {

namespace {

// demangle.h's options: the parameter list (and with it the return type and
// the function's qualifiers), const and volatile, and the standard library's
// names spelt out where c++filt spells them out.
constexpr int DMGL_PARAMS = 1 << 0;
constexpr int DMGL_ANSI = 1 << 1;
constexpr int DMGL_VERBOSE = 1 << 3;

// Where the way back finds the caller's registers: the stack pointer just
// after the run routine saved them.
struct Escape {
  void* sp;
};

// One demangling, kept at the top of the demangler's stack.
struct Job {
  Escape escape;
  u8* out;
  usize cap;
  usize len;
  bool truncated;
  int form_options;
  int result;
  char name[INPUT_LIMIT + 1];
};

}  // namespace

}  // namespace vesk::demangle::cxx

extern "C" {
// Calls fn(arg) with the stack pointer at top (16-byte aligned) and returns
// 0; or returns 1 when fn left through vesk_cxx_escape. Saves the caller's
// callee-saved registers on the caller's stack and their place in *escape.
__attribute__((visibility("hidden"))) int vesk_cxx_run_on(void* arg, void (*fn)(void*), void* top,
                                                          vesk::demangle::cxx::Escape* escape);
// Back to vesk_cxx_run_on's caller from anywhere on the other stack.
[[noreturn]] __attribute__((visibility("hidden"))) void vesk_cxx_escape(vesk::demangle::cxx::Escape* escape);
}

// The frame of vesk_cxx_run_on is an ordinary frame with its CFA in rbp, so
// that an unwinder (a debugger, a crash report) walks from the demangler's
// stack back to the caller's.
__asm__(R"(
  .text
  .p2align 4
  .globl vesk_cxx_run_on
  .hidden vesk_cxx_run_on
  .type vesk_cxx_run_on, @function
vesk_cxx_run_on:
  .cfi_startproc
  push %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  mov %rsp, %rbp
  .cfi_def_cfa_register %rbp
  push %rbx
  .cfi_offset %rbx, -24
  push %r12
  .cfi_offset %r12, -32
  push %r13
  .cfi_offset %r13, -40
  push %r14
  .cfi_offset %r14, -48
  push %r15
  .cfi_offset %r15, -56
  mov %rsp, (%rcx)
  mov %rdx, %rsp
  call *%rsi
  xor %eax, %eax
  lea -40(%rbp), %rsp
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbx
  pop %rbp
  .cfi_def_cfa %rsp, 8
  ret
  .cfi_endproc
  .size vesk_cxx_run_on, .-vesk_cxx_run_on

  .p2align 4
  .globl vesk_cxx_escape
  .hidden vesk_cxx_escape
  .type vesk_cxx_escape, @function
vesk_cxx_escape:
  .cfi_startproc
  mov (%rdi), %rsp
  mov $1, %eax
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbx
  pop %rbp
  ret
  .cfi_endproc
  .size vesk_cxx_escape, .-vesk_cxx_escape
)");

namespace vesk::demangle::cxx {

namespace {

// The demangler's output, in pieces of up to 255 bytes; past the room, the
// demangler is left at once.
void take(const char* s, size_t n, void* opaque) {
  Job& j = *static_cast<Job*>(opaque);
  usize room = j.cap - j.len;
  if (n > room) {
    __builtin_memcpy(j.out + j.len, s, room);
    j.len = j.cap;
    j.truncated = true;
    vesk_cxx_escape(&j.escape);
  }
  __builtin_memcpy(j.out + j.len, s, n);
  j.len += n;
}

void run(void* p) {
  Job& j = *static_cast<Job*>(p);
  j.result = cplus_demangle_v3_callback(j.name, j.form_options, &take, &j);
}

}  // namespace

Outcome demangle(::std::span<const u8> name, Form form, ::std::span<u8> out, ::std::span<u8> stack) noexcept {
  Outcome o;
  if (name.size() > INPUT_LIMIT || name.size() < 2 || name[0] != '_' || stack.size() < STACK_SIZE) return o;
  for (u8 c : name)
    if (c == 0) return o;
#ifdef VESK_CXX_ASAN
  // Frames left by an earlier escape keep their poisoned guard zones.
  __asan_unpoison_memory_region(stack.data(), stack.size());
#endif
  // The job sits at the top of the stack, the demangler's frames below it.
  usize end = reinterpret_cast<usize>(stack.data() + stack.size());
  usize job_at = (end - sizeof(Job)) & ~usize(63);
  Job* j = ::new (reinterpret_cast<void*>(job_at)) Job;
  j->out = out.data();
  j->cap = out.size();
  j->len = 0;
  j->truncated = false;
  j->result = 0;
  j->form_options = DMGL_ANSI | DMGL_VERBOSE | (form == Form::Full ? DMGL_PARAMS : 0);
  __builtin_memcpy(j->name, name.data(), name.size());
  j->name[name.size()] = 0;
  void* top = reinterpret_cast<void*>(job_at & ~usize(15));
  int escaped = vesk_cxx_run_on(j, &run, top, &j->escape);
  o.demangled = escaped != 0 || j->result != 0;
  o.truncated = j->truncated;
  o.len = o.demangled ? j->len : 0;
  return o;
}

}  // namespace vesk::demangle::cxx
