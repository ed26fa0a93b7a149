// The one error value of everything that touches the OS: a single tagged
// 64-bit word holding an OS error number, a bare kind, the address of a static
// message record, or the address of an owned heap record with a custom error.
#pragma once

#include "vesk/alloc/alloc.hpp"
#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/error.hpp"

namespace vesk::std::io::error {

using core::str;
using core::error::DynError;

// The classification that callers test. The numbers are stored in static
// records and in the packed word: keep the order.
enum class ErrorKind : u8 {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};
inline constexpr usize ERROR_KIND_COUNT = 41;
static_assert(u8(ErrorKind::Uncategorized) == ERROR_KIND_COUNT - 1);

// The kind's description ("entity not found") and member name ("NotFound").
VESK_API str kind_description(ErrorKind k) noexcept;
VESK_API str kind_name(ErrorKind k) noexcept;

// The kind of a Linux errno value; Uncategorized when it is not listed.
VESK_API ErrorKind decode_error_kind(i32 errno_value) noexcept;
// The C library's text for an errno value, invalid UTF-8 replaced.
// Panics with "strerror_r failure" when the C library refuses.
VESK_API ::vesk::alloc::String error_string(i32 errno_value);

// A fixed message of the library: a static, read-only record.
struct alignas(8) SimpleMessage {
  ErrorKind kind;
  str message;
  static constexpr SimpleMessage new_(ErrorKind kind, str message) noexcept { return SimpleMessage{kind, message}; }
};

// An owned error object of any type with the error interface.
class BoxedError {
 public:
  template <core::error::Error T>
  static BoxedError make(T value) {
    T* p = static_cast<T*>(allocate(sizeof(T), alignof(T)));
    ::new (p) T(::std::move(value));
    return BoxedError(p, &core::error::ErrorVTableFor<T>::table);
  }
  BoxedError(BoxedError&& o) noexcept : data_(o.data_), vtable_(o.vtable_) { o.data_ = nullptr; }
  BoxedError& operator=(BoxedError&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = o.data_;
      vtable_ = o.vtable_;
      o.data_ = nullptr;
    }
    return *this;
  }
  BoxedError(const BoxedError&) = delete;
  BoxedError& operator=(const BoxedError&) = delete;
  ~BoxedError() { reset(); }

  DynError as_dyn() const noexcept { return DynError{data_, vtable_}; }
  template <class T>
  const T* downcast_ref() const noexcept {
    return as_dyn().downcast_ref<T>();
  }

 private:
  BoxedError(void* d, const core::error::ErrorVTable* t) noexcept : data_(d), vtable_(t) {}
  VESK_API static void* allocate(usize size, usize align);
  VESK_API void reset() noexcept;
  void* data_;
  const core::error::ErrorVTable* vtable_;
};

// A text message as an error object: Display prints the text, Debug quotes it.
struct StringError {
  ::vesk::alloc::String text;
  str description() const noexcept { return text.as_str(); }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// The heap record of the Custom variant.
struct Custom {
  ErrorKind kind;
  BoxedError error;
};

class Error;

// The packed word. Tag (low two bits): 00 static message record address,
// 01 custom record address + 1, 10 OS error number in bits 32-63,
// 11 kind number in bits 32-63. Never zero.
class Repr {
 public:
  static constexpr u64 TAG_MASK = 0b11;
  static constexpr u64 TAG_SIMPLE_MESSAGE = 0b00;
  static constexpr u64 TAG_CUSTOM = 0b01;
  static constexpr u64 TAG_OS = 0b10;
  static constexpr u64 TAG_SIMPLE = 0b11;

  static constexpr Repr new_os(i32 code) noexcept { return Repr(u64(u32(code)) << 32 | TAG_OS); }
  static constexpr Repr new_simple(ErrorKind k) noexcept { return Repr(u64(u8(k)) << 32 | TAG_SIMPLE); }
  static Repr new_simple_message(const SimpleMessage* m) noexcept { return Repr(u64(reinterpret_cast<usize>(m))); }
  static Repr new_custom(Custom* c) noexcept { return Repr(u64(reinterpret_cast<usize>(c)) + TAG_CUSTOM); }

  constexpr u64 bits() const noexcept { return bits_; }
  constexpr u64 tag() const noexcept { return bits_ & TAG_MASK; }
  constexpr i32 os_code() const noexcept { return i32(i64(bits_) >> 32); }
  constexpr ErrorKind simple_kind() const noexcept { return ErrorKind(u8(bits_ >> 32)); }
  const SimpleMessage* simple_message() const noexcept { return reinterpret_cast<const SimpleMessage*>(usize(bits_)); }
  Custom* custom() const noexcept { return reinterpret_cast<Custom*>(usize(bits_ - TAG_CUSTOM)); }

 private:
  friend class Error;
  constexpr explicit Repr(u64 b) noexcept : bits_(b) {}
  u64 bits_;
};

static_assert(sizeof(Repr) == 8);
static_assert(alignof(SimpleMessage) >= 4 && alignof(Custom) >= 4, "the low two address bits carry the tag");
static_assert(Repr::new_os(2).bits() == 0x0000'0002'0000'0002ull);
static_assert(Repr::new_simple(ErrorKind::InvalidInput).bits() == 0x0000'0014'0000'0003ull);
static_assert(Repr::new_os(-1).os_code() == -1);

class Error {
 public:
  // The calling thread's current errno as an OS error.
  VESK_API static Error last_os_error() noexcept;
  static Error from_raw_os_error(i32 code) noexcept { return Error(Repr::new_os(code)); }
  Error(ErrorKind k) noexcept : repr_(Repr::new_simple(k)) {}
  static Error from_static_message(const SimpleMessage* m) noexcept { return Error(Repr::new_simple_message(m)); }
  // A custom error: kind plus an owned error object. A text becomes a
  // StringError.
  template <core::error::Error E>
  static Error new_(ErrorKind kind, E error) {
    return new_boxed(kind, BoxedError::make(::std::move(error)));
  }
  VESK_API static Error new_(ErrorKind kind, str message);
  VESK_API static Error new_(ErrorKind kind, ::vesk::alloc::String message);
  template <core::error::Error E>
  static Error other(E error) {
    return new_(ErrorKind::Other, ::std::move(error));
  }
  VESK_API static Error new_boxed(ErrorKind kind, BoxedError error);
  // A NulError becomes the static "data provided contains a nul byte"; its
  // buffer is freed and the position dropped.
  VESK_API Error(::vesk::alloc::ffi::NulError e) noexcept;

  Error(Error&& o) noexcept : repr_(o.repr_) { o.repr_ = Repr::new_simple(ErrorKind::Other); }
  Error& operator=(Error&& o) noexcept {
    if (this != &o) {
      drop();
      repr_ = o.repr_;
      o.repr_ = Repr::new_simple(ErrorKind::Other);
    }
    return *this;
  }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (repr_.tag() == Repr::TAG_CUSTOM) drop();
  }

  VESK_API ErrorKind kind() const noexcept;
  core::Option<i32> raw_os_error() const noexcept {
    if (repr_.tag() == Repr::TAG_OS) return core::Some(repr_.os_code());
    return core::None;
  }
  // The owned error object of a custom error.
  core::Option<DynError> get_ref() const noexcept {
    if (repr_.tag() == Repr::TAG_CUSTOM) return core::Some(repr_.custom()->error.as_dyn());
    return core::None;
  }
  VESK_API core::Option<BoxedError> into_inner();  // leaves a bare kind behind
  bool is_custom() const noexcept { return repr_.tag() == Repr::TAG_CUSTOM; }
  Repr repr() const noexcept { return repr_; }

  // The error interface.
  VESK_API str description() const;
  VESK_API core::Option<DynError> source() const;
  VESK_API core::Option<DynError> cause() const;

  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  explicit Error(Repr r) noexcept : repr_(r) {}
  VESK_API void drop() noexcept;
  Repr repr_;
};
static_assert(sizeof(Error) == 8);

// The library's fixed messages.
namespace messages {
#define VESK_IO_MESSAGE(name) VESK_API extern const SimpleMessage name;
VESK_IO_MESSAGE(NUL_IN_FILE_NAME)          // "file name contained an unexpected NUL byte"
VESK_IO_MESSAGE(NUL_IN_DATA)               // "data provided contains a nul byte"
VESK_IO_MESSAGE(INVALID_UTF8)              // "stream did not contain valid UTF-8"
VESK_IO_MESSAGE(FAILED_TO_FILL)            // "failed to fill whole buffer"
VESK_IO_MESSAGE(FAILED_TO_WRITE)           // "failed to write whole buffer"
VESK_IO_MESSAGE(FORMATTER_ERROR)           // "formatter error"
VESK_IO_MESSAGE(FAILED_TO_WRITE_BUFFERED)  // "failed to write the buffered data"
VESK_IO_MESSAGE(NO_CREATION_TIME)          // "creation time is not available on this platform currently"
VESK_IO_MESSAGE(NOT_A_REGULAR_FILE)      // "the source path is neither a regular file nor a symlink to a regular file"
VESK_IO_MESSAGE(FAILED_TO_CREATE_TREE)   // "failed to create whole tree"
VESK_IO_MESSAGE(INVALID_ARGUMENT)        // "invalid argument"
VESK_IO_MESSAGE(INVALID_PORT)            // "invalid port value"
VESK_IO_MESSAGE(INVALID_SOCKET_ADDRESS)  // "invalid socket address"
VESK_IO_MESSAGE(NUL_IN_SOCKET_PATH)      // "paths must not contain interior null bytes"
VESK_IO_MESSAGE(SOCKET_PATH_TOO_LONG)    // "path must be shorter than SUN_LEN"
VESK_IO_MESSAGE(NOT_A_UNIX_SOCKET)       // "file descriptor did not correspond to a Unix socket"
VESK_IO_MESSAGE(ZERO_TIMEOUT)            // "cannot set a 0 duration timeout"
VESK_IO_MESSAGE(CONNECTION_TIMED_OUT)    // "connection timed out"
VESK_IO_MESSAGE(NO_ERROR_AFTER_POLLHUP)  // "no error set after POLLHUP"
VESK_IO_MESSAGE(NO_PROC_SELF_EXE)        // "no /proc/self/exe available. Is /proc mounted?"
VESK_IO_MESSAGE(NUL_IN_PROCESS_DATA)     // "nul byte found in provided data"
VESK_IO_MESSAGE(KILL_EXITED_PROCESS)     // "invalid argument: can't kill an exited process"
VESK_IO_MESSAGE(UNKNOWN_PARALLELISM)     // "The number of hardware threads is not known for the target platform"
#undef VESK_IO_MESSAGE
}  // namespace messages

}  // namespace vesk::std::io::error

// A static record for a fixed message, made at build time:
//   return Err(VESK_CONST_IO_ERROR(ErrorKind::InvalidInput, "invalid port value"));
#define VESK_CONST_IO_ERROR(kind, text)                                           \
  ([]() noexcept {                                                                \
    static constexpr ::vesk::std::io::error::SimpleMessage vesk_msg_{kind, text}; \
    return ::vesk::std::io::error::Error::from_static_message(&vesk_msg_);        \
  }())

namespace vesk::core::fmt {
template <>
struct Display<::vesk::std::io::error::ErrorKind> {
  VESK_API static Result fmt(const ::vesk::std::io::error::ErrorKind&, Formatter&);
};
template <>
struct Debug<::vesk::std::io::error::ErrorKind> {
  VESK_API static Result fmt(const ::vesk::std::io::error::ErrorKind&, Formatter&);
};
}  // namespace vesk::core::fmt

namespace vesk::std::io {
using error::Error;
using error::ErrorKind;
using error::SimpleMessage;
template <class T>
using Result = core::Result<T, Error>;
}  // namespace vesk::std::io
