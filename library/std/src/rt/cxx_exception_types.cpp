// The out-of-line members of the standard exception classes that the C++
// headers declare and leave to the runtime, with the what() texts these
// classes are known by. Defining each class's first virtual function (its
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
