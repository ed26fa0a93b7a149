// io::Error: construction, kinds, the OS error texts and the text forms.
#include "vesk/std/io/error.hpp"

#include <errno.h>  // the error numbers that decode_error_kind sorts

#include "sys/unix/libc.hpp"
#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::std::io::error {

using core::None;
using core::Option;
using core::Some;
namespace fmt = core::fmt;

namespace {

struct KindText {
  str name;
  str description;
};
// Rows are found by the numeric value of ErrorKind, so their order must follow the enum exactly. A
// surplus row doesn't compile, but a missing one does and leaves an empty name and text at the
// end.
constexpr KindText KINDS[ERROR_KIND_COUNT] = {
    {"NotFound", "entity not found"},
    {"PermissionDenied", "permission denied"},
    {"ConnectionRefused", "connection refused"},
    {"ConnectionReset", "connection reset"},
    {"HostUnreachable", "host unreachable"},
    {"NetworkUnreachable", "network unreachable"},
    {"ConnectionAborted", "connection aborted"},
    {"NotConnected", "not connected"},
    {"AddrInUse", "address in use"},
    {"AddrNotAvailable", "address not available"},
    {"NetworkDown", "network down"},
    {"BrokenPipe", "broken pipe"},
    {"AlreadyExists", "entity already exists"},
    {"WouldBlock", "operation would block"},
    {"NotADirectory", "not a directory"},
    {"IsADirectory", "is a directory"},
    {"DirectoryNotEmpty", "directory not empty"},
    {"ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {"FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
    {"StaleNetworkFileHandle", "stale network file handle"},
    {"InvalidInput", "invalid input parameter"},
    {"InvalidData", "invalid data"},
    {"TimedOut", "timed out"},
    {"WriteZero", "write zero"},
    {"StorageFull", "no storage space"},
    {"NotSeekable", "seek on unseekable file"},
    {"FilesystemQuotaExceeded", "filesystem quota exceeded"},
    {"FileTooLarge", "file too large"},
    {"ResourceBusy", "resource busy"},
    {"ExecutableFileBusy", "executable file busy"},
    {"Deadlock", "deadlock"},
    {"CrossesDevices", "cross-device link or rename"},
    {"TooManyLinks", "too many links"},
    {"InvalidFilename", "invalid filename"},
    {"ArgumentListTooLong", "argument list too long"},
    {"Interrupted", "operation interrupted"},
    {"Unsupported", "unsupported"},
    {"UnexpectedEof", "unexpected end of file"},
    {"OutOfMemory", "out of memory"},
    {"Other", "other error"},
    {"Uncategorized", "uncategorized error"},
};

// A text in double quotes, with the escapes of the Debug form of strings.
struct Quoted {
  str text;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return fmt::Debug<str>::fmt(text, f); }
};

}  // namespace

str kind_description(ErrorKind k) noexcept { return KINDS[u8(k)].description; }
str kind_name(ErrorKind k) noexcept { return KINDS[u8(k)].name; }

// Sorts an errno value into a kind. Unlisted numbers, zero and negatives included, fall to
// Uncategorized. EWOULDBLOCK has the same value as EAGAIN on Linux, so a separate case for it
// would be a duplicate label.
ErrorKind decode_error_kind(i32 e) noexcept {
  using K = ErrorKind;
  switch (e) {
    case EPERM:
    case EACCES: return K::PermissionDenied;
    case ENOENT: return K::NotFound;
    case EINTR: return K::Interrupted;
    case E2BIG: return K::ArgumentListTooLong;
    case EAGAIN: return K::WouldBlock;
    case ENOMEM: return K::OutOfMemory;
    case EBUSY: return K::ResourceBusy;
    case EEXIST: return K::AlreadyExists;
    case EXDEV: return K::CrossesDevices;
    case ENOTDIR: return K::NotADirectory;
    case EISDIR: return K::IsADirectory;
    case EINVAL: return K::InvalidInput;
    case ETXTBSY: return K::ExecutableFileBusy;
    case EFBIG: return K::FileTooLarge;
    case ENOSPC: return K::StorageFull;
    case ESPIPE: return K::NotSeekable;
    case EROFS: return K::ReadOnlyFilesystem;
    case EMLINK: return K::TooManyLinks;
    case EPIPE: return K::BrokenPipe;
    case EDEADLK: return K::Deadlock;
    case ENAMETOOLONG: return K::InvalidFilename;
    case ENOSYS: return K::Unsupported;
    case ENOTEMPTY: return K::DirectoryNotEmpty;
    case ELOOP: return K::FilesystemLoop;
    case EADDRINUSE: return K::AddrInUse;
    case EADDRNOTAVAIL: return K::AddrNotAvailable;
    case ENETDOWN: return K::NetworkDown;
    case ENETUNREACH: return K::NetworkUnreachable;
    case ECONNABORTED: return K::ConnectionAborted;
    case ECONNRESET: return K::ConnectionReset;
    case ENOTCONN: return K::NotConnected;
    case ETIMEDOUT: return K::TimedOut;
    case ECONNREFUSED: return K::ConnectionRefused;
    case EHOSTUNREACH: return K::HostUnreachable;
    case ESTALE: return K::StaleNetworkFileHandle;
    case EDQUOT: return K::FilesystemQuotaExceeded;
    default: return K::Uncategorized;
  }
}

::vesk::alloc::String error_string(i32 errno_value) {
  // The text may lie in this stack buffer, so it has to become an owned String before the return;
  // bytes that aren't UTF-8 are replaced on the way.
  char buf[128] = {};
  core::Option<::std::span<const u8>> text = sys::unix::libc::error_text(errno_value, buf);
  if (text.is_none()) core::panicking::panic("strerror_r failure");
  return ::vesk::alloc::ffi::lossy_to_string(text.unwrap_unchecked());
}

// -- construction and ownership ----------------------------------------------

void* BoxedError::allocate(usize size, usize align) {
  // A zero-sized error gets no heap block, only a non-null aligned address, for example 1 for
  // align 1, since a null data_ means the box is empty. reset leaves such an address unfreed.
  if (size == 0) return reinterpret_cast<void*>(align);
  void* p = __vesk_alloc(size, align);
  // The handler aborts if its hook returns, so p is never null below.
  if (VESK_UNLIKELY(p == nullptr)) __vesk_alloc_error_handler(size, align);
  return p;
}

void BoxedError::reset() noexcept {
  if (data_ == nullptr) return;
  void* p = data_;
  // Cleared before the destructor runs, so a second reset finds the box empty and can't destroy
  // the error twice.
  data_ = nullptr;
  vtable_->drop_in_place(p);
  // drop_in_place ends the object only; its memory goes back with the size and alignment from the
  // vtable, which must be those given to allocate.
  if (vtable_->size != 0) __vesk_dealloc(p, vtable_->size, vtable_->align);
}

fmt::Result StringError::fmt_display(fmt::Formatter& f) const { return fmt::Display<str>::fmt(text.as_str(), f); }
fmt::Result StringError::fmt_debug(fmt::Formatter& f) const { return fmt::Debug<str>::fmt(text.as_str(), f); }

// The Error only points at a fixed message, so this allocates nothing, and where the NUL was found
// is lost.
Error::Error(::vesk::alloc::ffi::NulError e) noexcept : repr_(Repr::new_simple_message(&messages::NUL_IN_DATA)) {
  (void)e;  // destroyed on return: the offered bytes are freed
}

// errno can be overwritten by later calls, so this must run straight after the failed one, before
// any cleanup.
Error Error::last_os_error() noexcept { return from_raw_os_error(sys::unix::libc::errno_value()); }

// Moves the box into a heap Custom that the returned Error owns. drop and into_inner free it, so
// the size and the alignment of 8 must be the same in all three.
Error Error::new_boxed(ErrorKind kind, BoxedError error) {
  void* p = __vesk_alloc(sizeof(Custom), 8);
  if (VESK_UNLIKELY(p == nullptr)) __vesk_alloc_error_handler(sizeof(Custom), 8);
  Custom* c = ::new (p) Custom{kind, ::std::move(error)};
  return Error(Repr::new_custom(c));
}

Error Error::new_(ErrorKind kind, str message) { return new_(kind, StringError{::vesk::alloc::String::from(message)}); }
Error Error::new_(ErrorKind kind, ::vesk::alloc::String message) { return new_(kind, StringError{::std::move(message)}); }

void Error::drop() noexcept {
  if (repr_.tag() != Repr::TAG_CUSTOM) return;
  Custom* c = repr_.custom();
  // The handle is switched to a plain kind first, so a repeated drop sees no Custom and does
  // nothing.
  repr_ = Repr::new_simple(ErrorKind::Other);
  c->~Custom();
  __vesk_dealloc(c, sizeof(Custom), 8);
}

// Gives up the boxed error if there is one; other forms return None and stay as they are.
// Afterwards an Error that held one is the plain kind Other.
Option<BoxedError> Error::into_inner() {
  if (repr_.tag() != Repr::TAG_CUSTOM) return None;
  Custom* c = repr_.custom();
  repr_ = Repr::new_simple(ErrorKind::Other);
  // The box must be moved out before ~Custom runs, or the destructor would take the error with it.
  Option<BoxedError> out = Some(::std::move(c->error));
  c->~Custom();
  __vesk_dealloc(c, sizeof(Custom), 8);
  return out;
}

// -- queries -------------------------------------------------------------------

ErrorKind Error::kind() const noexcept {
  // An OS error stores just its number, so its kind is worked out on each call. The default branch
  // stands for TAG_CUSTOM; a new tag needs its own case here and in the switches below, or it
  // would be read as a Custom pointer.
  switch (repr_.tag()) {
    case Repr::TAG_OS: return decode_error_kind(repr_.os_code());
    case Repr::TAG_SIMPLE: return repr_.simple_kind();
    case Repr::TAG_SIMPLE_MESSAGE: return repr_.simple_message()->kind;
    default: return repr_.custom()->kind;
  }
}

// Returns borrowed text, so an OS error gets the fixed text of its kind and not the system's
// message, which would need a String. ENOENT gives "entity not found" here, while fmt_display
// prints the system text and the number.
str Error::description() const {
  switch (repr_.tag()) {
    case Repr::TAG_OS:
    case Repr::TAG_SIMPLE: return kind_description(kind());
    case Repr::TAG_SIMPLE_MESSAGE: return repr_.simple_message()->message;
    default: return repr_.custom()->error.as_dyn().description();
  }
}

// Asks the boxed error for its source rather than returning the boxed error, so walking a chain
// goes from this Error straight to what lies beneath the one inside.
Option<DynError> Error::source() const {
  if (repr_.tag() != Repr::TAG_CUSTOM) return None;
  return repr_.custom()->error.as_dyn().source();
}

Option<DynError> Error::cause() const {
  if (repr_.tag() != Repr::TAG_CUSTOM) return None;
  return repr_.custom()->error.as_dyn().cause();
}

// -- text forms ----------------------------------------------------------------

fmt::Result Error::fmt_display(fmt::Formatter& f) const {
  switch (repr_.tag()) {
    case Repr::TAG_OS: {
      i32 code = repr_.os_code();
      ::vesk::alloc::String detail = error_string(code);
      // For ENOENT, 2 on Linux, the whole output is "No such file or directory (os error 2)". Each
      // write is checked, so a failing sink stops the output at once.
      if (f.write_str(detail.as_str()).is_err() || f.write_str(" (os error ").is_err()) return fmt::error();
      // A fresh formatter on the same sink keeps the caller's width or sign flags from changing
      // the number inside the brackets.
      fmt::Formatter plain(f.sink());
      if (fmt::Display<i32>::fmt(code, plain).is_err()) return fmt::error();
      return f.write_str(")");
    }
    case Repr::TAG_SIMPLE: return f.write_str(kind_description(repr_.simple_kind()));
    // pad applies the caller's width and precision, which write_str in the branch above doesn't.
    case Repr::TAG_SIMPLE_MESSAGE: return f.pad(repr_.simple_message()->message);
    default: return repr_.custom()->error.as_dyn().fmt_display(f);
  }
}

// Each form has its own shape: Os with code 2, kind NotFound and the system text for ENOENT,
// Kind(NotFound) for a bare kind, Error for a fixed message and Custom for a boxed one.
fmt::Result Error::fmt_debug(fmt::Formatter& f) const {
  switch (repr_.tag()) {
    case Repr::TAG_OS: {
      i32 code = repr_.os_code();
      ErrorKind k = decode_error_kind(code);
      ::vesk::alloc::String detail = error_string(code);
      Quoted message{detail.as_str()};
      return f.debug_struct_field3_finish("Os", "code", fmt::DynDebug::of(code), "kind", fmt::DynDebug::of(k),
                                          "message", fmt::DynDebug::of(message));
    }
    case Repr::TAG_SIMPLE: {
      ErrorKind k = repr_.simple_kind();
      return f.debug_tuple_field1_finish("Kind", fmt::DynDebug::of(k));
    }
    case Repr::TAG_SIMPLE_MESSAGE: {
      const SimpleMessage* m = repr_.simple_message();
      Quoted message{m->message};
      return f.debug_struct_field2_finish("Error", "kind", fmt::DynDebug::of(m->kind), "message",
                                          fmt::DynDebug::of(message));
    }
    default: {
      Custom* c = repr_.custom();
      DynError inner = c->error.as_dyn();
      return f.debug_struct_field2_finish("Custom", "kind", fmt::DynDebug::of(c->kind), "error",
                                          fmt::DynDebug::of(inner));
    }
  }
}

// -- the fixed messages ----------------------------------------------------------

namespace messages {
using K = ErrorKind;
// Error values keep the address of such an object, as the NulError constructor does, so these need
// static storage. InvalidInput marks a bad argument, InvalidData bad content in a stream.
const SimpleMessage NUL_IN_FILE_NAME{K::InvalidInput, "file name contained an unexpected NUL byte"};
const SimpleMessage NUL_IN_DATA{K::InvalidInput, "data provided contains a nul byte"};
const SimpleMessage INVALID_UTF8{K::InvalidData, "stream did not contain valid UTF-8"};
const SimpleMessage FAILED_TO_FILL{K::UnexpectedEof, "failed to fill whole buffer"};
const SimpleMessage FAILED_TO_WRITE{K::WriteZero, "failed to write whole buffer"};
const SimpleMessage FORMATTER_ERROR{K::Uncategorized, "formatter error"};
const SimpleMessage FAILED_TO_WRITE_BUFFERED{K::WriteZero, "failed to write the buffered data"};
const SimpleMessage NO_CREATION_TIME{K::Unsupported, "creation time is not available on this platform currently"};
const SimpleMessage NOT_A_REGULAR_FILE{K::InvalidInput,
                                       "the source path is neither a regular file nor a symlink to a regular file"};
const SimpleMessage FAILED_TO_CREATE_TREE{K::Uncategorized, "failed to create whole tree"};
const SimpleMessage INVALID_ARGUMENT{K::InvalidInput, "invalid argument"};
const SimpleMessage INVALID_PORT{K::InvalidInput, "invalid port value"};
const SimpleMessage INVALID_SOCKET_ADDRESS{K::InvalidInput, "invalid socket address"};
const SimpleMessage NUL_IN_SOCKET_PATH{K::InvalidInput, "paths must not contain interior null bytes"};
const SimpleMessage SOCKET_PATH_TOO_LONG{K::InvalidInput, "path must be shorter than SUN_LEN"};
const SimpleMessage NOT_A_UNIX_SOCKET{K::InvalidInput, "file descriptor did not correspond to a Unix socket"};
const SimpleMessage ZERO_TIMEOUT{K::InvalidInput, "cannot set a 0 duration timeout"};
// The same kind that ETIMEDOUT decodes to, so a caller testing kind() treats both alike.
const SimpleMessage CONNECTION_TIMED_OUT{K::TimedOut, "connection timed out"};
const SimpleMessage NO_ERROR_AFTER_POLLHUP{K::Uncategorized, "no error set after POLLHUP"};
const SimpleMessage NO_PROC_SELF_EXE{K::Uncategorized, "no /proc/self/exe available. Is /proc mounted?"};
const SimpleMessage NUL_IN_PROCESS_DATA{K::InvalidInput, "nul byte found in provided data"};
const SimpleMessage KILL_EXITED_PROCESS{K::InvalidInput, "invalid argument: can't kill an exited process"};
const SimpleMessage UNKNOWN_PARALLELISM{K::NotFound,
                                        "The number of hardware threads is not known for the target platform"};
}  // namespace messages

}  // namespace vesk::std::io::error

namespace vesk::core::fmt {
using ::vesk::std::io::error::ErrorKind;
// Display gives the wording for people, Debug the enumerator's name; Error's fmt_debug relies on
// the latter for its kind field.
Result Display<ErrorKind>::fmt(const ErrorKind& k, Formatter& f) {
  return f.write_str(::vesk::std::io::error::kind_description(k));
}
Result Debug<ErrorKind>::fmt(const ErrorKind& k, Formatter& f) {
  return f.write_str(::vesk::std::io::error::kind_name(k));
}
}  // namespace vesk::core::fmt
