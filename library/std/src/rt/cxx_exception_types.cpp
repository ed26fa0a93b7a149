// The out-of-line members of the standard exception classes that the C++
// headers declare and leave to the runtime, with the what() texts these
// classes are known by, and the <stdexcept> classes that carry a message, so
// that a program may throw them (the throw panics with the message). Defining each class's first virtual function (its
// destructor) here makes this the one place of its vtable and its type
// information. This file alone is compiled with RTTI (see CMakeLists.txt),
// so that the vtables carry their type information and the records are the
// ones the C++ ABI describes: the type information that programs emit for
// their own exception classes names these as bases. The records name the
// vtables of the type-information classes, which cxx_exception.cpp defines.
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace std {
exception::~exception() noexcept {}
const char* exception::what() const noexcept { return "std::exception"; }
bad_exception::~bad_exception() noexcept {}
const char* bad_exception::what() const noexcept { return "std::bad_exception"; }
bad_alloc::~bad_alloc() noexcept {}
const char* bad_alloc::what() const noexcept { return "std::bad_alloc"; }
bad_array_new_length::~bad_array_new_length() noexcept {}
const char* bad_array_new_length::what() const noexcept { return "std::bad_array_new_length"; }
bad_cast::~bad_cast() noexcept {}
const char* bad_cast::what() const noexcept { return "std::bad_cast"; }
bad_typeid::~bad_typeid() noexcept {}
const char* bad_typeid::what() const noexcept { return "std::bad_typeid"; }
bad_weak_ptr::~bad_weak_ptr() noexcept {}
const char* bad_weak_ptr::what() const noexcept { return "bad_weak_ptr"; }
bad_function_call::~bad_function_call() noexcept {}
const char* bad_function_call::what() const noexcept { return "bad_function_call"; }
}  // namespace std

// ---- <stdexcept> -----------------------------------------------------------------
// The message of a logic_error or runtime_error is held in a __cow_string: one
// pointer to the text, which sits in a heap block after a reference count.
// Copying an exception must not fail, so copies share the block.

namespace {
using Count = ::std::size_t;

const char* new_text(const char* s, ::std::size_t n) {
  char* block = static_cast<char*>(::operator new(sizeof(Count) + n + 1));
  *reinterpret_cast<Count*>(block) = 1;
  __builtin_memcpy(block + sizeof(Count), s, n);
  block[sizeof(Count) + n] = 0;
  return block + sizeof(Count);
}
Count* count_of(const char* text) { return reinterpret_cast<Count*>(const_cast<char*>(text) - sizeof(Count)); }
void retain(const char* text) {
  if (text != nullptr) __atomic_fetch_add(count_of(text), 1, __ATOMIC_RELAXED);
}
void release(const char* text) {
  if (text != nullptr && __atomic_fetch_sub(count_of(text), 1, __ATOMIC_ACQ_REL) == 1) ::operator delete(count_of(text));
}
}  // namespace

namespace std {

__cow_string::__cow_string() : _M_p(nullptr) {}
__cow_string::__cow_string(const ::std::string& s) : _M_p(new_text(s.data(), s.size())) {}
__cow_string::__cow_string(const char* s, ::std::size_t n) : _M_p(new_text(s, n)) {}
__cow_string::__cow_string(const __cow_string& other) noexcept : _M_p(other._M_p) { retain(_M_p); }
__cow_string& __cow_string::operator=(const __cow_string& other) noexcept {
  retain(other._M_p);
  release(_M_p);
  _M_p = other._M_p;
  return *this;
}
__cow_string::~__cow_string() { release(_M_p); }
__cow_string::__cow_string(__cow_string&& other) noexcept : _M_p(other._M_p) { other._M_p = nullptr; }
__cow_string& __cow_string::operator=(__cow_string&& other) noexcept {
  if (this != &other) {
    release(_M_p);
    _M_p = other._M_p;
    other._M_p = nullptr;
  }
  return *this;
}

#define VESK_ERROR_BASE(cls)                                                                 \
  cls::cls(const string& what) : _M_msg(what) {}                                             \
  cls::cls(const char* what) : _M_msg(what, __builtin_strlen(what)) {}                       \
  cls::cls(cls&& other) noexcept : exception(other), _M_msg(::std::move(other._M_msg)) {}    \
  cls& cls::operator=(cls&& other) noexcept {                                                \
    _M_msg = ::std::move(other._M_msg);                                                      \
    return *this;                                                                            \
  }                                                                                          \
  cls::cls(const cls& other) noexcept : exception(other), _M_msg(other._M_msg) {}            \
  cls& cls::operator=(const cls& other) noexcept {                                           \
    _M_msg = other._M_msg;                                                                   \
    return *this;                                                                            \
  }                                                                                          \
  cls::~cls() noexcept {}                                                                    \
  const char* cls::what() const noexcept { return _M_msg._M_p != nullptr ? _M_msg._M_p : ""; }
VESK_ERROR_BASE(logic_error)
VESK_ERROR_BASE(runtime_error)
#undef VESK_ERROR_BASE

#define VESK_ERROR(cls, base)                    \
  cls::cls(const string& what) : base(what) {} \
  cls::cls(const char* what) : base(what) {}   \
  cls::~cls() noexcept {}
VESK_ERROR(domain_error, logic_error)
VESK_ERROR(invalid_argument, logic_error)
VESK_ERROR(length_error, logic_error)
VESK_ERROR(out_of_range, logic_error)
VESK_ERROR(range_error, runtime_error)
VESK_ERROR(overflow_error, runtime_error)
VESK_ERROR(underflow_error, runtime_error)
#undef VESK_ERROR

}  // namespace std
