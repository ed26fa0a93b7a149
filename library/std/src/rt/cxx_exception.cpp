// C++ exceptions of the standard types, as the header-only parts of the C++
// library raise them: every one becomes a panic carrying the text that the
// exception would carry ("vector::_M_range_check: __n (which is 5) >=
// this->size() (which is 3)"), so that it reports, unwinds, is caught by
// catch_unwind and sets the exit status as any panic does. Catching a C++
// exception by type is not possible: the personality treats every handler as
// catch (...), and what unwinds is always a panic.
//
// Here are the three ways in:
// - the throw helpers std::__throw_* that the headers call out of line;
// - __cxa_allocate_exception / __cxa_throw, which a throw expression compiles
//   to (<optional>, <variant>, <any> and <memory> throw from inline code). The
//   thrown object is searched for its std::exception part through the type
//   information the compiler passes, its what() becomes the message, and the
//   object is destroyed and freed while the panic unwinds out of __cxa_throw;
// - the members of the exception classes whose key functions the headers leave
//   to the runtime (std::exception, std::bad_alloc, ...): cxx_exception_types.cpp.
//
// Programs are built without RTTI, so the compiler emits type information
// only for the types they throw. Each such record names one of three vtables
// of the runtime's type-information classes; they are defined here as plain
// tables: no dynamic_cast, no typeid, and no catch matching. Their slots end
// the process if ever called. A record is told apart by its vtable's
// type-information word, which here names a marker of the library's own
// rather than by the vtable's address: a program linked without PIC holds a
// copy of a vtable its records name, while the library's own references to
// the vtables bind to its definitions (library/vesk.bind-local); the copy
// keeps the marker.
#include <stdarg.h>

#include <exception>
#include <new>

#include "sys/unix/abort.hpp"
#include "sys/unix/libc.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/core/str/lossy.hpp"

namespace v = ::vesk;
namespace sysu = ::vesk::std::sys::unix;

// ---- type information -------------------------------------------------------

namespace {

// The layouts the C++ ABI gives the type-information records of classes.
struct ClassTypeInfo {
  const void* vptr;
  const char* name;
};
struct SiClassTypeInfo {  // one public, non-virtual base at offset 0
  ClassTypeInfo info;
  const ClassTypeInfo* base;
};
struct BaseClassInfo {
  const ClassTypeInfo* type;
  long offset_flags;  // bit 0 virtual, bit 1 public, offset (or vtable slot) from bit 8
};
struct VmiClassTypeInfo {  // any other inheritance
  ClassTypeInfo info;
  unsigned flags;
  unsigned base_count;
  BaseClassInfo bases[1];
};
constexpr long BASE_VIRTUAL = 1;
constexpr long BASE_PUBLIC = 2;
constexpr int BASE_OFFSET_SHIFT = 8;

[[noreturn]] void type_info_query() { sysu::rtabort("C++ type information queries are not supported"); }

using Slot = void (*)();
// A vtable as the ABI lays it out: offset to top, type information, then the
// virtual functions (a type_info's destructors, pointer, function, catch and
// upcast queries, then a class type's upcast, dynamic-cast and source queries).
struct TypeInfoVTable {
  long offset_to_top;
  const void* type;
  Slot slots[9];
};
// The markers in the type-information words (nothing reads them as type
// information: that would be typeid of a type_info).
constexpr char CLASS_MARK = 0, SI_CLASS_MARK = 0, VMI_CLASS_MARK = 0;
constexpr TypeInfoVTable type_info_vtable(const char* mark) {
  TypeInfoVTable t{0, mark, {}};
  for (Slot& s : t.slots) s = &type_info_query;
  return t;
}
// The marker of the vtable a record's vptr points into (past the two words).
const void* vtable_mark(const void* vptr) { return static_cast<const void* const*>(vptr)[-1]; }

}  // namespace

extern "C" {
VESK_API extern const TypeInfoVTable vesk_class_type_info_vt asm("_ZTVN10__cxxabiv117__class_type_infoE");
VESK_API extern const TypeInfoVTable vesk_si_class_type_info_vt asm("_ZTVN10__cxxabiv120__si_class_type_infoE");
VESK_API extern const TypeInfoVTable vesk_vmi_class_type_info_vt asm("_ZTVN10__cxxabiv121__vmi_class_type_infoE");
}
const TypeInfoVTable vesk_class_type_info_vt = type_info_vtable(&CLASS_MARK);
const TypeInfoVTable vesk_si_class_type_info_vt = type_info_vtable(&SI_CLASS_MARK);
const TypeInfoVTable vesk_vmi_class_type_info_vt = type_info_vtable(&VMI_CLASS_MARK);

// ---- the panic --------------------------------------------------------------

namespace {

// Text from the C++ side, which promises no encoding: bytes that are not
// UTF-8 become U+FFFD.
void push_bytes(v::alloc::String& out, const char* text, v::usize len) {
  ::std::span<const v::u8> bytes(reinterpret_cast<const v::u8*>(text), len);
  for (v::core::text::Utf8Chunk chunk : v::core::text::utf8_chunks(bytes)) {
    out.push_str(chunk.valid());
    if (!chunk.invalid().empty()) out.push_str("\uFFFD");
  }
}

void push_c_text(v::alloc::String& out, const char* text) {
  if (text != nullptr) push_bytes(out, text, __builtin_strlen(text));
}

void push_decimal(v::alloc::String& out, v::usize n) {
  char digits[20];
  int i = 20;
  do {
    digits[--i] = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.push_str(v::core::str::from_utf8_unchecked(digits + i, v::usize(20 - i)));
}

// The message lives in the caller's frame until the panic has taken its own
// copy, which happens before the unwinding leaves that frame.
[[noreturn]] [[gnu::noinline]] void panic_with(const v::alloc::String& message) {
  VESK_PANIC("{}", message.as_str());
}

[[noreturn]] void panic_c_text(const char* text) {
  v::alloc::String message;
  push_c_text(message, text);
  panic_with(message);
}

[[noreturn]] void panic_c_text2(const char* first, const char* second) {
  v::alloc::String message;
  push_c_text(message, first);
  message.push_str(": ");
  push_c_text(message, second);
  panic_with(message);
}

// The C library's text for an error number.
[[noreturn]] void panic_errno_text(const char* prefix, int code) {
  char buf[128];
  v::alloc::String message;
  if (prefix != nullptr) {
    push_c_text(message, prefix);
    message.push_str(": ");
  }
  auto text = sysu::libc::error_text(code, buf);
  if (text.is_some()) {
    ::std::span<const v::u8> bytes = text.unwrap_unchecked();
    buf[bytes.size() < sizeof buf ? bytes.size() : sizeof buf - 1] = 0;
    push_c_text(message, buf);
  } else {
    message.push_str("error ");
    push_decimal(message, v::usize(code));
  }
  panic_with(message);
}

// The std::exception inside a thrown object of the type described by `type`,
// found through its public bases; null when it has none.
const ::std::exception* exception_part(const ClassTypeInfo* type, const void* object, int depth) {
  if (type == nullptr || depth > 64) return nullptr;
  const char* name = type->name;
  if (name != nullptr && __builtin_strcmp(name, "St9exception") == 0)
    return static_cast<const ::std::exception*>(object);
  const void* mark = vtable_mark(type->vptr);
  if (mark == &SI_CLASS_MARK)
    return exception_part(reinterpret_cast<const SiClassTypeInfo*>(type)->base, object, depth + 1);
  if (mark != &VMI_CLASS_MARK) return nullptr;
  const VmiClassTypeInfo* vmi = reinterpret_cast<const VmiClassTypeInfo*>(type);
  for (unsigned i = 0; i < vmi->base_count; ++i) {
    const BaseClassInfo& b = vmi->bases[i];
    if (!(b.offset_flags & BASE_PUBLIC)) continue;
    long offset = b.offset_flags >> BASE_OFFSET_SHIFT;
    if (b.offset_flags & BASE_VIRTUAL) {
      // The offset of a virtual base is read from the object's vtable.
      const char* vtable = *static_cast<const char* const*>(object);
      offset = *reinterpret_cast<const long*>(vtable + offset);
    }
    const ::std::exception* found = exception_part(b.type, static_cast<const char*>(object) + offset, depth + 1);
    if (found != nullptr) return found;
  }
  return nullptr;
}

}  // namespace

// ---- throw expressions -------------------------------------------------------

extern "C" {

// The object of a throw expression; max_align_t-aligned as the ABI requires.
VESK_API void* __cxa_allocate_exception(v::usize size) noexcept { return ::operator new(size); }

// Called by the compiler when the thrown object's constructor fails, and by
// __cxa_throw once the object is no longer needed.
VESK_API void __cxa_free_exception(void* object) noexcept { ::operator delete(object); }

[[noreturn]] VESK_API void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  // Destroys and frees the object while the panic unwinds through this frame
  // (after the panic has copied its message out of it).
  struct Release {
    void* object;
    void (*destroy)(void*);
    ~Release() {
      if (destroy != nullptr) destroy(object);
      __cxa_free_exception(object);
    }
  } release{object, destroy};
  const ClassTypeInfo* info = static_cast<const ClassTypeInfo*>(type);
  const ::std::exception* e = exception_part(info, object, 0);
  v::alloc::String message;
  if (e != nullptr) {
    push_c_text(message, e->what());
  } else {
    message.push_str("a C++ exception of type `");
    const char* name = info != nullptr ? info->name : nullptr;
    push_c_text(message, name != nullptr && name[0] == '*' ? name + 1 : name);
    message.push_str("` was thrown");
  }
  panic_with(message);
}

}  // extern "C"

// ---- the headers' throw helpers ---------------------------------------------

namespace std {

void __throw_bad_exception() { panic_c_text("std::bad_exception"); }
void __throw_bad_alloc() { panic_c_text("std::bad_alloc"); }
void __throw_bad_array_new_length() { panic_c_text("std::bad_array_new_length"); }
void __throw_bad_cast() { panic_c_text("std::bad_cast"); }
void __throw_bad_typeid() { panic_c_text("std::bad_typeid"); }
void __throw_bad_function_call() { panic_c_text("bad_function_call"); }
void __throw_logic_error(const char* s) { panic_c_text(s); }
void __throw_domain_error(const char* s) { panic_c_text(s); }
void __throw_invalid_argument(const char* s) { panic_c_text(s); }
void __throw_length_error(const char* s) { panic_c_text(s); }
void __throw_out_of_range(const char* s) { panic_c_text(s); }
void __throw_runtime_error(const char* s) { panic_c_text(s); }
void __throw_range_error(const char* s) { panic_c_text(s); }
void __throw_overflow_error(const char* s) { panic_c_text(s); }
void __throw_underflow_error(const char* s) { panic_c_text(s); }
void __throw_ios_failure(const char* s) { panic_c_text2(s, "iostream error"); }
void __throw_ios_failure(const char* s, int code) { panic_errno_text(s, code); }
void __throw_system_error(int code) { panic_errno_text(nullptr, code); }

void __throw_future_error(int code) {
  // The texts of std::future_errc, numbered from 1.
  static const char* const texts[] = {"Future already retrieved", "Promise already satisfied", "No associated state",
                                      "Broken promise"};
  panic_c_text(code >= 1 && code <= 4 ? texts[code - 1] : "Unknown error");
}

// The headers' formats use only %s, %zu and %%; anything else is copied as
// it stands.
void __throw_out_of_range_fmt(const char* format, ...) {
  v::alloc::String message;
  va_list args;
  va_start(args, format);
  const char* run = format;
  const char* p = format;
  auto flush = [&](const char* end) { push_bytes(message, run, v::usize(end - run)); };
  while (*p != 0) {
    if (p[0] != '%') {
      ++p;
      continue;
    }
    if (p[1] == 's') {
      flush(p);
      push_c_text(message, va_arg(args, const char*));
      p += 2;
    } else if (p[1] == 'z' && p[2] == 'u') {
      flush(p);
      push_decimal(message, va_arg(args, v::usize));
      p += 3;
    } else if (p[1] == '%') {
      flush(p + 1);
      p += 2;
    } else {
      ++p;
      continue;
    }
    run = p;
  }
  flush(p);
  va_end(args);
  panic_with(message);
}

}  // namespace std
