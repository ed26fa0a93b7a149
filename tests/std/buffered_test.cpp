// Buffered streams over scripted inner streams: returned counts, error
// texts, buffer contents and the exact inner call log, one table per rule.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "harness.hpp"
#include "io_script.hpp"
#include "vesk/std/io/buffered/mod.hpp"
#include "vesk/std/sys/unix/fd.hpp"

using namespace vesk;
using namespace io_script;
using core::str;
using alloc::String;
using alloc::Vec;
namespace io = vesk::std::io;
using io::ErrorKind;
using vesk::std::sys::unix::fd::FileDesc;

namespace {

// Runs the writes (each a text; "~" before a text means write_all, "^" a
// flush_buf) through a writer and reports the results as "n", "ok" or the
// error outcome, space-separated.
template <class Wr>
String run_writes(Wr& w, ::std::initializer_list<const char*> ops) {
  String out;
  for (const char* op : ops) {
    if (out.len()) out.push_str(" ");
    if (op[0] == '~') {
      out.push_str(outcome(w.write_all(bytes(op + 1))).as_str());
    } else if (op[0] == '^') {
      if constexpr (requires { w.flush_buf(); })
        out.push_str(outcome(w.flush_buf()).as_str());
      else
        out.push_str(outcome(w.buf_writer_mut().flush_buf()).as_str());
    } else {
      io::Result<usize> r = w.write(bytes(op));
      if (r.is_ok())
        (void)VESK_WRITE(out, "{}", r.unwrap_unchecked());
      else
        out.push_str(outcome(r).as_str());
    }
  }
  return out;
}

struct Rng {
  u64 s;
  u64 next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  usize below(usize n) { return usize(next() % n); }
};

String repeated(char c, usize n) {
  String s;
  for (usize i = 0; i < n; ++i) s.push(char32_t(c));
  return s;
}

}  // namespace

// ---- BufWriter ---------------------------------------------------------------------------------

VESK_TEST(buf_writer_buffers_only_below_the_spare_room) {
  String k1024 = repeated('x', 1024), k1023 = repeated('y', 1023), k1020 = repeated('z', 1020);
  {
    ScriptWriter inner;
    io::BufWriter<io::Ref<ScriptWriter>> w(1024, io::by_ref(inner));
    CHECK_EQ(w.write(k1024.as_bytes()).unwrap(), usize(1024));  // exactly the capacity: straight through
    CHECK_EQ(inner.calls(), str("write(1024)=1024"));
    CHECK_EQ(w.buffer().size(), usize(0));
    CHECK_EQ(w.write(k1023.as_bytes()).unwrap(), usize(1023));  // fills to the last byte: buffered
    CHECK_EQ(inner.calls(), str("write(1024)=1024"));
    CHECK_EQ(w.buffer().size(), usize(1023));
  }
  {
    ScriptWriter inner;
    io::BufWriter<io::Ref<ScriptWriter>> w(1024, io::by_ref(inner));
    CHECK(w.write_all(k1020.as_bytes()).is_ok());
    CHECK_EQ(w.write(bytes("0123456789")).unwrap(), usize(10));  // flushes the 1020, buffers the 10
    CHECK_EQ(inner.calls(), str("write(1020)=1020"));
    CHECK_EQ(text(w.buffer()), str("0123456789"));
  }
}

VESK_TEST(buf_writer_table) {
  struct Case {
    usize cap;
    ::std::initializer_list<i64> steps;
    ::std::initializer_list<const char*> ops;
    const char* results;
    const char* log;
    const char* buffered;
  };
  const Case cases[] = {
      // An inner write of 0 during a flush: the unwritten bytes stay.
      {8, {3, 0}, {"hello", "^"}, "5 WriteZero: failed to write the buffered data", "write(5)=3 write(2)=0", "lo"},
      // ... and a later flush writes only those.
      {8, {3, 0}, {"hello", "^", "^"}, "5 WriteZero: failed to write the buffered data ok",
       "write(5)=3 write(2)=0 write(2)=2", ""},
      // Interrupted is retried inside the flush.
      {8, {-EINTR}, {"hello", "^"}, "5 ok", "write(5)=E4 write(5)=5", ""},
      // Other errors are returned; nothing leaves the buffer.
      {8, {-EIO}, {"hello", "^"}, "5 Uncategorized: I/O error (os error 5)", "write(5)=E5", "hello"},
      // A flush that fails keeps the new bytes out as well.
      {8, {-EIO}, {"hello", "abcd"}, "5 Uncategorized: I/O error (os error 5)", "write(5)=E5", "hello"},
      // write straight through returns the inner count; write_all goes on.
      {4, {2}, {"abcdef"}, "2", "write(6)=2", ""},
      {4, {2}, {"~abcdef"}, "ok", "write(6)=2 write(4)=4", ""},
      {4, {}, {"ab", "~cdef"}, "2 ok", "write(2)=2 write(4)=4", ""},
      // Capacity 0: everything goes straight through.
      {0, {}, {"ab", "~c"}, "2 ok", "write(2)=2 write(1)=1", ""},
  };
  for (const Case& c : cases) {
    ScriptWriter inner(c.steps);
    io::BufWriter<io::Ref<ScriptWriter>> w(c.cap, io::by_ref(inner));
    CHECK_EQ(run_writes(w, c.ops), cs(c.results));
    CHECK_EQ(inner.calls(), cs(c.log));
    CHECK_EQ(text(w.buffer()), cs(c.buffered));
    while (w.buffer().size()) (void)w.flush_buf();
  }
}

VESK_TEST(buf_writer_vectored) {
  struct Case {
    bool inner_vectored;
    usize cap;
    ::std::initializer_list<const char*> pre;  // buffered first
    ::std::initializer_list<const char*> parts;
    const char* result;
    const char* log;
    const char* buffered;
  };
  const Case cases[] = {
      {true, 8, {}, {"ab", "cd"}, "4", "", "abcd"},
      {true, 8, {"xyz"}, {"ab", "cd"}, "4", "", "xyzabcd"},
      {true, 8, {"xyzw"}, {"ab", "cd", "e"}, "5", "write(4)=4", "abcde"},  // more than the spare room: flush first
      {true, 4, {"x"}, {"ab", "cd"}, "4", "write(1)=1 writev(4)=4", ""},  // at least the capacity: straight
      {false, 4, {}, {"", "ab", "c", "de"}, "3", "", "abc"},
      {false, 4, {}, {"", "abcdef", "c"}, "6", "write(6)=6", ""},
      {false, 4, {}, {"", ""}, "0", "", ""},
  };
  for (const Case& c : cases) {
    ScriptWriter inner;
    inner.vectored = c.inner_vectored;
    io::BufWriter<io::Ref<ScriptWriter>> w(c.cap, io::by_ref(inner));
    for (const char* p : c.pre) CHECK(w.write_all(bytes(p)).is_ok());
    io::IoSlice s[8];
    usize n = 0;
    for (const char* p : c.parts) s[n++] = io::IoSlice(bytes(p));
    io::Result<usize> r = w.write_vectored({s, n});
    CHECK_EQ(VESK_FORMAT("{}", ::std::move(r).unwrap()), cs(c.result));
    CHECK_EQ(inner.calls(), cs(c.log));
    CHECK_EQ(text(w.buffer()), cs(c.buffered));
    CHECK(w.is_write_vectored());
  }
}

VESK_TEST(buf_writer_destructor_flushes_and_swallows_errors) {
  ScriptWriter ok;
  {
    io::BufWriter<io::Ref<ScriptWriter>> w(8, io::by_ref(ok));
    CHECK(w.write_all(bytes("kept")).is_ok());
  }
  CHECK_EQ(ok.calls(), str("write(4)=4"));
  ScriptWriter failing({-EIO});
  {
    io::BufWriter<io::Ref<ScriptWriter>> w(8, io::by_ref(failing));
    CHECK(w.write_all(bytes("lost")).is_ok());
  }
  CHECK_EQ(failing.calls(), str("write(4)=E5"));
  // flush: the buffer, then the inner writer's flush.
  ScriptWriter f;
  io::BufWriter<io::Ref<ScriptWriter>> w(8, io::by_ref(f));
  CHECK(w.write_all(bytes("ab")).is_ok());
  CHECK(w.flush().is_ok());
  CHECK_EQ(f.calls(), str("write(2)=2 flush"));
}

VESK_TEST(buf_writer_whose_inner_writer_panicked) {
  ScriptWriter inner({PANICS});
  auto w = alloc::Box<io::BufWriter<io::Ref<ScriptWriter>>>::make(8, io::by_ref(inner));
  CHECK(w->write_all(bytes("abc")).is_ok());
  CHECK_EQ(panic_message([&] { (void)w->flush(); }), str("inner writer panicked"));
  CHECK(w->panicked());
  CHECK_EQ(inner.calls(), str("write(3)=panic"));
  io::BufWriterParts<io::Ref<ScriptWriter>> parts = ::std::move(*w).into_parts();
  CHECK(parts.buffer.is_err());
  const io::WriterPanicked& wp = parts.buffer.unwrap_err_unchecked();
  CHECK_EQ(VESK_FORMAT("{}", wp), str("BufWriter inner writer panicked, what data remains unwritten is not known"));
  CHECK_EQ(wp.description(), str("BufWriter inner writer panicked, what data remains unwritten is not known"));
  CHECK_EQ(debug(wp), str("WriterPanicked { buffer: 3/8 }"));
  Vec<u8> back = ::std::move(parts.buffer.unwrap_err_unchecked()).into_inner();
  CHECK_EQ(text(back.as_slice()), str("abc"));
  w = alloc::Box<io::BufWriter<io::Ref<ScriptWriter>>>::make(8, io::by_ref(inner));  // the old one is destroyed: no further call
  CHECK_EQ(inner.calls(), str("write(3)=panic"));

  // A writer that panicked keeps the flag: its destructor does not flush.
  ScriptWriter again({PANICS});
  CHECK_EQ(panic_message([&] {
             io::BufWriter<io::Ref<ScriptWriter>> bw(8, io::by_ref(again));
             (void)bw.write_all(bytes("xy"));
             (void)bw.flush_buf();
           }),
           str("inner writer panicked"));
  CHECK_EQ(again.calls(), str("write(2)=panic"));
}

VESK_TEST(buf_writer_taken_apart) {
  Vec<u8> sink;
  io::BufWriter<Vec<u8>> w(8, ::std::move(sink));
  CHECK(VESK_WRITE(w, "{}", 123).is_ok());
  CHECK_EQ(debug(w), str("BufWriter { writer: [], buffer: 3/8 }"));
  Vec<u8> out = ::std::move(w).into_inner().unwrap();
  CHECK_EQ(text(out.as_slice()), str("123"));

  // A failed flush hands the writer back with the error.
  ScriptWriter failing({-EPIPE});
  io::BufWriter<io::Ref<ScriptWriter>> w2(8, io::by_ref(failing));
  CHECK(w2.write_all(bytes("ab")).is_ok());
  auto r = ::std::move(w2).into_inner();
  CHECK(r.is_err());
  CHECK_EQ(VESK_FORMAT("{}", r.unwrap_err_unchecked()), str("Broken pipe (os error 32)"));
  io::BufWriter<io::Ref<ScriptWriter>> back = ::std::move(r.unwrap_err_unchecked()).into_inner();
  CHECK_EQ(text(back.buffer()), str("ab"));
  CHECK(back.flush().is_ok());
  CHECK_EQ(failing.written(), str("ab"));

  // into_parts writes nothing.
  ScriptWriter quiet;
  io::BufWriter<io::Ref<ScriptWriter>> w3(8, io::by_ref(quiet));
  CHECK(w3.write_all(bytes("zz")).is_ok());
  io::BufWriterParts<io::Ref<ScriptWriter>> p = ::std::move(w3).into_parts();
  CHECK(p.buffer.is_ok() && text(p.buffer.unwrap_unchecked().as_slice()) == str("zz"));
  CHECK_EQ(quiet.calls(), str(""));
}

// ---- LineWriter ---------------------------------------------------------------------------------

VESK_TEST(line_writer_table) {
  struct Case {
    usize cap;
    ::std::initializer_list<i64> steps;
    ::std::initializer_list<const char*> ops;
    const char* results;
    const char* log;
    const char* buffered;
  };
  const Case cases[] = {
      // write: the old partial line, then the new line, each its own call.
      {1024, {}, {"a", "b\nc"}, "1 3", "write(1)=1 write(2)=2", "c"},
      // write_all: old and new lines together, one call.
      {1024, {}, {"~a", "~b\nc"}, "ok ok", "write(3)=3", "c"},
      {1024, {}, {"~a\nb\nc"}, "ok", "write(4)=4", "c"},
      {1024, {}, {"~abc"}, "ok", "", "abc"},
      // A partial write of several lines: only whole lines of what fits are buffered.
      {8, {3}, {"aaaa\nbbbb\ncccc\ndd"}, "10", "write(15)=3", "a\nbbbb\n"},
      {8, {3}, {"aaaa\nbbbbbbbbbbbb\nc"}, "5", "write(18)=3", "a\n"},
      {8, {5}, {"aaaa\nbbbbbbbbbbbb\nc"}, "13", "write(18)=5", "bbbbbbbb"},  // no line feed in reach: all of it
      {16, {3}, {"aaaa\nbbbb\ncccc\ndd"}, "15", "write(15)=3", "a\nbbbb\ncccc\n"},
      {8, {}, {"ab\ncd"}, "5", "write(3)=3", "cd"},
      {8, {0}, {"ab\ncd"}, "0", "write(3)=0", ""},
      {8, {-EIO}, {"ab\ncd"}, "Uncategorized: I/O error (os error 5)", "write(3)=E5", ""},
      // A completed line left in the buffer goes out before new text.
      {8, {1}, {"ab\n", "c"}, "3 1", "write(3)=1 write(2)=2", "c"},
      {8, {1}, {"ab\n", "~c"}, "3 ok", "write(3)=1 write(2)=2", "c"},
      // Text beyond the capacity without a line feed goes through the BufWriter rules.
      {4, {}, {"ab", "cdefgh"}, "2 6", "write(2)=2 write(6)=6", ""},
  };
  for (const Case& c : cases) {
    ScriptWriter inner(c.steps);
    io::LineWriter<io::Ref<ScriptWriter>> w(c.cap, io::by_ref(inner));
    CHECK_EQ(run_writes(w, c.ops), cs(c.results));
    CHECK_EQ(inner.calls(), cs(c.log));
    CHECK_EQ(text(w.buf_writer().buffer()), cs(c.buffered));
    while (w.buf_writer().buffer().size()) (void)w.buf_writer_mut().flush_buf();
  }
}

// The line writer's own scans of a short write, for its last line feed and
// for any line feed at all, against a byte-by-byte scan: every length up to
// past their word paths, a line feed at every position (and one more after
// it), with the bytes next to 0x0A in value around it (0x0B, 0x09, 0x8A) as
// decoys.
VESK_TEST(line_writer_finds_the_last_line_feed) {
  u8 buf[40];
  for (usize n = 0; n <= 24; ++n)
    for (usize a = 0; a <= n; ++a)
      for (usize b = a; b <= n; ++b) {
        for (usize i = 0; i < n; ++i) buf[i] = u8("\x0B\x09\x8A\x0Bz"[i % 5]);
        if (a < n) buf[a] = '\n';
        if (b < n && b > a) buf[b] = '\n';
        core::Option<usize> want = core::None;
        for (usize i = n; i > 0; --i)
          if (buf[i - 1] == '\n') {
            want = core::Some(i - 1);
            break;
          }
        core::Option<usize> got = io::detail::last_line_feed(::std::span<const u8>(buf, n));
        CHECK_EQ(got.is_some(), want.is_some());
        CHECK_EQ(io::detail::has_line_feed(::std::span<const u8>(buf, n)), want.is_some());
        if (got.is_some() && want.is_some()) CHECK_EQ(got.unwrap_unchecked(), want.unwrap_unchecked());
      }
}

VESK_TEST(line_writer_vectored) {
  struct Case {
    bool inner_vectored;
    ::std::initializer_list<i64> steps;
    ::std::initializer_list<const char*> pre;
    ::std::initializer_list<const char*> parts;
    const char* result;
    const char* log;
    const char* buffered;
  };
  const Case cases[] = {
      {true, {}, {}, {"a", "b\n", "c", "", "d"}, "5", "writev(3)=3", "cd"},
      {true, {}, {"x"}, {"a\n", "b"}, "3", "write(1)=1 writev(2)=2", "b"},
      {true, {2}, {}, {"a", "b\n", "c"}, "2", "writev(3)=2", ""},  // short: nothing buffered
      {true, {0}, {}, {"a\n", "c"}, "0", "writev(2)=0", ""},
      {true, {}, {}, {"ab", "cd"}, "4", "", "abcd"},
      {true, {}, {}, {"ab", "c\nd", "e\n"}, "7", "writev(7)=7", ""},
      {false, {}, {}, {"", "a\nb", "c\n"}, "3", "write(2)=2", "b"},  // first non-empty buffer only
  };
  for (const Case& c : cases) {
    ScriptWriter inner(c.steps);
    inner.vectored = c.inner_vectored;
    io::LineWriter<io::Ref<ScriptWriter>> w(8, io::by_ref(inner));
    for (const char* p : c.pre) CHECK(w.write_all(bytes(p)).is_ok());
    io::IoSlice s[8];
    usize n = 0;
    for (const char* p : c.parts) s[n++] = io::IoSlice(bytes(p));
    CHECK_EQ(VESK_FORMAT("{}", w.write_vectored({s, n}).unwrap()), cs(c.result));
    CHECK_EQ(inner.calls(), cs(c.log));
    CHECK_EQ(text(w.buf_writer().buffer()), cs(c.buffered));
    CHECK_EQ(w.is_write_vectored(), c.inner_vectored);
    while (w.buf_writer().buffer().size()) (void)w.buf_writer_mut().flush_buf();
  }
}

VESK_TEST(line_writer_formats_one_call_per_line) {
  ScriptWriter inner;
  io::LineWriter<io::Ref<ScriptWriter>> w(io::by_ref(inner));
  for (int i = 0; i < 3; ++i) CHECK(VESK_WRITELN(w, "{} {}", i, "x").is_ok());
  CHECK(VESK_WRITE(w, "partial").is_ok());
  CHECK_EQ(inner.calls(), str("write(4)=4 write(4)=4 write(4)=4"));
  CHECK_EQ(debug(io::LineWriter<Vec<u8>>(Vec<u8>())), str("LineWriter { writer: [], buffer: 0/1024, .. }"));
  CHECK(w.flush().is_ok());
  CHECK_EQ(inner.written(), str("0 x\n1 x\n2 x\npartial"));
  CHECK_EQ(::std::move(w).into_inner().is_ok(), true);
}

// write_fmt takes its common pieces inline; the inner writer must see
// exactly what write_all of each piece gives (default_write_fmt, the generic
// adapter), with the same results and the same bytes left buffered. Random
// messages (literal and argument line feeds anywhere, padding, a routine
// that fails by itself) and plain writes, over inner writers that take
// everything or follow the same random script of short counts, 0, EINTR and
// EIO, at capacities from 0 to past the longest message.
namespace {
struct Refuses {
  core::fmt::Result fmt_display(core::fmt::Formatter&) const { return core::fmt::error(); }
};
template <class Wr>
io::Result<Unit> format_one(Wr& w, bool inline_path, usize which, str a, str b, str c, u64 n) {
  auto go = [&](const core::fmt::Arguments& args) {
    return inline_path ? w.write_fmt(args) : io::default_write_fmt(w, args);
  };
  switch (which) {
    case 0: return go(VESK_FORMAT_ARGS("{}", a));
    case 1: return go(VESK_FORMAT_ARGS("line {}\n", n));
    case 2: return go(VESK_FORMAT_ARGS("{} {}: {}\n", a, n, b));
    case 3: return go(VESK_FORMAT_ARGS("{}\n{}", a, b));
    case 4: return go(VESK_FORMAT_ARGS("a\nb{}c\n", a));
    case 5: return go(VESK_FORMAT_ARGS("{}{}{}", a, b, c));
    case 6: return go(VESK_FORMAT_ARGS("\n"));
    case 7: return go(VESK_FORMAT_ARGS("{:>6}|{:^5}\n", a, n));
    case 8: return go(VESK_FORMAT_ARGS("x{}y{}\n", a, Refuses{}));
    default: return go(VESK_FORMAT_ARGS("{}\n", c));
  }
}
}  // namespace

VESK_TEST(line_writer_write_fmt_makes_the_calls_of_write_all_per_piece) {
  Rng rng{0x243F6A8885A308D3ull};
  for (int round = 0; round < 400; ++round) {
    alloc::Vec<i64> steps;
    for (int i = 0; round % 3 != 0 && i < 48; ++i) {
      usize pick = rng.below(8);
      steps.push(pick == 0 ? 0 : pick == 1 ? -EINTR : pick == 2 ? -EIO : i64(rng.below(30)));
    }
    ScriptWriter fast_inner, ref_inner;
    fast_inner.steps.extend_from_slice(steps.as_slice());
    ref_inner.steps.extend_from_slice(steps.as_slice());
    const usize caps[] = {0, 1, 2, 5, 8, 13, 24, 64, 1024};
    usize cap = caps[rng.below(sizeof caps / sizeof caps[0])];
    io::LineWriter<io::Ref<ScriptWriter>> fast(cap, io::by_ref(fast_inner)), ref(cap, io::by_ref(ref_inner));
    for (int op = 0; op < 30; ++op) {
      char chars[3][40];
      str arg[3];
      for (usize k = 0; k < 3; ++k) {
        usize len = rng.below(sizeof chars[k]);
        for (usize i = 0; i < len; ++i) chars[k][i] = rng.below(6) == 0 ? '\n' : char('a' + rng.below(26));
        arg[k] = str::from_utf8_unchecked(reinterpret_cast<const u8*>(chars[k]), len);
      }
      if (rng.below(5) == 0) {
        // A plain write, which can leave a completed line buffered.
        CHECK_EQ(outcome(fast.write(bytes(arg[0]))), outcome(ref.write(bytes(arg[0]))));
      } else {
        usize which = rng.below(10);
        u64 n = rng.next() >> rng.below(64);
        CHECK_EQ(outcome(format_one(fast, true, which, arg[0], arg[1], arg[2], n)),
                 outcome(format_one(ref, false, which, arg[0], arg[1], arg[2], n)));
      }
      CHECK_EQ(fast_inner.calls(), ref_inner.calls());
      CHECK_EQ(text(fast.buf_writer().buffer()), text(ref.buf_writer().buffer()));
    }
  }
}

// ---- BufReader ---------------------------------------------------------------------------------

VESK_TEST(buf_reader_table) {
  struct Case {
    usize cap;
    ::std::initializer_list<RStep> steps;
    ::std::initializer_list<int> reads;  // request sizes; negative: read_exact of that many
    const char* got;                     // the bytes handed out, in order
    const char* results;
    const char* log;
  };
  const Case cases[] = {
      // Empty buffer and a request as large as the capacity: one read into
      // the caller's memory.
      {8, {data("0123456789")}, {8}, "01234567", "8", "read(8)=8"},
      // Smaller requests are served from one refill.
      {8, {data("0123456789")}, {3, 3, 3}, "01234567", "3 3 2", "read(8)=8"},
      // A large request with bytes buffered is served from the buffer.
      {8, {data("0123456789")}, {3, 8, 8}, "0123456789", "3 5 2", "read(8)=8 read(8)=2"},
      // read_exact of what is buffered makes no inner call.
      {8, {data("0123456789")}, {1, -4, -3}, "01234567", "1 ok ok", "read(8)=8"},
      {8, {data("0123"), data("4567")}, {1, -6}, "0123456", "1 ok", "read(8)=4 read(8)=4"},
      {8, {data("012")}, {-6}, "", "UnexpectedEof: failed to fill whole buffer", "read(8)=3 read(8)=0"},
      // A failed refill changes nothing and is returned.
      {8, {data("ab"), err(EIO), data("c")}, {1, 1, 1, 1}, "abc", "1 1 Uncategorized: I/O error (os error 5) 1",
       "read(8)=2 read(8)=E5 read(8)=1"},
  };
  for (const Case& c : cases) {
    ScriptReader inner(c.steps);
    io::BufReader<io::Ref<ScriptReader>> r(c.cap, io::by_ref(inner));
    String got, results;
    for (int n : c.reads) {
      u8 buf[32];
      if (results.len()) results.push_str(" ");
      if (n < 0) {
        io::Result<Unit> e = r.read_exact({buf, usize(-n)});
        results.push_str(outcome(e).as_str());
        if (e.is_ok()) got.push_str(text({buf, usize(-n)}));
      } else {
        memset(buf, 0, sizeof buf);
        io::Result<usize> k = r.read({buf, usize(n)});
        if (k.is_ok()) {
          (void)VESK_WRITE(results, "{}", k.unwrap_unchecked());
          got.push_str(text({buf, k.unwrap_unchecked()}));
        } else {
          results.push_str(outcome(k).as_str());
        }
      }
    }
    CHECK_EQ(got.as_str(), cs(c.got));
    CHECK_EQ(results.as_str(), cs(c.results));
    CHECK_EQ(inner.calls(), cs(c.log));
  }
}

VESK_TEST(buf_reader_carries_init_across_refills) {
  // An inner reader with the default read_buf: the first refill zeroes the
  // buffer; later ones find it initialised.
  InitProbe p(3, 20);
  io::BufReader<io::Ref<InitProbe>> r(8, io::by_ref(p));
  Vec<u8> all;
  u8 one[1];
  for (;;) {
    usize n = r.read(one).unwrap();
    if (n == 0) break;
    all.push(one[0]);
  }
  CHECK_EQ(all.len(), usize(20));
  CHECK_EQ(debug(p.seen), str("[0, 8, 8, 8, 8, 8, 8, 8]"));
}

VESK_TEST(buf_reader_to_end_and_to_string) {
  {
    ScriptReader inner({data("abcdef"), data("gh")});
    io::BufReader<io::Ref<ScriptReader>> r(4, io::by_ref(inner));
    u8 b[1];
    CHECK_EQ(r.read(b).unwrap(), usize(1));
    Vec<u8> v;
    CHECK_EQ(r.read_to_end(v).unwrap(), usize(7));  // the 3 buffered bytes first
    CHECK_EQ(text(v.as_slice()), str("bcdefgh"));
    CHECK_EQ(inner.calls(), str("read(4)=4 read(5)=2 read(3)=2 read(1)=0"));
  }
  struct Case {
    const char* prefix;
    ::std::initializer_list<RStep> steps;
    const char* result;
    const char* after;
  };
  const Case cases[] = {
      {"", {data("ab"), err(EIO)}, "Uncategorized: I/O error (os error 5)", "ab"},  // empty: the string rule
      {"", {data("a\xFF")}, "InvalidData: stream did not contain valid UTF-8", ""},
      {"x", {data("ab"), err(EIO)}, "Uncategorized: I/O error (os error 5)", "x"},  // non-empty: all or nothing
      {"x", {data("a\xFF")}, "InvalidData: stream did not contain valid UTF-8", "x"},
      {"x", {data("ab"), data("cd")}, "ok", "xabcd"},
  };
  for (const Case& c : cases) {
    ScriptReader inner(c.steps);
    io::BufReader<io::Ref<ScriptReader>> r(4, io::by_ref(inner));
    String s = String::from(cs(c.prefix));
    io::Result<usize> got = r.read_to_string(s);
    CHECK_EQ(outcome(got), cs(c.result));
    CHECK_EQ(s.as_str(), cs(c.after));
    if (got.is_ok()) CHECK_EQ(got.unwrap_unchecked(), strlen(c.after) - strlen(c.prefix));
  }
}

VESK_TEST(buf_reader_lines_split_and_vectored) {
  ScriptReader inner({data("one\ntw"), data("o\nthree")});
  io::BufReader<io::Ref<ScriptReader>> r(4, io::by_ref(inner));
  Vec<String> lines;
  for (auto&& l : r.lines()) lines.push(::std::move(l).unwrap());
  CHECK_EQ(debug(lines), str("[\"one\", \"two\", \"three\"]"));

  ScriptReader v({data("abcdefgh")});
  io::BufReader<io::Ref<ScriptReader>> rv(4, io::by_ref(v));
  u8 a[1], b[2];
  io::IoSliceMut parts[] = {io::IoSliceMut(a, 1), io::IoSliceMut(b, 2)};
  CHECK_EQ(rv.read_vectored(parts).unwrap(), usize(3));  // one refill of 4, spread over both
  CHECK(a[0] == 'a' && memcmp(b, "bc", 2) == 0);
  u8 big[8];
  io::IoSliceMut bigparts[] = {io::IoSliceMut(big, 4), io::IoSliceMut(big + 4, 4)};
  CHECK_EQ(rv.read_vectored(bigparts).unwrap(), usize(1));  // what is buffered, though more was asked
  CHECK_EQ(v.calls(), str("read(4)=4"));
  CHECK_EQ(rv.read_vectored(bigparts).unwrap(), usize(4));  // empty buffer and total >= capacity: straight
  CHECK(memcmp(big, "efgh", 4) == 0);
  CHECK_EQ(v.calls(), str("read(4)=4 read(4)=4"));

  // consume never passes the end of the buffered data.
  ScriptReader c({data("xyz")});
  io::BufReader<io::Ref<ScriptReader>> rc(8, io::by_ref(c));
  CHECK_EQ(rc.fill_buf().unwrap().size(), usize(3));
  rc.consume(100);
  CHECK_EQ(rc.buffer().size(), usize(0));
}

VESK_TEST(buf_reader_over_a_file_seeks_and_debug) {
  char name[] = "/tmp/vesk-buf-XXXXXX";
  int fd = mkstemp(name);
  CHECK(fd >= 0);
  unlink(name);
  CHECK(::write(fd, "0123456789", 10) == 10);
  CHECK(lseek(fd, 0, SEEK_SET) == 0);
  struct Seeking : io::ReadExt<Seeking> {
    FileDesc f;
    io::Result<usize> read(::std::span<u8> b) { return f.read(b); }
    io::Result<u64> seek(io::SeekFrom to) {
      off_t r = lseek(f.as_raw_fd(), off_t(to.offset), to.kind == io::SeekFrom::Kind::Start ? SEEK_SET
                                                          : to.kind == io::SeekFrom::Kind::End ? SEEK_END
                                                                                                 : SEEK_CUR);
      if (r < 0) return core::Err(io::Error::last_os_error());
      return core::Ok(u64(r));
    }
  };
  io::BufReader<Seeking> r(4, Seeking{{}, FileDesc::from_raw_fd(fd)});
  u8 b[1];
  CHECK(r.read(b).is_ok() && b[0] == '0');
  CHECK_EQ(r.stream_position().unwrap(), u64(1));  // the 3 buffered bytes count as unread
  CHECK_EQ(r.seek(io::SeekFrom::Current(2)).unwrap(), u64(3));
  CHECK(r.read(b).is_ok() && b[0] == '3');
  CHECK_EQ(r.seek(io::SeekFrom::End(-1)).unwrap(), u64(9));
  CHECK(r.read(b).is_ok() && b[0] == '9');

  io::BufReader<FileDesc> d(16, FileDesc::from_raw_fd(::dup(0)));
  CHECK(debug(d).as_str().starts_with("BufReader { reader: FileDesc(OwnedFd { fd: "));
  CHECK(debug(d).as_str().ends_with(" }), buffer: 0/16 }"));
}

// ---- property: nothing written twice, nothing lost ------------------------------------------

namespace {
// Random writes (plain and vectored) of text with line feeds through a
// writer over an inner writer that accepts random amounts, 0 bytes, or
// fails with Interrupted or an I/O error. After every call, what the inner
// writer received followed by what is buffered must be exactly the
// concatenation of what each call reported as taken; a final flush must
// deliver all of it. Every other round the inner writer takes everything.
template <class Make>
void conservation(Make make, bool line_rules, u64 seed) {
  Rng rng{seed};
  for (int round = 0; round < 200; ++round) {
    ScriptWriter inner;
    const bool faults = round % 2 == 0;
    for (int i = 0; faults && i < 64; ++i) {
      usize pick = rng.below(10);
      inner.steps.push(pick == 0 ? 0 : pick == 1 ? -EINTR : pick == 2 ? -EIO : i64(rng.below(40)));
    }
    inner.vectored = rng.below(2) == 0;
    usize cap = 1 + rng.below(24);
    auto w = make(cap, io::by_ref(inner));
    Vec<u8> taken;
    for (int op = 0; op < 40; ++op) {
      char text[48];
      usize len = rng.below(sizeof text);
      for (usize i = 0; i < len; ++i) text[i] = rng.below(6) == 0 ? '\n' : char('a' + rng.below(26));
      io::Result<usize> r = core::Ok(usize(0));
      if (rng.below(3) == 0) {
        usize cut = len ? rng.below(len + 1) : 0;
        io::IoSlice parts[] = {io::IoSlice(reinterpret_cast<const u8*>(text), cut),
                               io::IoSlice(reinterpret_cast<const u8*>(text) + cut, len - cut)};
        r = w.write_vectored(parts);
      } else {
        r = w.write({reinterpret_cast<const u8*>(text), len});
      }
      if (r.is_ok()) {
        CHECK(r.unwrap_unchecked() <= len);
        taken.extend_from_slice({reinterpret_cast<const u8*>(text), r.unwrap_unchecked()});
      }
      ::std::span<const u8> buffered = [&] {
        if constexpr (requires { w.buf_writer(); })
          return w.buf_writer().buffer();
        else
          return w.buffer();
      }();
      CHECK(buffered.size() <= cap);
      Vec<u8> seen;
      seen.extend_from_slice(inner.out.as_slice());
      seen.extend_from_slice(buffered);
      CHECK(seen == taken);
      // Over an inner writer that takes everything, a line writer never
      // holds back a completed line.
      if (line_rules && !faults) CHECK(core::slice::memchr::memchr(u8('\n'), buffered).is_none());
    }
    inner.steps.clear();
    inner.at = 0;
    CHECK(w.flush().is_ok());
    CHECK(inner.out == taken);
  }
}
}  // namespace

VESK_TEST(buffered_writers_never_write_twice_or_lose_bytes) {
  conservation([](usize cap, io::Ref<ScriptWriter> r) { return io::BufWriter<io::Ref<ScriptWriter>>(cap, r); }, false,
               0x9E3779B97F4A7C15ull);
  conservation([](usize cap, io::Ref<ScriptWriter> r) { return io::LineWriter<io::Ref<ScriptWriter>>(cap, r); }, true,
               0xD1B54A32D192ED03ull);
}
