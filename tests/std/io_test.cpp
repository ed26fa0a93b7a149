// The stream interfaces and their shared algorithms: each behaviour as a
// table over scripted streams (counts, error texts, buffer contents and the
// exact inner call log), plus real pipes and files where the kernel's view
// matters.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "harness.hpp"
#include "io_script.hpp"
#include "vesk/std/sys/unix/fd.hpp"
#include "vesk/std/sys/unix/pipe.hpp"

using namespace vesk;
using namespace io_script;
using core::str;
using alloc::String;
using alloc::Vec;
namespace io = vesk::std::io;
using io::ErrorKind;
using vesk::std::sys::unix::fd::FileDesc;

namespace {

// Gives back a descriptor that holds the content and stands at offset 0. The name is unlinked
// while the file is open, so the kernel frees the file when the descriptor closes and a failed
// check leaves nothing in /tmp.
FileDesc temp_file_with(::std::span<const u8> content) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/vesk-io-XXXXXX";
  int fd = mkstemp(name);
  CHECK(fd >= 0);
  unlink(name);
  CHECK(::write(fd, content.data(), content.size()) == ssize_t(content.size()));
  // The write left the offset behind the content. Without going back to 0, the first read would
  // report end of file.
  CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return FileDesc::from_raw_fd(fd);
}

// Both ends are owned separately because a reader sees end of stream only after the write end is
// closed. Tests do that by moving w into a short inner scope before they read to the end.
struct Pipe {
  FileDesc r, w;
};
Pipe make_pipe() {
  vesk::std::sys::unix::pipe::Pipes p = vesk::std::sys::unix::pipe::anon_pipe().unwrap();
  return Pipe{p.read.into_inner(), p.write.into_inner()};
}

str vec_text(const Vec<u8>& v) { return text(v.as_slice()); }

}  // namespace

// ---- reading to the end ------------------------------------------------------------------

VESK_TEST(read_to_end_of_an_exactly_sized_file_probes_instead_of_growing) {
  u8 hundred[100];
  for (usize i = 0; i < 100; ++i) hundred[i] = u8(i);
  FileDesc f = temp_file_with({hundred, 100});
  // The capacity equals the file size, so the read that delivers the last byte also fills the
  // vector. End of file is not known at that point and needs one more read, which must not force
  // the vector to grow.
  Vec<u8> v = Vec<u8>::with_capacity(100);
  CHECK_EQ(io::read_to_end(f, v).unwrap(), usize(100));
  CHECK_EQ(v.capacity(), usize(100));
  CHECK(memcmp(v.as_ptr(), hundred, 100) == 0);
}

VESK_TEST(read_to_end_table) {
  struct Case {
    ::std::initializer_list<RStep> steps;
    // Capacity 0 leads to a first read of 32 bytes. Capacity 4 is filled exactly by "abcd", which
    // sends the next read to the 32-byte probe.
    usize start_cap;
    const char* result;
    const char* bytes;
    // "read(32)=3" is a call that was offered 32 bytes and got 3; "E4" is a failure with errno 4,
    // EINTR. The offered size shows the room left: 32, then 29 after "abc", then 27 after "de".
    const char* log;
  };
  // In the row with "ef", the probe's two bytes are added to a full vector of 4. It grows to 8
  // with 6 in use, which is why the last read is offered 2 bytes.
  const Case cases[] = {
      // Interrupted is retried, in the loop and in the probe.
      {{data("abc"), err(EINTR), data("de")}, 0, "ok", "abcde", "read(32)=3 read(29)=E4 read(29)=2 read(27)=0"},
      {{data("abcd"), err(EINTR)}, 4, "ok", "abcd", "read(4)=4 read(32)=E4 read(32)=0"},
      // The probe's bytes are appended and the loop goes on.
      {{data("abcd"), data("ef")}, 4, "ok", "abcdef", "read(4)=4 read(32)=2 read(2)=0"},
      // Other errors end the loop; the bytes stay.
      {{data("ab"), err(EIO)}, 0, "Uncategorized: I/O error (os error 5)", "ab", "read(32)=2 read(30)=E5"},
      {{data("abcd"), err(EIO)}, 4, "Uncategorized: I/O error (os error 5)", "abcd", "read(4)=4 read(32)=E5"},
      {{}, 0, "ok", "", "read(32)=0"},
  };
  for (const Case& c : cases) {
    ScriptReader r(c.steps);
    Vec<u8> v = Vec<u8>::with_capacity(c.start_cap);
    io::Result<usize> got = io::read_to_end(r, v);
    CHECK_EQ(outcome(got), cs(c.result));
    // The vector starts empty here, so the returned count and the final length agree. strlen works
    // because no row contains a zero byte.
    if (got.is_ok()) CHECK_EQ(got.unwrap_unchecked(), strlen(c.bytes));
    CHECK_EQ(vec_text(v), cs(c.bytes));
    CHECK_EQ(r.calls(), cs(c.log));
  }
}

VESK_TEST(read_to_end_zeroes_spare_bytes_once) {
  // The probe reader delivers 10 bytes per call up to 100 and records in seen how much of the
  // offered buffer was already initialised. Seven calls fill the 64 bytes (six of 10, then 4).
  // After the unrecorded 32-byte probe, 74 bytes sit in a capacity of 128: the 54 new spare bytes
  // start at 0, then show 44 and 34. The last 6 bytes leave 28 for the call that finds the end.
  InitProbe p(10, 100);
  Vec<u8> v = Vec<u8>::with_capacity(64);
  CHECK_EQ(io::read_to_end(p, v).unwrap(), usize(100));
  // 64 spare bytes zeroed once, then 10 used per round; the 32-byte probe
  // at the full buffer delivers 10 more and grows it, and the new spare
  // part starts uninitialised again.
  CHECK_EQ(debug(p.seen), str("[0, 54, 44, 34, 24, 14, 4, 0, 44, 34, 28]"));
}

VESK_TEST(read_to_end_from_a_pipe_in_pieces) {
  Pipe p = make_pipe();
  Vec<u8> all;
  // The value wraps modulo 256, and since 7 is odd the pattern repeats only after 256 bytes. A
  // lost or misplaced piece would therefore show up in the comparison.
  for (int i = 0; i < 5000; ++i) all.push(u8(i * 7));
  // Nobody reads while this runs on the same thread, so the data has to fit into the kernel's pipe
  // buffer. A payload larger than that buffer would block here forever.
  CHECK(io::write_all(p.w, all.as_slice()).is_ok());
  { FileDesc closing = ::std::move(p.w); }
  Vec<u8> got;
  // Existing content must stay in front and must not be counted: the call returns 5000 while the
  // length becomes 5004.
  got.extend_from_slice(bytes("head"));
  CHECK_EQ(io::read_to_end(p.r, got).unwrap(), usize(5000));
  CHECK(got.len() == 5004 && memcmp(got.as_ptr() + 4, all.as_ptr(), 5000) == 0);
}

VESK_TEST(read_to_string_table) {
  struct Case {
    // Content of the string before the call. It has to survive whatever the stream delivers, so a
    // failing row shows whether the string is cut back to exactly this length.
    const char* prefix;
    ::std::initializer_list<RStep> steps;
    const char* result;
    // The whole string afterwards. New bytes that are not valid UTF-8 are dropped together, even
    // their valid start: "y\xE2\x82" after "x" leaves "x". When the read itself fails, its error
    // is the one reported, and the bytes read so far stay only if they are valid, as "ab" does and
    // "a\xFF" does not.
    const char* after;
  };
  const Case cases[] = {
      {"", {data("a\xFF")}, "InvalidData: stream did not contain valid UTF-8", ""},
      {"", {data("ab"), err(EIO)}, "Uncategorized: I/O error (os error 5)", "ab"},
      {"", {data("a\xFF"), err(EIO)}, "Uncategorized: I/O error (os error 5)", ""},
      {"x", {data("yz")}, "ok", "xyz"},
      {"x", {data("\xE2\x82"), data("\xAC")}, "ok", "x\xE2\x82\xAC"},  // a character split across reads
      {"x", {data("y\xE2\x82")}, "InvalidData: stream did not contain valid UTF-8", "x"},
      {"x", {data("y"), err(EINTR), data("z")}, "ok", "xyz"},
  };
  for (const Case& c : cases) {
    ScriptReader r(c.steps);
    String s = String::from(str::from_utf8_unchecked(c.prefix, strlen(c.prefix)));
    io::Result<usize> got = io::read_to_string(r, s);
    CHECK_EQ(outcome(got), cs(c.result));
    // The count is in bytes and leaves out the prefix: the three-byte character split across two
    // reads gives 4 - 1 = 3.
    if (got.is_ok()) CHECK_EQ(got.unwrap_unchecked(), strlen(c.after) - strlen(c.prefix));
    CHECK_EQ(s.as_str(), str::from_utf8_unchecked(c.after, strlen(c.after)));
  }
}

// ---- exact reads and whole writes -------------------------------------------------------------

VESK_TEST(read_exact_table) {
  struct Case {
    ::std::initializer_list<RStep> steps;
    // Length of the slice to fill. For 0 no read is made at all, hence the empty log in the last
    // row.
    usize want;
    const char* result;
    const char* filled;  // the first bytes of the buffer afterwards
    const char* log;
  };
  // After "ab" of 4 the request shrinks to 2, and EINTR repeats it with the same size. The script
  // then holds "cdef", but only "cd" fits into the room that is left.
  const Case cases[] = {
      {{data("abcd")}, 10, "UnexpectedEof: failed to fill whole buffer", "abcd", "read(10)=4 read(6)=0"},
      {{data("ab"), err(EINTR), data("cdef")}, 4, "ok", "abcd", "read(4)=2 read(2)=E4 read(2)=2"},
      {{data("ab"), err(EIO)}, 4, "Uncategorized: I/O error (os error 5)", "ab", "read(4)=2 read(2)=E5"},
      {{}, 0, "ok", "", ""},
  };
  for (const Case& c : cases) {
    ScriptReader r(c.steps);
    // Must be at least as large as the biggest want, which is 10. Bytes that arrived before a
    // failure remain in it, which is what the comparison with filled relies on.
    u8 buf[16] = {};
    io::Result<Unit> got = io::read_exact(r, {buf, c.want});
    CHECK_EQ(outcome(got), cs(c.result));
    CHECK(memcmp(buf, c.filled, strlen(c.filled)) == 0);
    CHECK_EQ(r.calls(), cs(c.log));
  }
}

VESK_TEST(write_all_table) {
  struct Case {
    ::std::initializer_list<i64> steps;
    const char* result;
    const char* written;
    const char* log;
  };
  // A positive step is the number of bytes the writer accepts, a negative one the errno it fails
  // with. When the steps run out it takes what it is given. In the second row 2 of 5 leaves 3,
  // EINTR repeats the 3, 1 more leaves 2, and the unscripted last call takes both.
  const Case cases[] = {
      {{0}, "WriteZero: failed to write whole buffer", "", "write(5)=0"},
      {{2, -EINTR, 1}, "ok", "hello", "write(5)=2 write(3)=E4 write(3)=1 write(2)=2"},
      {{2, -EIO, 3}, "Uncategorized: I/O error (os error 5)", "he", "write(5)=2 write(3)=E5"},
      {{4, 0}, "WriteZero: failed to write whole buffer", "hell", "write(5)=4 write(1)=0"},
  };
  for (const Case& c : cases) {
    ScriptWriter w(c.steps);
    CHECK_EQ(outcome(io::write_all(w, bytes("hello"))), cs(c.result));
    // After a failure the bytes accepted earlier stay written. The error does not say how many
    // there were; only the stream's own content shows it.
    CHECK_EQ(w.written(), cs(c.written));
    CHECK_EQ(w.calls(), cs(c.log));
  }
  // Nothing to write: no call.
  ScriptWriter w;
  CHECK(io::write_all(w, bytes("")).is_ok());
  CHECK_EQ(w.calls(), str(""));
}

VESK_TEST(write_all_vectored_table) {
  struct Case {
    ::std::initializer_list<const char*> parts;
    ::std::initializer_list<i64> steps;
    const char* result;
    const char* written;
    const char* log;
    usize left;  // buffers left in the caller's description
  };
  // The number in writev() is the total of bytes offered, not the number of slices. For "", "ab",
  // "", "cd" with 3 accepted, the first two letters and "c" are gone and the next call offers just
  // "d". A list of empty slices has nothing to send and makes no call, so it does not end in
  // WriteZero.
  const Case cases[] = {
      {{"", "", ""}, {}, "ok", "", "", 0},
      {{}, {}, "ok", "", "", 0},
      {{"", "ab", "", "cd"}, {3}, "ok", "abcd", "writev(4)=3 writev(1)=1", 0},
      {{"ab", "cd"}, {1, -EINTR, 0}, "WriteZero: failed to write whole buffer", "a", "writev(4)=1 writev(3)=E4 writev(3)=0",
       2},
      {{"ab", "cd"}, {2, -EPIPE}, "BrokenPipe: Broken pipe (os error 32)", "ab", "writev(4)=2 writev(2)=E32", 1},
  };
  for (const Case& c : cases) {
    ScriptWriter w(c.steps);
    // Makes the scripted writer take the slices together in one call, so the log shows writev.
    w.vectored = true;
    // Room for the longest row, which has 4 parts. The filling loop does not check the index, so a
    // row with more than 8 parts needs a larger array.
    io::IoSlice slices[8];
    usize n = 0;
    for (const char* p : c.parts) slices[n++] = io::IoSlice(bytes(p));
    CHECK_EQ(outcome(io::write_all_vectored(w, {slices, n})), cs(c.result));
    CHECK_EQ(w.written(), cs(c.written));
    CHECK_EQ(w.calls(), cs(c.log));
  }
  // The caller's descriptions are changed in place: after "a" of "ab","cd"
  // the first describes "b".
  ScriptWriter w({1, 0});
  w.vectored = true;
  io::IoSlice two[] = {io::IoSlice(bytes("ab")), io::IoSlice(bytes("cd"))};
  // The first call accepts 1 byte and the second accepts 0, which ends the loop with WriteZero.
  // The array is passed as a view, so the progress made before the error can be seen in it.
  CHECK(io::write_all_vectored(w, two).is_err());
  CHECK_EQ(text(two[0].as_slice()), str("b"));
  CHECK_EQ(text(two[1].as_slice()), str("cd"));
}

VESK_TEST(io_slices_advance) {
  struct Case {
    ::std::initializer_list<usize> lens;
    usize n;
    const char* left;  // the lengths that remain, as a Debug list
  };
  // Advancing by 4 over 1, 2, 3 drops the 1 (3 to go), drops the 2 (1 to go) and shortens the 3 to
  // 2. Empty slices at the front go away even when n is 0, and an empty one directly after the
  // last consumed byte goes too, so the front of the result is never an empty slice.
  const Case cases[] = {
      {{1, 2, 3}, 0, "[1, 2, 3]"}, {{0, 0, 2}, 0, "[2]"}, {{1, 2, 3}, 3, "[3]"}, {{1, 2, 3}, 4, "[2]"},
      {{1, 2, 3}, 6, "[]"},        {{1, 2, 0}, 3, "[]"},  {{}, 0, "[]"},         {{0, 5}, 1, "[4]"},
  };
  // Only lengths are compared, so the slices may share this storage. It has to be at least as long
  // as the largest single length, 5.
  static const u8 pool[16] = {};
  for (const Case& c : cases) {
    io::IoSlice s[4];
    usize k = 0;
    for (usize l : c.lens) s[k++] = io::IoSlice(pool, l);
    ::std::span<io::IoSlice> view(s, k);
    // The view itself is changed: finished slices are cut off its front, so the loop below sees
    // just what remains.
    io::IoSlice::advance_slices(view, c.n);
    Vec<usize> lens;
    for (const io::IoSlice& x : view) lens.push(x.len);
    CHECK_EQ(debug(lens), cs(c.left));
  }
  // The same rules for writable buffers, and the start moves.
  u8 a[2], b[3];
  io::IoSliceMut m[] = {io::IoSliceMut(a, 2), io::IoSliceMut(b, 3)};
  ::std::span<io::IoSliceMut> mv(m);
  // 3 bytes use up the 2 of a and 1 of b, leaving a single slice that starts at b + 1 with length
  // 2.
  io::IoSliceMut::advance_slices(mv, 3);
  CHECK(mv.size() == 1 && mv[0].base == b + 1 && mv[0].len == 2);

  // A single slice may be advanced up to its exact length, as the 3 of 3 further down shows; one
  // byte more panics instead of wrapping the unsigned length.
  CHECK_EQ(panic_message([] {
             io::IoSlice one(bytes("abc"));
             one.advance(4);
           }),
           str("advancing IoSlice beyond its length"));
  CHECK_EQ(panic_message([] {
             u8 x[3];
             io::IoSliceMut one(x, 3);
             one.advance(4);
           }),
           str("advancing IoSlice beyond its length"));
  CHECK_EQ(panic_message([] {
             io::IoSlice s2[] = {io::IoSlice(bytes("ab")), io::IoSlice(bytes("c"))};
             ::std::span<io::IoSlice> v(s2);
             // The two slices hold 2 + 1 = 3 bytes together, so 4 runs past the end of the list,
             // and this check has its own message.
             io::IoSlice::advance_slices(v, 4);
           }),
           str("advancing io slices beyond their length"));
  io::IoSlice one(bytes("abc"));
  one.advance(3);
  CHECK_EQ(one.len, usize(0));
  CHECK_EQ(debug(io::IoSlice(bytes("\x01\x02"))), str("[1, 2]"));
}

// ---- formatted writes -------------------------------------------------------------------

namespace {
// Fails by itself, without any write failing.
struct Refuses {
  // No write has failed at this point, so write_fmt has no stream error to hand back and must
  // report its general "formatter error".
  core::fmt::Result fmt_display(core::fmt::Formatter&) const { return core::fmt::error(); }
};
// Swallows a failed write and reports success.
struct Swallows {
  // Two writes, so that with a failing stream a second stored error has to replace the first one.
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const {
    (void)f.write_str("lost");
    (void)f.write_str("again");
    return core::fmt::ok();
  }
};
// Refuses every write with an error that owns heap memory.
struct Boxed : io::WriteExt<Boxed> {
  usize calls = 0;
  io::Result<usize> write(::std::span<const u8>) {
    ++calls;
    // A fresh error with its own allocation per call. If a stored error were overwritten or
    // dropped without being freed, the memory check would show a leak.
    return core::Err(io::Error::new_(ErrorKind::Other, "boxed failure"));
  }
  io::Result<Unit> flush() { return core::Ok(); }
};
}  // namespace

VESK_TEST(write_fmt_rules) {
  ScriptWriter ok;
  CHECK(VESK_WRITE(ok, "{}-{}", 1, "two").is_ok());
  CHECK_EQ(ok.written(), str("1-two"));

  ScriptWriter refuses;
  // The literal "a" goes out before the argument is formatted and is not taken back; "b" is never
  // reached.
  CHECK_EQ(outcome(VESK_WRITE(refuses, "a{}b", Refuses{})), str("Uncategorized: formatter error"));
  CHECK_EQ(refuses.written(), str("a"));

  // The first failed write ends the formatting and is returned.
  ScriptWriter fails({1, -EIO});
  // The stream takes 1 of the 2 bytes of "xy" and fails on the other. Neither the number nor "z"
  // is attempted, as the log shows.
  CHECK_EQ(outcome(VESK_WRITE(fails, "xy{}z", 5)), str("Uncategorized: I/O error (os error 5)"));
  CHECK_EQ(fails.calls(), str("write(2)=1 write(1)=E5"));

  // A stored error that a routine swallowed is dropped (and freed: the
  // memcheck run sees no leak); the second replaces the first.
  Boxed b;
  // The result of the formatting decides: the routine reported success, so the call succeeds
  // although both writes failed.
  CHECK(VESK_WRITE(b, "{}", Swallows{}).is_ok());
  CHECK_EQ(b.calls, usize(2));
  Boxed b2;
  // Here the literal "x" fails in the formatting itself, before the argument's routine could hide
  // anything, so the stored error is returned.
  CHECK_EQ(outcome(VESK_WRITE(b2, "x{}", Swallows{})), str("Other: boxed failure"));

  // Through the free function, for a writer without members: a byte buffer.
  Vec<u8> v;
  CHECK(io::write_fmt(v, VESK_FORMAT_ARGS("{:>4}|", 7)).is_ok());
  CHECK_EQ(vec_text(v), str("   7|"));
}

// ---- buffered reading algorithms -------------------------------------------------------------

namespace {
// A buffered reader over fixed chunks: fill_buf shows what is left of the
// current chunk (moving to the next when it is used up); calls are logged.
struct Chunks : io::ReadExt<Chunks>, io::BufReadExt<Chunks> {
  // The steps point to their bytes and do not own them, so the data given to a Chunks must outlive
  // it. The tests pass literals or an array of the same scope.
  Vec<RStep> steps;
  // at is the index of the current step and pos the number of bytes of it already consumed.
  usize at = 0, pos = 0;
  String log;
  Chunks(::std::initializer_list<RStep> s) {
    for (const RStep& x : s) steps.push(x);
  }
  io::Result<::std::span<const u8>> fill_buf() {
    // Moving on is put off until the next call, so consuming the last byte of a chunk touches
    // nothing further. Error steps are kept out of this test; otherwise one could be passed over
    // without being reported.
    if (at < steps.len() && pos == steps[at].len && !steps[at].error) ++at, pos = 0;
    // Once reached, the end is permanent: at no longer changes and later calls return an empty
    // span again.
    if (at == steps.len()) {
      (void)VESK_WRITE(log, " fill=0");
      return core::Ok(::std::span<const u8>());
    }
    if (steps[at].error) {
      // Stepping past the error reports it once, so a caller that retries after EINTR gets the
      // next chunk. pos is already 0 here, because it was reset when this step was reached.
      int e = steps[at++].error;
      (void)VESK_WRITE(log, " fill=E{}", e);
      return core::Err(io::Error::from_raw_os_error(e));
    }
    ::std::span<const u8> s(reinterpret_cast<const u8*>(steps[at].data) + pos, steps[at].len - pos);
    (void)VESK_WRITE(log, " fill={}", s.size());
    return core::Ok(s);
  }
  // n is not checked; it must not exceed the length of the span that fill_buf returned last. Zero
  // is allowed, and read_until does pass it at the end of the stream.
  void consume(usize n) {
    (void)VESK_WRITE(log, " consume({})", n);
    pos += n;
  }
  // Built from fill_buf and consume, so a plain read shows up in the log as these two calls and
  // shares their position. A request smaller than the chunk leaves the rest for the next call.
  io::Result<usize> read(::std::span<u8> out) {
    io::Result<::std::span<const u8>> a = fill_buf();
    if (a.is_err()) return core::Err(::std::move(a.unwrap_err_unchecked()));
    usize n = a.unwrap_unchecked().size() < out.size() ? a.unwrap_unchecked().size() : out.size();
    memcpy(out.data(), a.unwrap_unchecked().data(), n);
    consume(n);
    return core::Ok(n);
  }
  // Log entries begin with a space, and the first one is cut off here. An empty log has no such
  // byte, hence the separate case.
  str calls() const { return log.len() ? log.as_str().get(1, log.len()).unwrap() : str(""); }
};
}  // namespace

VESK_TEST(read_until_table) {
  struct Case {
    ::std::initializer_list<RStep> steps;
    const char* result;
    const char* got;
    const char* log;
  };
  // In the second row the search goes on in "c\nd": two of its three bytes are consumed and "d"
  // stays in the reader for later. Without a delimiter the end of the stream finishes the piece,
  // which shows as an empty fill followed by consume(0).
  const Case cases[] = {
      // The delimiter ends a refill: the next chunk is not touched.
      {{data("ab\n"), data("cd")}, "ok", "ab\n", "fill=3 consume(3)"},
      {{data("ab"), data("c\nd")}, "ok", "abc\n", "fill=2 consume(2) fill=3 consume(2)"},
      {{data("ab"), data("cd")}, "ok", "abcd", "fill=2 consume(2) fill=2 consume(2) fill=0 consume(0)"},
      {{data("a"), err(EINTR), data("\n")}, "ok", "a\n", "fill=1 consume(1) fill=E4 fill=1 consume(1)"},
      {{data("a"), err(EIO)}, "Uncategorized: I/O error (os error 5)", "a", "fill=1 consume(1) fill=E5"},
  };
  for (const Case& c : cases) {
    Chunks r(c.steps);
    Vec<u8> out;
    io::Result<usize> got = io::read_until(r, '\n', out);
    CHECK_EQ(outcome(got), cs(c.result));
    // The delimiter is part of the output and of the count.
    if (got.is_ok()) CHECK_EQ(got.unwrap_unchecked(), strlen(c.got));
    CHECK_EQ(vec_text(out), cs(c.got));
    CHECK_EQ(r.calls(), cs(c.log));
  }
}

VESK_TEST(read_line_lines_and_split) {
  // read_line keeps the line feed and cuts back invalid UTF-8.
  Chunks r({data("one\ntw"), data("o\r\n\xFF\n")});
  String line = String::from("> ");
  // Counts the bytes added, "one\n", and not the "> " that was there before.
  CHECK_EQ(r.read_line(line).unwrap(), usize(4));
  CHECK_EQ(line.as_str(), str("> one\n"));
  // The line is put together from "tw" and "o\r\n" of the next chunk; read_line keeps the carriage
  // return too.
  CHECK_EQ(r.read_line(line).unwrap(), usize(5));
  CHECK_EQ(line.as_str(), str("> one\ntwo\r\n"));
  // The bad bytes have been read from the stream, but the string goes back to its length from
  // before this call, so the earlier lines stay intact.
  CHECK_EQ(outcome(r.read_line(line)), str("InvalidData: stream did not contain valid UTF-8"));
  CHECK_EQ(line.as_str(), str("> one\ntwo\r\n"));

  // lines strips "\n" and "\r\n" and hands errors out as items.
  Chunks l({data("a\nb\r\n\nc"), err(EIO)});
  Vec<String> got;
  String errors;
  for (auto&& item : io::lines(l)) {
    if (item.is_ok())
      got.push(::std::move(item.unwrap_unchecked()));
    else
      errors.push_str(outcome(item).as_str());
    // An error item does not end the iteration by itself. The limit stops the test if the iterator
    // would hand out lines without end.
    if (got.len() > 10) break;
  }
  // "c" is followed by the failing refill: that line is the error item.
  CHECK_EQ(debug(got), str("[\"a\", \"b\", \"\"]"));
  CHECK_EQ(errors.as_str(), str("Uncategorized: I/O error (os error 5)"));

  Chunks s({data("x,,y,"), data("z")});
  Vec<String> parts;
  // split works on bytes and removes the delimiter, so each piece has to pass the UTF-8 check
  // here. The empty piece between the two commas is kept, and "z" ends with the stream instead of
  // a comma.
  for (auto&& item : s.split(',')) parts.push(String::from_utf8(::std::move(item).unwrap()).unwrap());
  CHECK_EQ(debug(parts), str("[\"x\", \"\", \"y\", \"z\"]"));

  // A reader taken by value.
  Vec<String> owned;
  // The reader is a temporary, so the iterator has to own it for the length of the loop and cannot
  // just refer to it.
  for (auto&& item : io::lines(Chunks({data("p\nq")}))) owned.push(::std::move(item).unwrap());
  CHECK_EQ(debug(owned), str("[\"p\", \"q\"]"));
}

// The string rule of read_line at every line length around the short-line
// check (8-byte words up to 64 bytes, the full validator beyond): a line of
// 'a's with one non-ASCII byte at each position: 0xFF and a lone
// continuation byte are invalid; 0xC3 starts a valid two-byte character
// when the next byte completes it, and is invalid before the line feed.
VESK_TEST(read_line_validates_every_length) {
  const u8 marks[] = {0xFF, 0x80, 0xC3};
  // Runs well past the 64-byte limit on both sides, and through lengths that are not a multiple of
  // 8, so the marked byte lands in full words as well as in the remainder.
  for (usize len = 1; len <= 80; ++len)
    for (u8 mark : marks)
      for (usize at = 0; at < len; ++at) {
        u8 line[96];
        for (usize i = 0; i < len; ++i) line[i] = 'a';
        line[at] = mark;
        // 0xC3 0xA9 is a valid two-byte character. In the last position there is no room for the
        // second byte, and the line feed that follows makes the sequence invalid.
        if (mark == 0xC3 && at + 1 < len) line[at + 1] = 0xA9;
        line[len] = '\n';
        bool valid = mark == 0xC3 && at + 1 < len;
        Chunks r({data(reinterpret_cast<const char*>(line), len + 1)});
        String got = String::from("> ");
        io::Result<usize> n = r.read_line(got);
        CHECK_EQ(n.is_ok(), valid);
        // A valid line adds len bytes and the line feed to the 2 of "> ", so len 2 gives 5. An
        // invalid one must leave just the 2.
        CHECK_EQ(got.len(), valid ? len + 3 : usize(2));
      }
}

// ---- copying -------------------------------------------------------------------------------

VESK_TEST(copy_through_the_stack_buffer) {
  static char big[20000];
  for (usize i = 0; i < sizeof big; ++i) big[i] = char('a' + i % 26);
  ScriptReader r({data(big, sizeof big), err(EINTR), data("tail")});
  // The first write accepts 100 bytes, so copy must write the other 8092 of the same block before
  // it reads again.
  ScriptWriter w({100});
  CHECK_EQ(io::copy(r, w).unwrap(), u64(sizeof big + 4));
  // 20000 bytes are two full blocks of 8192 and a rest of 3616. A short read does not end the
  // copy; only a read of 0 does.
  CHECK_EQ(r.calls(), str("read(8192)=8192 read(8192)=8192 read(8192)=3616 read(8192)=E4 read(8192)=4 read(8192)=0"));
  CHECK(w.steps.len() == 1 && w.calls().starts_with("write(8192)=100 write(8092)=8092 write(8192)=8192"));
  CHECK(w.out.len() == sizeof big + 4 && memcmp(w.out.as_ptr(), big, sizeof big) == 0);

  ScriptReader r2({data("abc"), err(EIO)});
  ScriptWriter w2;
  CHECK_EQ(outcome(io::copy(r2, w2)), str("Uncategorized: I/O error (os error 5)"));
  // What was read before the error has already been written and stays there.
  CHECK_EQ(w2.written(), str("abc"));
  ScriptReader r3({data("abc")});
  ScriptWriter w3({0});
  CHECK_EQ(outcome(io::copy(r3, w3)), str("WriteZero: failed to write whole buffer"));

  // Pipe to file.
  Pipe p = make_pipe();
  CHECK(io::write_all(p.w, bytes("through a pipe")).is_ok());
  { FileDesc closing = ::std::move(p.w); }
  FileDesc f = temp_file_with(bytes(""));
  CHECK_EQ(io::copy(p.r, f).unwrap(), u64(14));
  char back[32] = {};
  // pread takes its own offset, so the check does not depend on the file position, which copy has
  // left at 14.
  CHECK(pread(f.as_raw_fd(), back, sizeof back, 0) == 14 && memcmp(back, "through a pipe", 14) == 0);
}

// ---- the memory streams ------------------------------------------------------------------------

VESK_TEST(empty_repeat_and_sink) {
  io::Empty e = io::empty();
  u8 buf[8];
  CHECK_EQ(e.read(buf).unwrap(), usize(0));
  // An empty stream has no position to move: a seek forward by 5 still reports 0.
  CHECK_EQ(io::seek(e, io::SeekFrom::Current(5)).unwrap(), u64(0));
  CHECK_EQ(io::stream_position(e).unwrap(), u64(0));
  CHECK_EQ(io::stream_len(e).unwrap(), u64(0));
  Vec<u8> v;
  CHECK_EQ(io::read_to_end(e, v).unwrap(), usize(0));
  // Written bytes are accepted in full and dropped, so writers do not run into WriteZero.
  CHECK_EQ(e.write(bytes("gone")).unwrap(), usize(4));
  CHECK(VESK_WRITE(e, "{}", 1).is_ok());
  CHECK_EQ(debug(e), str("Empty { .. }"));

  io::Repeat r = io::repeat('z');
  u8 region[10];
  io::BorrowedBuf bb(region, 10);
  io::BorrowedCursor c = bb.unfilled();
  // An endless source fills the whole unfilled part in one call, and the bytes count as
  // initialised as well.
  CHECK(io::read_buf(r, c).is_ok());
  CHECK(bb.len() == 10 && bb.init_len() == 10 && memcmp(region, "zzzzzzzzzz", 10) == 0);
  u8 a[2], b3[3];
  io::IoSliceMut parts[] = {io::IoSliceMut(a, 2), io::IoSliceMut(b3, 3)};
  // Both slices are filled in one call, so the count is 2 + 3.
  CHECK_EQ(io::read_vectored(r, parts).unwrap(), usize(5));
  CHECK(r.read_exact({a, 2}).is_ok() && a[1] == 'z');
  CHECK_EQ(debug(r), str("Repeat { .. }"));

  io::Sink s = io::sink();
  io::IoSlice two[] = {io::IoSlice(bytes("ab")), io::IoSlice(bytes("cde"))};
  CHECK_EQ(s.write_vectored(two).unwrap(), usize(5));
  CHECK(s.write_all(bytes("x")).is_ok());
  CHECK_EQ(debug(s), str("Sink { .. }"));
}

VESK_TEST(byte_buffer_and_spans_as_streams) {
  Vec<u8> v;
  io::IoSlice parts[] = {io::IoSlice(bytes("0123456789")), io::IoSlice(bytes("")), io::IoSlice(bytes("abcdefghij"))};
  CHECK_EQ(io::write_vectored(v, parts).unwrap(), usize(20));
  CHECK_EQ(v.capacity(), usize(20));  // one reservation for the total
  CHECK(io::write_all(v, bytes("!")).is_ok());
  CHECK(io::flush(v).is_ok());
  CHECK_EQ(vec_text(v), str("0123456789abcdefghij!"));

  ::std::span<const u8> src = bytes("hello world");
  u8 out[5];
  // The span is its own position: reading moves its start forward, so src afterwards describes
  // what is left.
  CHECK_EQ(io::read(src, out).unwrap(), usize(5));
  CHECK_EQ(text(src), str(" world"));
  CHECK_EQ(outcome(io::read_exact(src, {out, 5})), str("ok"));
  // After "hello" and " worl" a single "d" remains, too little for 5 bytes.
  CHECK_EQ(outcome(io::read_exact(src, {out, 5})), str("UnexpectedEof: failed to fill whole buffer"));
  ::std::span<const u8> lines_src = bytes("l1\nl2");
  Vec<u8> l;
  CHECK_EQ(io::read_until(lines_src, '\n', l).unwrap(), usize(3));
  CHECK_EQ(text(lines_src), str("l2"));

  u8 room[4];
  ::std::span<u8> dst(room);
  // The span shrinks from the front as it is written. Four bytes fit, then the empty span accepts
  // 0, which write_all reports as WriteZero.
  CHECK_EQ(outcome(io::write_all(dst, bytes("abcdef"))), str("WriteZero: failed to write whole buffer"));
  CHECK(dst.empty() && memcmp(room, "abcd", 4) == 0);
}

// ---- the read buffer ---------------------------------------------------------------------------

VESK_TEST(borrowed_buffer_and_cursor) {
  u8 region[8];
  // The third argument declares the first 3 bytes initialised while none are filled. The counts
  // keep the order filled <= init <= capacity.
  io::BorrowedBuf bb(region, 8, 3);
  CHECK_EQ(debug(bb), str("BorrowedBuf { init: 3, filled: 0, capacity: 8 }"));
  io::BorrowedCursor c = bb.unfilled();
  // Two bytes fit inside the 3 initialised ones, so init does not move; it rises only when filled
  // passes it.
  c.append(bytes("ab"));
  CHECK_EQ(debug(bb), str("BorrowedBuf { init: 3, filled: 2, capacity: 8 }"));
  io::BorrowedCursor c2 = bb.unfilled();
  // start is the filled count at the time the cursor was made, and written() is measured from
  // there: 6 - 2 = 4 after the next write.
  CHECK_EQ(debug(c2), str("BorrowedCursor { buf: BorrowedBuf { init: 3, filled: 2, capacity: 8 }, start: 2 }"));
  CHECK(VESK_WRITE(c2, "{}", 1234).is_ok());  // a cursor is a writer
  CHECK_EQ(text(bb.filled()), str("ab1234"));
  CHECK_EQ(c2.written(), usize(4));
  CHECK_EQ(bb.init_len(), usize(6));
  // Clearing resets the filled count but keeps init, so a buffer that is used again need not be
  // initialised a second time.
  bb.clear();
  CHECK(bb.len() == 0 && bb.init_len() == 6);
  io::BorrowedBuf over(region, 4, 99);  // init never exceeds the capacity
  CHECK_EQ(over.init_len(), usize(4));

  CHECK_EQ(panic_message([] {
             u8 r[4];
             io::BorrowedBuf b(r, 4);
             io::BorrowedCursor k = b.unfilled();
             k.append(bytes("abcde"));
           }),
           str("assertion failed: self.capacity() >= buf.len()"));
  // Formatting into a cursor that is too small panics as append does, instead of returning a write
  // error.
  CHECK_EQ(panic_message([] {
             u8 r[4];
             io::BorrowedBuf b(r, 4);
             io::BorrowedCursor k = b.unfilled();
             (void)VESK_WRITE(k, "{}", 123456);
           }),
           str("assertion failed: self.capacity() >= buf.len()"));
  CHECK_EQ(panic_message([] {
             u8 r[4];
             io::BorrowedBuf b(r, 4);
             b.unfilled().advance(5);
           }),
           str("a reader reported 5 bytes read into a buffer with room for 4"));
}

VESK_TEST(a_reader_claiming_more_than_its_buffer_panics) {
  // Every algorithm that takes a count from read() refuses one beyond the
  // buffer instead of moving past it.
  CHECK_EQ(panic_message([] {
             // over(9) makes the reader claim 9 bytes whatever size it is offered.
             ScriptReader r({over(9)});
             u8 region[8];
             io::BorrowedBuf b(region, 8);
             io::BorrowedCursor c = b.unfilled();
             (void)io::read_buf(r, c);
           }),
           str("a reader reported 9 bytes read into a buffer with room for 8"));
  CHECK_EQ(panic_message([] {
             // The limit is the room left, not the whole buffer: after "ab" 2 of the 4 bytes
             // remain, so a claim of 3 is already too much.
             ScriptReader r({data("ab"), over(3)});
             u8 buf[4];
             (void)io::read_exact(r, {buf, 4});
           }),
           str("a reader reported 3 bytes read into a buffer with room for 2"));
  CHECK_EQ(panic_message([] {
             ScriptReader r({over(40)});
             Vec<u8> v;
             (void)io::read_to_end(r, v);
           }),
           str("a reader reported 40 bytes read into a buffer with room for 32"));
  CHECK_EQ(panic_message([] {
             // "abcd" fills the capacity of 4, so the false count comes from the 32-byte probe and
             // shows that this path checks it too.
             ScriptReader r({data("abcd"), over(33)});
             Vec<u8> v = Vec<u8>::with_capacity(4);
             (void)io::read_to_end(r, v);
           }),
           str("a reader reported 33 bytes read into a buffer with room for 32"));
  // And a writer claiming more than it was given.
  struct Liar : io::WriteExt<Liar> {
    // Claims one byte more than it got: 4 for the 3 bytes of "abc".
    io::Result<usize> write(::std::span<const u8> b) { return core::Ok(b.size() + 1); }
    io::Result<Unit> flush() { return core::Ok(); }
  };
  CHECK_EQ(panic_message([] {
             Liar l;
             (void)l.write_all(bytes("abc"));
           }),
           str("a writer reported 4 bytes written of 3 given"));
  CHECK_EQ(panic_message([] {
             Liar l;
             io::IoSlice s[] = {io::IoSlice(bytes("abc"))};
             (void)l.write_all_vectored(s);
           }),
           str("advancing io slices beyond their length"));
}

// ---- seeking, type-erased views --------------------------------------------------------------------

namespace {
// An in-memory seekable stream of a given length that logs its seeks.
struct Seekable : io::SeekExt<Seekable> {
  u64 pos = 0, len = 50;
  String log;
  io::Result<u64> seek(io::SeekFrom to) {
    (void)VESK_WRITE(log, "{:?} ", to);
    // Start offsets are unsigned and taken as they are, while End and Current add a signed offset
    // to the length or the position. A target past the end is allowed; a negative one fails and
    // leaves pos alone.
    i64 base = to.kind == io::SeekFrom::Kind::Start ? 0 : to.kind == io::SeekFrom::Kind::End ? i64(len) : i64(pos);
    i64 at = to.kind == io::SeekFrom::Kind::Start ? i64(to.offset) : base + to.signed_offset();
    if (at < 0) return core::Err(io::Error(ErrorKind::InvalidInput));
    pos = u64(at);
    return core::Ok(pos);
  }
};
}  // namespace

VESK_TEST(seek_defaults_and_seek_from_debug) {
  CHECK_EQ(debug(io::SeekFrom::Start(5)), str("Start(5)"));
  CHECK_EQ(debug(io::SeekFrom::End(-2)), str("End(-2)"));
  CHECK_EQ(debug(io::SeekFrom::Current(0)), str("Current(0)"));
  Seekable s;
  s.pos = 7;
  // The length is found by asking for the position, seeking to the end and going back to 7. The
  // final seek matters, because the caller must not notice that the stream was moved.
  CHECK_EQ(s.stream_len().unwrap(), u64(50));
  CHECK_EQ(s.pos, u64(7));
  CHECK_EQ(s.log.as_str(), str("Current(0) End(0) Start(7) "));
  s.log.clear();
  CHECK_EQ(s.stream_position().unwrap(), u64(7));
  CHECK(s.rewind().is_ok() && s.pos == 0);
  s.pos = 50;
  s.log.clear();
  CHECK_EQ(io::stream_len(s).unwrap(), u64(50));
  CHECK_EQ(s.log.as_str(), str("Current(0) End(0) "));  // already at the end: no seek back
}

VESK_TEST(type_erased_views) {
  ScriptReader r({data("abcdef")});
  // The view refers to r and keeps no position of its own, so r must outlive it and reads through
  // either one continue where the other stopped.
  io::DynRead dr = io::DynRead::of(r);
  u8 buf[4];
  CHECK(io::read_exact(dr, {buf, 4}).is_ok());
  String rest;
  CHECK_EQ(dr.read_to_string(rest).unwrap(), usize(2));
  CHECK_EQ(rest.as_str(), str("ef"));

  ScriptWriter w({1});
  w.vectored = true;
  io::DynWrite dw = io::DynWrite::of(w);
  // The view passes on the writer's own answer, so code that chooses between gathered and single
  // writes decides the same way as with w itself.
  CHECK(dw.is_write_vectored());
  io::IoSlice two[] = {io::IoSlice(bytes("ab")), io::IoSlice(bytes("c"))};
  CHECK(dw.write_all_vectored(two).is_ok());
  CHECK(VESK_WRITE(dw, "{}", 42).is_ok());
  CHECK(dw.flush().is_ok());
  CHECK_EQ(w.written(), str("abc42"));
  // Three bytes are offered, 1 is accepted and the other 2 follow, across the border of the two
  // slices. The formatted write and the flush then reach the same writer.
  CHECK_EQ(w.calls(), str("writev(3)=1 writev(2)=2 write(2)=2 flush"));

  // A view is itself a stream for the generic algorithms.
  const FileDesc f = temp_file_with(bytes("file text"));
  io::DynRead df = io::DynRead::of(f);
  Vec<u8> all;
  CHECK_EQ(io::read_to_end(df, all).unwrap(), usize(9));
  CHECK_EQ(vec_text(all), str("file text"));
}

// ---- adapters and the in-memory cursor -------------------------------------------------------

VESK_TEST(take_chain_bytes) {
  ScriptReader r({data("abcdefgh")});
  // The reader is held by reference, so its position moves along with the adapter and r can still
  // be used afterwards.
  io::Take<ScriptReader&> t = io::take(r, 5);
  Vec<u8> v;
  CHECK_EQ(io::read_to_end(t, v).unwrap(), usize(5));
  CHECK_EQ(vec_text(v), str("abcde"));
  CHECK_EQ(t.limit(), u64(0));
  u8 rest[8];
  CHECK_EQ(r.read(rest).unwrap(), usize(3));  // the borrowed reader goes on where the limit stopped
  // Take over a buffered reader limits fill_buf too.
  ::std::span<const u8> src = bytes("line one\nline two\n");
  auto head = io::take(src, 6);
  String line;
  // The limit acts as the end of the stream, so the line comes back without a line feed after 6
  // bytes.
  CHECK_EQ(io::read_line(head, line).unwrap(), usize(6));
  CHECK_EQ(line.as_str(), str("line o"));
  CHECK_EQ(text(src), str("ne\nline two\n"));

  // The border between the two parts is not a line end: "c" from the first and "d" from the second
  // form one line.
  auto both = io::chain(::std::span<const u8>(bytes("ab\nc")), ::std::span<const u8>(bytes("d\nef")));
  Vec<String> lines;
  for (auto&& l : io::lines(both)) lines.push(::std::move(l).unwrap());
  CHECK_EQ(debug(lines), str("[\"ab\", \"cd\", \"ef\"]"));
  ScriptReader a({data("xy")}), b({err(EIO)});
  auto failing = io::chain(a, b);
  Vec<u8> got;
  // The end of a leads on to b, whose error ends the read; the bytes from a are kept.
  CHECK_EQ(outcome(io::read_to_end(failing, got)), str("Uncategorized: I/O error (os error 5)"));
  CHECK_EQ(vec_text(got), str("xy"));

  ScriptReader s({data("a"), err(EINTR), data("b"), err(EIO)});
  String seen;
  // EINTR is retried inside the iterator and gives no item, while EIO arrives as one. The script
  // is used up after it, and the loop ends.
  for (auto&& item : io::bytes(s)) {
    if (item.is_ok())
      seen.push(char32_t(item.unwrap_unchecked()));
    else
      seen.push_str(outcome(item).as_str());
  }
  CHECK_EQ(seen.as_str(), str("abUncategorized: I/O error (os error 5)"));

  ScriptReader whole({data("text "), data("in parts")});
  CHECK_EQ(io::read_to_string(whole).unwrap().as_str(), str("text in parts"));
  ScriptReader bad({data("\xC3")});
  CHECK_EQ(outcome(io::read_to_string(bad)), str("InvalidData: stream did not contain valid UTF-8"));
}

VESK_TEST(cursor_table) {
  // Seeks from each base: the resulting position, or the error.
  struct Case {
    io::SeekFrom to;
    const char* result;
  };
  // With 10 bytes and a start at position 4, End(5) gives 15, as positions past the end are
  // allowed. End(-11) and Current(-5) would both come to -1 and are refused.
  const Case cases[] = {
      {io::SeekFrom::Start(3), "3"},        {io::SeekFrom::Start(100), "100"},
      {io::SeekFrom::End(-2), "8"},         {io::SeekFrom::End(5), "15"},
      {io::SeekFrom::Current(-4), "0"},     {io::SeekFrom::Current(2), "6"},
      {io::SeekFrom::End(-11), "InvalidInput: invalid seek to a negative or overflowing position"},
      {io::SeekFrom::Current(-5), "InvalidInput: invalid seek to a negative or overflowing position"},
  };
  for (const Case& c : cases) {
    io::Cursor<::std::span<const u8>> cur(bytes("0123456789"));
    cur.set_position(4);
    io::Result<u64> r = cur.seek(c.to);
    // A position is turned into text as well, so a single column can hold either the number or the
    // error.
    CHECK_EQ(r.is_ok() ? VESK_FORMAT("{}", r.unwrap_unchecked()) : outcome(r), cs(c.result));
    if (r.is_err()) CHECK_EQ(cur.position(), u64(4));  // a failed seek leaves the position
  }
  io::Cursor<::std::span<const u8>> cur(bytes("0123456789"));
  cur.set_position(20);
  u8 b[4];
  CHECK_EQ(cur.read(b).unwrap(), usize(0));  // past the end reads nothing
  cur.set_position(8);
  // The two remaining bytes are consumed before the end is noticed, so the position is 10 and not
  // 8 after the failure.
  CHECK_EQ(outcome(cur.read_exact(b)), str("UnexpectedEof: failed to fill whole buffer"));
  CHECK_EQ(cur.position(), u64(10));
  cur.set_position(2);
  Vec<u8> l;
  // Reads "2345" from position 2, delimiter included, and stops at 6. The length query that
  // follows has to leave that position as it is.
  CHECK_EQ(cur.read_until('5', l).unwrap(), usize(4));
  CHECK_EQ(io::stream_len(cur).unwrap(), u64(10));
  CHECK_EQ(cur.position(), u64(6));

  // Writing into a growable buffer: overwrite, extend, fill a gap with zeros.
  io::Cursor<Vec<u8>> w;
  CHECK(w.write_all(bytes("hello")).is_ok());
  w.set_position(1);
  CHECK(VESK_WRITE(w, "{}", "ipp").is_ok());
  CHECK_EQ(vec_text(w.get_ref()), str("hippo"));
  // The content ends at 5, so writing at 7 fills bytes 5 and 6 with zeros before the "!" (33) goes
  // in, and the position ends at 8.
  w.set_position(7);
  CHECK(w.write_all(bytes("!")).is_ok());
  CHECK_EQ(debug(w), str("Cursor { inner: [104, 105, 112, 112, 111, 0, 0, 33], pos: 8 }"));
  // Into a fixed span: stops at its end.
  u8 room[4];
  io::Cursor<::std::span<u8>> fixed{::std::span<u8>(room)};
  // A fixed span cannot grow: 4 of 6 bytes are taken, further writes return 0, and write_all turns
  // that into WriteZero.
  CHECK_EQ(fixed.write(bytes("abcdef")).unwrap(), usize(4));
  CHECK_EQ(fixed.write(bytes("g")).unwrap(), usize(0));
  CHECK_EQ(outcome(fixed.write_all(bytes("g"))), str("WriteZero: failed to write whole buffer"));
  CHECK(memcmp(room, "abcd", 4) == 0);
}
