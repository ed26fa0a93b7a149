// wc: the lines, words and bytes of each file named on the command line (or
// of standard input when there is none), and a total line for more than one
// file, laid out as coreutils' wc lays them out in the C locale. A file that
// cannot be read is reported on standard error and makes the exit status 1.
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/io/stdio.hpp"
#include "vesk/std/main.hpp"

namespace alloc = vesk::alloc;
namespace io = vesk::std::io;
namespace vstd = vesk::std;
using vesk::u8;
using vesk::usize;

struct Counts {
  usize lines = 0;
  usize words = 0;
  usize bytes = 0;
  VESK_DERIVE_DEBUG(Counts, lines, words, bytes)
};

// Counts a stream in blocks; a word is a run of bytes that are not ASCII
// white space.
template <class R>
io::Result<Counts> count(R&& reader) {
  Counts c;
  bool in_word = false;
  u8 buf[65536];
  for (;;) {
    usize n = VESK_TRY(reader.read(buf));
    if (n == 0) return vesk::core::Ok(c);
    c.bytes += n;
    for (u8 b : ::std::span<const u8>(buf, n)) {
      bool space = b == ' ' || (b >= '\t' && b <= '\r');
      if (b == '\n') ++c.lines;
      if (!space && !in_word) ++c.words;
      in_word = !space;
    }
  }
}

io::Result<Counts> count_file(vstd::path::Path p) {
  vstd::fs::File f = VESK_TRY(vstd::fs::File::open(p));
  return count(f);
}

usize digits(usize n) {
  usize d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

void show(const Counts& c, usize width, vesk::core::str name) {
  if (name.is_empty())
    VESK_PRINTLN("{0:>3$} {1:>3$} {2:>3$}", c.lines, c.words, c.bytes, width);
  else
    VESK_PRINTLN("{0:>3$} {1:>3$} {2:>3$} {4}", c.lines, c.words, c.bytes, width, name);
}

int wc_main() {
  alloc::Vec<vstd::ffi::OsString> names;
  for (auto a : vstd::env::args_os()) names.push(::std::move(a));
  if (names.len() <= 1) {
    auto c = count(io::stdin().lock());
    if (c.is_err()) {
      VESK_EPRINTLN("wc: standard input: {}", c.unwrap_err());
      return 1;
    }
    // A redirected file has a size to go by, as wc's columns do; a pipe or
    // a terminal has not, and gets wc's default width.
    bool regular = vstd::fs::metadata("/dev/stdin").map([](const auto& m) { return m.is_file(); }).unwrap_or(false);
    show(c.unwrap(), regular ? digits(c.unwrap().bytes) : 7, "");
    return 0;
  }
  // Count everything first: the column width comes from the largest count.
  struct Row {
    vstd::ffi::OsString name;
    vesk::core::Option<Counts> counts;
  };
  alloc::Vec<Row> rows;
  Counts total;
  int status = 0;
  for (usize i = 1; i < names.len(); ++i) {
    auto c = count_file(names[i]);
    if (c.is_err()) {
      VESK_EPRINTLN("wc: {}: {}", names[i].as_os_str().to_string_lossy().as_str(), c.unwrap_err());
      status = 1;
    } else {
      total.lines += c.unwrap().lines;
      total.words += c.unwrap().words;
      total.bytes += c.unwrap().bytes;
    }
    rows.push(Row{::std::move(names[i]), ::std::move(c).ok()});
  }
  usize width = digits(total.bytes);
  for (const Row& r : rows)
    if (r.counts.is_some()) show(r.counts.unwrap(), width, r.name.as_os_str().to_string_lossy().as_str());
  if (rows.len() > 1) show(total, width, "total");
  return status;
}

VESK_MAIN(wc_main)
