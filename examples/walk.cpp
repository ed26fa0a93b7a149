// walk: every regular file under a directory, with its size in bytes, in
// sorted path order, then the number of files and their total size, like a
// small `du --apparent-size` with a listing. Symbolic links are listed as
// links and not followed; a directory that cannot be read is reported on
// standard error and makes the exit status 1, the walk goes on.
//
//   walk DIR
#include <algorithm>

#include "vesk/alloc/vec.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"

namespace alloc = vesk::alloc;
namespace fs = vesk::std::fs;
namespace io = vesk::std::io;
namespace vstd = vesk::std;
using vesk::u64;
using vesk::usize;
using vstd::path::Path;
using vstd::path::PathBuf;

struct Entry {
  PathBuf path;
  u64 size;
  bool link;
};

struct Walk {
  alloc::Vec<Entry> files;
  int status = 0;

  // One directory level; the subdirectories are walked after it is read.
  io::Result<vesk::Unit> dir(Path d) {
    alloc::Vec<PathBuf> subdirs;
    for (auto item : VESK_TRY(fs::read_dir(d))) {
      fs::DirEntry entry = VESK_TRY(::std::move(item));
      fs::FileType kind = VESK_TRY(entry.file_type());
      if (kind.is_dir()) {
        subdirs.push(entry.path());
      } else if (kind.is_symlink()) {
        files.push(Entry{entry.path(), 0, true});
      } else if (kind.is_file()) {
        u64 size = VESK_TRY(entry.metadata()).len();
        files.push(Entry{entry.path(), size, false});
      }
    }
    for (const PathBuf& s : subdirs) {
      auto r = dir(s);
      if (r.is_err()) {
        VESK_EPRINTLN("walk: {}: {}", s.display(), r.unwrap_err());
        status = 1;
      }
    }
    return vesk::core::Ok();
  }
};

int walk_main() {
  auto args = vstd::env::args();
  (void)args.next();
  auto root = args.next();
  if (root.is_none()) {
    VESK_EPRINTLN("usage: walk DIR");
    return 2;
  }
  Walk w;
  if (auto r = w.dir(root.unwrap()); r.is_err()) {
    VESK_EPRINTLN("walk: {}: {}", root.unwrap(), r.unwrap_err());
    return 1;
  }
  ::std::sort(w.files.begin(), w.files.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  u64 total = 0;
  for (const Entry& e : w.files) {
    if (e.link)
      VESK_PRINTLN("{:>10} {} (link)", "-", e.path.display());
    else
      VESK_PRINTLN("{:>10} {}", e.size, e.path.display());
    total += e.size;
  }
  VESK_PRINTLN("{} files, {} bytes", w.files.len(), total);
  return w.status;
}

VESK_MAIN(walk_main)
