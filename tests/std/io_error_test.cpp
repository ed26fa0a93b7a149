// io::Error: the packed word, the kinds of OS error numbers, texts from the
// C library, every Display and Debug form, and errors of real failing calls.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/std/io/error.hpp"

using namespace vesk;
using core::None;
using core::Option;
using core::Some;
using core::str;
namespace fmt = vesk::core::fmt;
namespace io = vesk::std::io;
using io::Error;
using io::ErrorKind;

namespace {

using vesk_test::FormatSpec;
using vesk_test::Text;
using vesk_test::to_text;

// "<strerror text> (os error N)" from the C library directly.
Text c_display(int code) {
  // The result is cut to fit 255 characters plus the terminator. `Text` keeps its characters in a
  // buffer of its own, so returning one built from this local array is fine.
  char msg[256];
  snprintf(msg, sizeof msg, "%s (os error %d)", strerror(code), code);
  return Text(str::from_c_unchecked(msg));
}

// A custom error type with a source, and one without.
struct Leaf {
  // `write_str` emits the text as it stands, so a width in the request has no effect here;
  // `Wrapper` below uses `pad` to get the opposite behaviour.
  fmt::Result fmt_display(fmt::Formatter& f) const { return f.write_str("leaf failure"); }
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.write_str("Leaf"); }
  // `Wrapper` has no such method, which lets the tests tell an object's own description from the
  // fallback text.
  str description() const { return "leaf description"; }
};
struct Wrapper {
  Leaf inner;
  // `pad` applies the width and precision of the request: with width 10 the 7 characters of
  // "wrapper" gain three trailing spaces. That shows whether `Error` hands its formatter on to the
  // object it holds.
  fmt::Result fmt_display(fmt::Formatter& f) const { return f.pad("wrapper"); }
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.write_str("Wrapper"); }
  // The source is the inner `Leaf`, a different type from `Wrapper`, so a type check can tell the
  // source of an error from the error object itself.
  Option<core::error::DynError> source() const { return Some(core::error::dyn_error(inner)); }
};
// Counts destroyed `Counted` objects, not `Wrapper` ones. Temporaries count too, so a test has to
// compare against a value read after they are gone.
int wrapper_drops;
struct Counted {
  // Declaring a destructor suppresses the implicit move constructor, so moving a `Counted` copies
  // it, and each copy adds one more to the count when it dies.
  ~Counted() { ++wrapper_drops; }
  fmt::Result fmt_display(fmt::Formatter& f) const { return f.write_str("counted"); }
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.write_str("Counted"); }
};

}  // namespace

// Pins the packing of an error into one 64-bit word. The low bits hold a tag: 0 for a static
// message, 1 for a boxed object, 2 for an OS number, 3 for a bare kind. For the last two, the
// upper 32 bits hold the number or the kind.
VESK_TEST(word_layout) {
  CHECK_EQ(sizeof(Error), usize(8));
  CHECK_EQ(Error::from_raw_os_error(2).repr().bits(), u64(0x0000'0002'0000'0002));
  // `InvalidInput` is number 20, which is 0x14 in the upper half, with tag 3 below it. Renumbering
  // the kinds would therefore change the words.
  CHECK_EQ(Error(ErrorKind::InvalidInput).repr().bits(), u64(0x0000'0014'0000'0003));
  // A negative number keeps its 32-bit two's complement pattern: -5 becomes 0xFFFFFFFB in the
  // upper half and does not disturb the tag. Reading it back further down must restore the sign.
  CHECK_EQ(Error::from_raw_os_error(-5).repr().bits(), u64(0xFFFF'FFFB'0000'0002));
  Error m = Error::from_static_message(&io::error::messages::INVALID_PORT);
  // A static message is stored as its plain address, which works as tag 0 only while the low bits
  // of that address are zero.
  CHECK_EQ(m.repr().bits(), u64(reinterpret_cast<usize>(&io::error::messages::INVALID_PORT)));
  CHECK_EQ(m.repr().tag(), u64(0));
  Error c = Error::new_(ErrorKind::Other, "boxed");
  CHECK_EQ(c.repr().tag(), u64(1));
  // Only the OS form yields a number; the kind, message and boxed forms checked after it give
  // none, even where their kind could also come from an errno value.
  CHECK_EQ(Error::from_raw_os_error(-5).raw_os_error(), Some(i32(-5)));
  CHECK(Error(ErrorKind::NotFound).raw_os_error().is_none());
  CHECK(m.raw_os_error().is_none());
  CHECK(c.raw_os_error().is_none());
}

VESK_TEST(errno_kinds) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  using K = ErrorKind;
  // Several numbers may share a kind, as EPERM and EACCES do, so the mapping cannot be reversed to
  // recover the number.
  const Case cases[] = {
      {EPERM, K::PermissionDenied},
      {EACCES, K::PermissionDenied},
      {ENOENT, K::NotFound},
      {EINTR, K::Interrupted},
      {E2BIG, K::ArgumentListTooLong},
      {EAGAIN, K::WouldBlock},
      {EWOULDBLOCK, K::WouldBlock},
      {ENOMEM, K::OutOfMemory},
      {EBUSY, K::ResourceBusy},
      {EEXIST, K::AlreadyExists},
      {EXDEV, K::CrossesDevices},
      {ENOTDIR, K::NotADirectory},
      {EISDIR, K::IsADirectory},
      {EINVAL, K::InvalidInput},
      {ETXTBSY, K::ExecutableFileBusy},
      {EFBIG, K::FileTooLarge},
      {ENOSPC, K::StorageFull},
      {ESPIPE, K::NotSeekable},
      {EROFS, K::ReadOnlyFilesystem},
      {EMLINK, K::TooManyLinks},
      {EPIPE, K::BrokenPipe},
      {EDEADLK, K::Deadlock},
      {ENAMETOOLONG, K::InvalidFilename},
      {ENOSYS, K::Unsupported},
      {ENOTEMPTY, K::DirectoryNotEmpty},
      {ELOOP, K::FilesystemLoop},
      {EADDRINUSE, K::AddrInUse},
      {EADDRNOTAVAIL, K::AddrNotAvailable},
      {ENETDOWN, K::NetworkDown},
      {ENETUNREACH, K::NetworkUnreachable},
      {ECONNABORTED, K::ConnectionAborted},
      {ECONNRESET, K::ConnectionReset},
      {ENOTCONN, K::NotConnected},
      {ETIMEDOUT, K::TimedOut},
      {ECONNREFUSED, K::ConnectionRefused},
      {EHOSTUNREACH, K::HostUnreachable},
      {ESTALE, K::StaleNetworkFileHandle},
      {EDQUOT, K::FilesystemQuotaExceeded},
      // Unlisted numbers: never Other.
      {ESRCH, K::Uncategorized},
      {EBADF, K::Uncategorized},
      {EMFILE, K::Uncategorized},
      {0, K::Uncategorized},
      {9999, K::Uncategorized},
      {-1, K::Uncategorized},
  };
  // The numbers of the table, as Linux defines them.
  CHECK_EQ(EAGAIN, 11);
  // Both names are one number on Linux, so their two rows test the same input, and a switch could
  // not list both as case labels.
  CHECK_EQ(EWOULDBLOCK, 11);
  CHECK_EQ(EDQUOT, 122);
  CHECK_EQ(ESTALE, 116);
  for (const Case& c : cases) {
    // The decoder is tested directly and then through a packed error, so a failure of the second
    // check alone points at packing or unpacking the number.
    CHECK_EQ(io::error::decode_error_kind(c.code), c.kind);
    CHECK_EQ(Error::from_raw_os_error(c.code).kind(), c.kind);
  }
}

VESK_TEST(kind_texts) {
  struct Case {
    ErrorKind kind;
    // The numeric value matters because it is what gets packed into the word of an error made from
    // a bare kind.
    u8 number;
    str name, description;
  };
  using K = ErrorKind;
  const Case cases[] = {
      {K::NotFound, 0, "NotFound", "entity not found"},
      {K::PermissionDenied, 1, "PermissionDenied", "permission denied"},
      {K::ConnectionRefused, 2, "ConnectionRefused", "connection refused"},
      {K::ConnectionReset, 3, "ConnectionReset", "connection reset"},
      {K::HostUnreachable, 4, "HostUnreachable", "host unreachable"},
      {K::NetworkUnreachable, 5, "NetworkUnreachable", "network unreachable"},
      {K::ConnectionAborted, 6, "ConnectionAborted", "connection aborted"},
      {K::NotConnected, 7, "NotConnected", "not connected"},
      {K::AddrInUse, 8, "AddrInUse", "address in use"},
      {K::AddrNotAvailable, 9, "AddrNotAvailable", "address not available"},
      {K::NetworkDown, 10, "NetworkDown", "network down"},
      {K::BrokenPipe, 11, "BrokenPipe", "broken pipe"},
      {K::AlreadyExists, 12, "AlreadyExists", "entity already exists"},
      {K::WouldBlock, 13, "WouldBlock", "operation would block"},
      {K::NotADirectory, 14, "NotADirectory", "not a directory"},
      {K::IsADirectory, 15, "IsADirectory", "is a directory"},
      {K::DirectoryNotEmpty, 16, "DirectoryNotEmpty", "directory not empty"},
      {K::ReadOnlyFilesystem, 17, "ReadOnlyFilesystem", "read-only filesystem or storage medium"},
      {K::FilesystemLoop, 18, "FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
      {K::StaleNetworkFileHandle, 19, "StaleNetworkFileHandle", "stale network file handle"},
      {K::InvalidInput, 20, "InvalidInput", "invalid input parameter"},
      {K::InvalidData, 21, "InvalidData", "invalid data"},
      {K::TimedOut, 22, "TimedOut", "timed out"},
      {K::WriteZero, 23, "WriteZero", "write zero"},
      {K::StorageFull, 24, "StorageFull", "no storage space"},
      {K::NotSeekable, 25, "NotSeekable", "seek on unseekable file"},
      {K::FilesystemQuotaExceeded, 26, "FilesystemQuotaExceeded", "filesystem quota exceeded"},
      {K::FileTooLarge, 27, "FileTooLarge", "file too large"},
      {K::ResourceBusy, 28, "ResourceBusy", "resource busy"},
      {K::ExecutableFileBusy, 29, "ExecutableFileBusy", "executable file busy"},
      {K::Deadlock, 30, "Deadlock", "deadlock"},
      {K::CrossesDevices, 31, "CrossesDevices", "cross-device link or rename"},
      {K::TooManyLinks, 32, "TooManyLinks", "too many links"},
      {K::InvalidFilename, 33, "InvalidFilename", "invalid filename"},
      {K::ArgumentListTooLong, 34, "ArgumentListTooLong", "argument list too long"},
      {K::Interrupted, 35, "Interrupted", "operation interrupted"},
      {K::Unsupported, 36, "Unsupported", "unsupported"},
      {K::UnexpectedEof, 37, "UnexpectedEof", "unexpected end of file"},
      {K::OutOfMemory, 38, "OutOfMemory", "out of memory"},
      {K::Other, 39, "Other", "other error"},
      {K::Uncategorized, 40, "Uncategorized", "uncategorized error"},
  };
  for (const Case& c : cases) {
    CHECK_EQ(u8(c.kind), c.number);
    CHECK_EQ(to_text<fmt::Debug>(c.kind), c.name);
    CHECK_EQ(to_text<fmt::Display>(c.kind), c.description);
    // An error made from a bare kind has no text of its own, so its description and Display both
    // fall back to the text of the kind.
    Error e(c.kind);
    CHECK_EQ(e.kind(), c.kind);
    CHECK_EQ(e.description(), c.description);
    CHECK_EQ(to_text<fmt::Display>(e), c.description);
    FormatSpec wide;
    // 80 is wider than the longest description in the table, so padding would show up in each row.
    wide.width = Some(usize(80));
    CHECK_EQ(to_text<fmt::Display>(c.kind, wide), c.description);  // never padded
  }
}

VESK_TEST(os_error_texts_come_from_the_c_library) {
  // Besides common errors, the list has numbers with no kind of their own: 9999 and -1, which name
  // no error, and 0, which means success. They still need a text from the C library.
  const int codes[] = {ENOENT, EACCES, EINTR, EBADF, 9999, -1, 0};
  for (int code : codes) {
    Error e = Error::from_raw_os_error(code);
    CHECK_EQ(to_text<fmt::Display>(e), c_display(code));
    // The description comes from the kind, not from `strerror`: for ENOENT it is "entity not
    // found", while Display shows the C library's wording and the number.
    CHECK_EQ(e.description(), io::error::kind_description(e.kind()));
    // Display ignores the format request.
    FormatSpec wide;
    wide.width = Some(usize(120));
    // Right alignment would put spaces in front of the text, so a request that was wrongly
    // honoured could not pass unnoticed.
    wide.align = fmt::RawAlign::Right;
    CHECK_EQ(to_text<fmt::Display>(e, wide), c_display(code));
    // `error_string` gives the bare C library text, without the "(os error N)" suffix that Display
    // adds.
    alloc::String text = io::error::error_string(code);
    CHECK_EQ(text.as_str(), str::from_c_unchecked(strerror(code)));
  }
  char want[300];
  // The message is taken from `strerror` rather than spelled out, since its wording belongs to the
  // C library. It is copied into `want` before the error is formatted, so a later `strerror` call
  // that reuses its buffer cannot alter the expected text.
  snprintf(want, sizeof want, "Os { code: 2, kind: NotFound, message: \"%s\" }", strerror(ENOENT));
  CHECK_EQ(to_text<fmt::Debug>(Error::from_raw_os_error(2)), str::from_c_unchecked(want));
  snprintf(want, sizeof want, "Os { code: -1, kind: Uncategorized, message: \"%s\" }", strerror(-1));
  CHECK_EQ(to_text<fmt::Debug>(Error::from_raw_os_error(-1)), str::from_c_unchecked(want));
  // The alternate form puts each field on its own line, indented by four spaces, with a comma
  // after the last one too.
  snprintf(want, sizeof want, "Os {\n    code: 13,\n    kind: PermissionDenied,\n    message: \"%s\",\n}",
           strerror(EACCES));
  FormatSpec alt;
  // `Alternate` is a bit position, not a mask, so it has to be shifted into place.
  alt.flags = 1u << fmt::Alternate;
  CHECK_EQ(to_text<fmt::Debug>(Error::from_raw_os_error(13), alt), str::from_c_unchecked(want));
}

VESK_TEST(simple_and_message_forms) {
  Error simple(ErrorKind::WouldBlock);
  CHECK_EQ(to_text<fmt::Display>(simple), str("operation would block"));
  CHECK_EQ(to_text<fmt::Debug>(simple), str("Kind(WouldBlock)"));
  Error msg = Error::from_static_message(&io::error::messages::NUL_IN_FILE_NAME);
  CHECK_EQ(msg.kind(), ErrorKind::InvalidInput);
  CHECK_EQ(msg.description(), str("file name contained an unexpected NUL byte"));
  CHECK_EQ(to_text<fmt::Debug>(msg),
           str("Error { kind: InvalidInput, message: \"file name contained an unexpected NUL byte\" }"));
  // A width pads the static message, not the bare kind.
  FormatSpec w50;
  // The message has 42 characters, so width 50 with right alignment puts 8 spaces in front of it.
  w50.width = Some(usize(50));
  w50.align = fmt::RawAlign::Right;
  CHECK_EQ(to_text<fmt::Display>(msg, w50), str("        file name contained an unexpected NUL byte"));
  CHECK_EQ(to_text<fmt::Display>(simple, w50), str("operation would block"));
  FormatSpec p9;
  // Precision limits the number of characters: the first 9 of the message are "file name".
  p9.precision = Some(usize(9));
  CHECK_EQ(to_text<fmt::Display>(msg, p9), str("file name"));
  // The macro yields the static message form: Debug prints "Error { ... }" with the text under
  // `message`, where a boxed error prints "Custom { ... }" with it under `error`. The quotes
  // inside the text come out escaped.
  Error made = VESK_CONST_IO_ERROR(ErrorKind::TimedOut, "made \"here\"");
  CHECK_EQ(made.kind(), ErrorKind::TimedOut);
  CHECK_EQ(to_text<fmt::Debug>(made), str("Error { kind: TimedOut, message: \"made \\\"here\\\"\" }"));
  // With no boxed object there is nothing to refer to, so all three accessors are empty.
  CHECK(made.get_ref().is_none() && made.source().is_none() && made.cause().is_none());
}

VESK_TEST(fixed_messages) {
  namespace m = io::error::messages;
  using K = ErrorKind;
  struct Case {
    // The table holds addresses because an error of this form stores only the pointer; the record
    // must outlive each error made from it.
    const io::SimpleMessage* rec;
    ErrorKind kind;
    str text;
  };
  const Case cases[] = {
      {&m::NUL_IN_FILE_NAME, K::InvalidInput, "file name contained an unexpected NUL byte"},
      {&m::NUL_IN_DATA, K::InvalidInput, "data provided contains a nul byte"},
      {&m::INVALID_UTF8, K::InvalidData, "stream did not contain valid UTF-8"},
      {&m::FAILED_TO_FILL, K::UnexpectedEof, "failed to fill whole buffer"},
      {&m::FAILED_TO_WRITE, K::WriteZero, "failed to write whole buffer"},
      {&m::FORMATTER_ERROR, K::Uncategorized, "formatter error"},
      {&m::FAILED_TO_WRITE_BUFFERED, K::WriteZero, "failed to write the buffered data"},
      {&m::NO_CREATION_TIME, K::Unsupported, "creation time is not available on this platform currently"},
      {&m::NOT_A_REGULAR_FILE, K::InvalidInput,
       "the source path is neither a regular file nor a symlink to a regular file"},
      {&m::FAILED_TO_CREATE_TREE, K::Uncategorized, "failed to create whole tree"},
      {&m::INVALID_ARGUMENT, K::InvalidInput, "invalid argument"},
      {&m::INVALID_PORT, K::InvalidInput, "invalid port value"},
      {&m::INVALID_SOCKET_ADDRESS, K::InvalidInput, "invalid socket address"},
      {&m::NUL_IN_SOCKET_PATH, K::InvalidInput, "paths must not contain interior null bytes"},
      {&m::SOCKET_PATH_TOO_LONG, K::InvalidInput, "path must be shorter than SUN_LEN"},
      {&m::NOT_A_UNIX_SOCKET, K::InvalidInput, "file descriptor did not correspond to a Unix socket"},
      {&m::ZERO_TIMEOUT, K::InvalidInput, "cannot set a 0 duration timeout"},
      {&m::CONNECTION_TIMED_OUT, K::TimedOut, "connection timed out"},
      {&m::NO_ERROR_AFTER_POLLHUP, K::Uncategorized, "no error set after POLLHUP"},
      {&m::NO_PROC_SELF_EXE, K::Uncategorized, "no /proc/self/exe available. Is /proc mounted?"},
      {&m::NUL_IN_PROCESS_DATA, K::InvalidInput, "nul byte found in provided data"},
      {&m::KILL_EXITED_PROCESS, K::InvalidInput, "invalid argument: can't kill an exited process"},
      {&m::UNKNOWN_PARALLELISM, K::NotFound, "The number of hardware threads is not known for the target platform"},
  };
  for (const Case& c : cases) {
    Error e = Error::from_static_message(c.rec);
    CHECK_EQ(e.kind(), c.kind);
    CHECK_EQ(to_text<fmt::Display>(e), c.text);
    // The two lowest bits of the address must be zero, since the tag is kept there. A record at an
    // address such as 4n + 2 would read as an OS error instead of a message.
    CHECK_EQ(reinterpret_cast<usize>(c.rec) % 4, usize(0));
  }
}

VESK_TEST(custom_errors_own_their_object) {
  // A text passed to `new_` is boxed as an error object, unlike a static message, even though both
  // display just their text.
  Error e = Error::new_(ErrorKind::InvalidData, "bad \"header\"\n");
  CHECK_EQ(e.kind(), ErrorKind::InvalidData);
  CHECK_EQ(e.description(), str("bad \"header\"\n"));
  CHECK_EQ(to_text<fmt::Display>(e), str("bad \"header\"\n"));
  CHECK_EQ(to_text<fmt::Debug>(e), str("Custom { kind: InvalidData, error: \"bad \\\"header\\\"\\n\" }"));
  CHECK(e.source().is_none());  // a text has no source
  // The boxed text itself is still reachable here, although it has no source.
  CHECK(e.get_ref().is_some());

  Error w = Error::new_(ErrorKind::Other, Wrapper{});
  FormatSpec w10;
  w10.width = Some(usize(10));
  CHECK_EQ(to_text<fmt::Display>(w, w10), str("wrapper   "));  // the request reaches the object
  CHECK_EQ(to_text<fmt::Debug>(w), str("Custom { kind: Other, error: Wrapper }"));
  // `Wrapper` defines no description, so this is the fallback text, not its Display text.
  CHECK_EQ(w.description(), str("description() is deprecated; use Display"));
  // source is the object's own source, not the object.
  Option<core::error::DynError> src = w.source();
  CHECK(src.is_some());
  CHECK_EQ(src.unwrap_unchecked().description(), str("leaf description"));
  CHECK(src.unwrap_unchecked().is<Leaf>());
  CHECK(w.cause().is_some() && w.cause().unwrap_unchecked().is<Leaf>());
  // `get_ref` gives the boxed object itself, one level above what `source` and `cause` return.
  CHECK(w.get_ref().unwrap_unchecked().is<Wrapper>());

  int before;
  {
    Error c = Error::new_(ErrorKind::Other, Counted{});
    before = wrapper_drops;  // the temporaries are gone, the boxed object lives
    // The move must hand over the box: if `c` still owned it, the end of the block would destroy
    // the object twice and the count would rise by two.
    Error moved = ::std::move(c);
    CHECK_EQ(moved.kind(), ErrorKind::Other);
  }
  // Exactly one drop since the reading: zero would mean a leaked object, two a double destruction.
  CHECK_EQ(wrapper_drops, before + 1);
  Error d = Error::new_(ErrorKind::Other, Counted{});
  // `into_inner` takes the box out and leaves `d` alive but without an object, which the check of
  // `get_ref` confirms. On an error that holds no box it returns none.
  auto inner = d.into_inner();
  CHECK(inner.is_some());
  CHECK(d.get_ref().is_none());
  CHECK(Error(ErrorKind::NotFound).into_inner().is_none());
}

VESK_TEST(errors_of_failing_calls) {
  CHECK_EQ(::open("/nonexistent/vesk-test", O_RDONLY | O_CLOEXEC), -1);
  // The error is built from the current `errno`, so it has to be captured before another failing
  // call overwrites that value.
  Error enoent = Error::last_os_error();
  CHECK_EQ(enoent.raw_os_error(), Some(i32(ENOENT)));
  CHECK_EQ(enoent.kind(), ErrorKind::NotFound);

  // A negative descriptor is not valid, so this fails with EBADF without touching any open file.
  CHECK_EQ(::close(-5), -1);
  Error ebadf = Error::last_os_error();
  CHECK_EQ(ebadf.raw_os_error(), Some(i32(EBADF)));
  CHECK_EQ(ebadf.kind(), ErrorKind::Uncategorized);

  // A directory can be opened read-only, but `read` on it fails with EISDIR, which gives a real
  // error without needing a special file.
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  CHECK(dir >= 0);
  char b;
  CHECK_EQ(::read(dir, &b, 1), ssize_t(-1));
  // Captured before the descriptor is closed, because `close` may change `errno`.
  Error eisdir = Error::last_os_error();
  ::close(dir);
  CHECK_EQ(eisdir.kind(), ErrorKind::IsADirectory);
  CHECK_EQ(to_text<fmt::Display>(eisdir), c_display(EISDIR));

  // Out of descriptors, in a child with a lowered limit.
  const vesk_test::Outcome& o = vesk_test::forked([] {
    // Resource limits belong to a process, so lowering this one in the child leaves the test
    // process as it was. The child reports through its exit code, with a different nonzero code
    // for each way to fail.
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(9);
    lim.rlim_cur = 8;  // the soft limit only (valgrind keeps the hard one)
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(10);
    // The descriptors are deliberately kept open. A soft limit of 8 allows only new descriptors
    // numbered 0 to 7, so 16 attempts must run into it, however many were open at the start.
    for (int i = 0; i < 16; ++i) {
      if (::open("/dev/null", O_RDONLY | O_CLOEXEC) == -1) {
        Error e = Error::last_os_error();
        // Exits with 0 only if the number is EMFILE and its kind is `Uncategorized`; 11 means that
        // the call failed but the error was a different one.
        _exit(e.raw_os_error() == Some(i32(EMFILE)) && e.kind() == ErrorKind::Uncategorized ? 0 : 11);
      }
    }
    // Reached only if all 16 opens succeeded, meaning the limit had no effect.
    _exit(12);
  });
  // Printed ahead of the check because the code tells which step of the child failed, which the
  // check alone would not show.
  if (!o.exited_with(0)) fprintf(stderr, "child: exited %d code %d\n", int(o.exited), o.code);
  CHECK(o.exited_with(0));
}
