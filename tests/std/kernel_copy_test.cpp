// io::copy between descriptor-backed streams: the FdMeta tests as a table,
// which kernel call each pair of streams gets (seen with strace), buffered
// wrappers drained before the kernel copies, and the process-wide flags of
// sendfile and splice cleared by an injected EPERM.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The C library's stdin, stdout and stderr macros would hide io::stdin()
// and the others; this file uses no C streams.
#undef stdin
#undef stdout
#undef stderr

#include "harness.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/buffered/mod.hpp"
#include "vesk/std/io/copy.hpp"
#include "vesk/std/io/stdio.hpp"
#include "vesk/std/net/tcp.hpp"
#include "vesk/std/process.hpp"
#include "vesk/std/thread/mod.hpp"

using namespace vesk;
using core::str;
namespace fs = vesk::std::fs;
namespace io = vesk::std::io;
namespace kc = vesk::std::sys::unix::kernel_copy;
using fs::Path;

namespace {

struct TempDir {
  char dir[64];
  TempDir() {
    strcpy(dir, "/tmp/vesk-kcopy-XXXXXX");
    if (mkdtemp(dir) == nullptr) abort();
  }
  ~TempDir() {
    char cmd[160];
    snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
    if (system(cmd) != 0) {
    }
  }
  const char* at(const char* name) {
    static char bufs[8][512];
    static int next = 0;
    char* b = bufs[next++ % 8];
    snprintf(b, 512, "%s/%s", dir, name);
    return b;
  }
  Path path(const char* name) { return Path(str::from_c_unchecked(at(name))); }
};

alloc::Vec<u8> pattern(usize n, u32 seed) {
  alloc::Vec<u8> v = alloc::Vec<u8>::with_capacity(n);
  for (usize i = 0; i < n; ++i) v.push(u8(((i + seed) * 2654435761u) >> 11));
  return v;
}
bool file_is(const char* path, ::std::span<const u8> want) {
  io::Result<alloc::Vec<u8>> got = fs::read(Path(str::from_c_unchecked(path)));
  if (got.is_err()) return false;
  const alloc::Vec<u8>& g = got.unwrap_unchecked();
  return g.len() == want.size() && memcmp(g.as_ptr(), want.data(), want.size()) == 0;
}
fs::File create(const char* path) { return fs::File::create(Path(str::from_c_unchecked(path))).unwrap(); }
fs::File open_ro(const char* path) { return fs::File::open(Path(str::from_c_unchecked(path))).unwrap(); }

// A marker in the strace output between the steps of a run.
void marker(int step) { (void)close(-1000 - step); }

// Runs this test binary's case under strace, tracing the kernel copy calls
// and the markers; returns the trace, or an empty string when strace fails.
alloc::String traced(const char* test_case, const char* inject, TempDir& t) {
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return alloc::String();
  exe[len] = 0;
  char cmd[8192];
  snprintf(cmd, sizeof cmd,
           "VESK_KCOPY_CHILD=1 strace -f -qq -e signal=none -e trace=copy_file_range,sendfile,splice,close %s "
           "-o %s %s --run %s",
           inject, t.at("trace"), exe, test_case);
  int st = system(cmd);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return alloc::String();
  io::Result<alloc::String> s = fs::read_to_string(t.path("trace"));
  return s.is_ok() ? ::std::move(s.unwrap_unchecked()) : alloc::String();
}

// The kernel calls (first word of each traced line) made between marker
// step and the next one, as "copy_file_range sendfile ...".
alloc::String calls_in_step(str trace, int step) {
  alloc::String out;
  char open_marker[32], next_marker[32];
  snprintf(open_marker, sizeof open_marker, "close(%d)", -1000 - step);
  snprintf(next_marker, sizeof next_marker, "close(%d)", -1000 - step - 1);
  core::Option<usize> from = trace.find(str::from_c_unchecked(open_marker));
  if (from.is_none()) return out;
  str rest = trace.slice_unchecked(from.unwrap_unchecked(), trace.len());
  core::Option<usize> to = rest.find(str::from_c_unchecked(next_marker));
  if (to.is_some()) rest = rest.slice_unchecked(0, to.unwrap_unchecked());
  for (const char* name : {"copy_file_range(", "sendfile(", "splice("}) {
    str n = str::from_c_unchecked(name);
    for (str r = rest;;) {
      core::Option<usize> at = r.find(n);
      if (at.is_none()) break;
      if (!out.is_empty()) out.push_str(" ");
      out.push_str(n.slice_unchecked(0, n.len() - 1));
      r = r.slice_unchecked(at.unwrap_unchecked() + 1, r.len());
    }
  }
  return out;
}

}  // namespace

VESK_TEST(fd_meta_tests) {
  auto stat_of = [](u32 mode, i64 size) {
    kc::FdMeta m;
    m.kind = kc::FdMeta::Kind::Stat;
    m.st.st_mode = mode;
    m.st.st_size = size;
    return m;
  };
  struct Case {
    kc::FdMeta meta;
    bool cfr, sendfile, fifo;
  } cases[] = {
      {stat_of(0100644, 10), true, true, false},  {stat_of(0100644, 0), false, false, false},
      {stat_of(0060660, 0), false, true, false},  {stat_of(0010600, 0), false, false, true},
      {stat_of(0040755, 4096), false, false, false}, {stat_of(0020666, 0), false, false, false},
      {stat_of(0140777, 0), false, false, false}, {kc::FdMeta::socket(), false, false, false},
      {kc::FdMeta::pipe(), false, false, true},   {kc::FdMeta::none(), true, false, true},
  };
  for (const Case& c : cases) {
    CHECK_EQ(c.meta.copy_file_range_candidate(), c.cfr);
    CHECK_EQ(c.meta.potential_sendfile_source(), c.sendfile);
    CHECK_EQ(c.meta.maybe_fifo(), c.fifo);
  }
  // A file as a source reports its stat record, as a destination nothing.
  fs::File f = open_ro("/proc/self/status");
  kc::CopyParams in = f.copy_read_properties(), out = f.copy_write_properties();
  CHECK(in.meta.kind == kc::FdMeta::Kind::Stat);
  CHECK(in.meta.stat_is(0100000));
  CHECK_EQ(in.fd, f.as_raw_fd());
  CHECK(out.meta.kind == kc::FdMeta::Kind::NoneObtained);
}

// Each pair gets its kernel call: file to file copy_file_range, file to pipe
// sendfile (after copy_file_range refuses), pipe to file splice, a /proc
// file (size 0) the read/write loop after a refused splice.
VESK_TEST(each_pair_gets_its_kernel_call) {
  if (getenv("VESK_KCOPY_CHILD") != nullptr) {
    TempDir t;
    alloc::Vec<u8> data = pattern(3 << 20, 1);
    CHECK(fs::write(t.path("src"), data.as_slice()).is_ok());
    marker(0);
    {
      fs::File in = open_ro(t.at("src")), out = create(t.at("dst"));
      CHECK_EQ(io::copy(in, out).unwrap(), u64(3 << 20));
    }
    CHECK(file_is(t.at("dst"), data.as_slice()));
    marker(1);
    alloc::Vec<u8> small = pattern(4000, 2);
    CHECK(fs::write(t.path("small"), small.as_slice()).is_ok());
    int p[2];
    CHECK(pipe2(p, O_CLOEXEC) == 0);
    fs::File pr = fs::File::from_raw_fd(p[0]), pw = fs::File::from_raw_fd(p[1]);
    {
      fs::File in = open_ro(t.at("small"));
      CHECK_EQ(io::copy(in, pw).unwrap(), u64(4000));
    }
    marker(2);
    { fs::File closed = ::std::move(pw); }  // the reader now sees the end after the data
    {
      fs::File out = create(t.at("from-pipe"));
      CHECK_EQ(io::copy(pr, out).unwrap(), u64(4000));
    }
    CHECK(file_is(t.at("from-pipe"), small.as_slice()));
    marker(3);
    {
      fs::File in = open_ro("/proc/self/status"), out = create(t.at("status"));
      CHECK(io::copy(in, out).unwrap() > 0);
    }
    CHECK(fs::read_to_string(t.path("status")).unwrap().as_str().starts_with("Name:"));
    marker(4);
    return;
  }
  TempDir t;
  alloc::String trace = traced("each_pair_gets_its_kernel_call", "", t);
  CHECK(!trace.is_empty());
  str tr = trace.as_str();
  alloc::String s0 = calls_in_step(tr, 0), s1 = calls_in_step(tr, 1), s2 = calls_in_step(tr, 2),
                s3 = calls_in_step(tr, 3);
  // The probe, then the copy (and the call that reads 0 at the end).
  CHECK_EQ(s0.as_str(), str("copy_file_range copy_file_range copy_file_range"));
  CHECK_EQ(s1.as_str(), str("copy_file_range sendfile sendfile"));
  CHECK_EQ(s2.as_str(), str("splice splice"));
  // A destination that may be a pipe is worth a splice; between two files
  // it is refused at once and the read/write loop copies.
  CHECK_EQ(s3.as_str(), str("splice"));
}

// An EPERM from sendfile or splice clears that call's process-wide flag:
// the copy falls back, and later copies do not try the call again.
VESK_TEST(eperm_clears_the_process_wide_flags) {
  if (getenv("VESK_KCOPY_CHILD") != nullptr) {
    TempDir t;
    alloc::Vec<u8> small = pattern(3000, 3);
    CHECK(fs::write(t.path("small"), small.as_slice()).is_ok());
    for (int round = 0; round < 2; ++round) {
      int p[2];
      CHECK(pipe2(p, O_CLOEXEC) == 0);
      fs::File pr = fs::File::from_raw_fd(p[0]);
      {
        fs::File pw = fs::File::from_raw_fd(p[1]);
        fs::File in = open_ro(t.at("small"));
        CHECK_EQ(io::copy(in, pw).unwrap(), u64(3000));
      }
      fs::File out = create(t.at("out"));
      CHECK_EQ(io::copy(pr, out).unwrap(), u64(3000));
      CHECK(file_is(t.at("out"), small.as_slice()));
    }
    CHECK(!kc::sendfile_usable());
    CHECK(!kc::splice_usable());
    return;
  }
  TempDir t;
  alloc::String trace = traced("eperm_clears_the_process_wide_flags",
                               "-e inject=sendfile:error=EPERM -e inject=splice:error=EPERM", t);
  CHECK(!trace.is_empty());
  usize sendfiles = 0, splices = 0;
  for (str r = trace.as_str();;) {
    core::Option<usize> at = r.find("sendfile(");
    if (at.is_none()) break;
    ++sendfiles;
    r = r.slice_unchecked(at.unwrap_unchecked() + 1, r.len());
  }
  for (str r = trace.as_str();;) {
    core::Option<usize> at = r.find("splice(");
    if (at.is_none()) break;
    ++splices;
    r = r.slice_unchecked(at.unwrap_unchecked() + 1, r.len());
  }
  CHECK_EQ(sendfiles, usize(1));
  CHECK_EQ(splices, usize(1));
}

// Bytes a BufReader already holds go out first; bytes a BufWriter or
// LineWriter holds are written before the kernel adds the rest.
VESK_TEST(buffered_wrappers_are_drained_first) {
  TempDir t;
  alloc::Vec<u8> data = pattern(100000, 4);
  CHECK(fs::write(t.path("src"), data.as_slice()).is_ok());
  {
    io::BufReader<fs::File> r(open_ro(t.at("src")));
    u8 head[10];
    CHECK(r.read_exact(::std::span<u8>(head, 10)).is_ok());  // the buffer now holds more than it gave
    CHECK(r.buffer().size() > 0);
    fs::File out = create(t.at("rest"));
    CHECK_EQ(io::copy(r, out).unwrap(), u64(100000 - 10));
    CHECK(file_is(t.at("rest"), data.as_slice().subspan(10)));
  }
  const char* header = "header line\n";
  alloc::Vec<u8> want = alloc::Vec<u8>::from_slice({reinterpret_cast<const u8*>(header), strlen(header)});
  want.extend_from_slice(data.as_slice());
  {
    fs::File in = open_ro(t.at("src"));
    io::BufWriter<fs::File> w(create(t.at("bw")));
    CHECK(w.write_all(str::from_c_unchecked(header)).is_ok());
    CHECK_EQ(w.buffer().size(), strlen(header));
    CHECK_EQ(io::copy(in, w).unwrap(), u64(100000));
    CHECK_EQ(w.buffer().size(), usize(0));
  }
  CHECK(file_is(t.at("bw"), want.as_slice()));
  {
    fs::File in = open_ro(t.at("src"));
    fs::File target = create(t.at("lw"));
    io::LineWriter<io::Ref<fs::File>> w(io::by_ref(target));
    CHECK(w.write_all(str::from_c_unchecked("header ")).is_ok());  // no line feed: held
    CHECK(w.write_all(str::from_c_unchecked("line\n")).is_ok());
    CHECK_EQ(io::copy(in, w).unwrap(), u64(100000));
  }
  CHECK(file_is(t.at("lw"), want.as_slice()));
  {
    // Both sides buffered, the destination borrowed.
    io::BufReader<fs::File> r(open_ro(t.at("src")));
    u8 head[1];
    CHECK(r.read_exact(::std::span<u8>(head, 1)).is_ok());
    fs::File target = create(t.at("both"));
    io::BufWriter<io::Ref<fs::File>> w(io::by_ref(target));
    CHECK(w.write_all(::std::span<const u8>(head, 1)).is_ok());
    CHECK_EQ(io::copy(r, w).unwrap(), u64(100000 - 1));
  }
  CHECK(file_is(t.at("both"), data.as_slice()));
  {
    // Offsets: the copy starts at the source's position and moves both.
    fs::File in = open_ro(t.at("src"));
    CHECK(in.seek(io::SeekFrom::Start(99990)).is_ok());
    fs::File out = create(t.at("tail"));
    CHECK_EQ(io::copy(in, out).unwrap(), u64(10));
    CHECK_EQ(in.stream_position().unwrap(), u64(100000));
    CHECK_EQ(out.stream_position().unwrap(), u64(10));
    fs::File empty = open_ro(t.at("src"));
    CHECK(empty.seek(io::SeekFrom::End(0)).is_ok());
    CHECK_EQ(io::copy(empty, out).unwrap(), u64(0));
  }
  CHECK(file_is(t.at("tail"), data.as_slice().subspan(99990)));
}

// The standard streams: input from a file with a line already buffered,
// output to a file with a line still buffered, a closed output that
// swallows what it is given.
VESK_TEST(standard_streams_copy_through_the_kernel) {
  TempDir t;
  alloc::Vec<u8> data = pattern(50000, 5);
  const char* first = "first line\n";
  alloc::Vec<u8> input = alloc::Vec<u8>::from_slice({reinterpret_cast<const u8*>(first), strlen(first)});
  input.extend_from_slice(data.as_slice());
  CHECK(fs::write(t.path("in"), input.as_slice()).is_ok());
  const char* in_path = t.at("in");
  const char* out_path = t.at("out");
  const vesk_test::Outcome& o = vesk_test::forked([&] {
    int in = open(in_path, O_RDONLY | O_CLOEXEC);
    int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) != 0 || dup2(out, 1) != 1) _exit(3);
    io::StdinLock r = io::stdin().lock();
    alloc::String line;
    if (r.read_line(line).is_err() || line.as_str() != str("first line\n")) _exit(4);
    io::StdoutLock w = io::stdout().lock();
    if (w.write_all(str::from_c_unchecked("held ")).is_err()) _exit(5);  // no line feed: stays buffered
    io::Result<u64> n = io::copy(r, w);
    _exit(n.is_ok() && n.unwrap_unchecked() == 50000 ? 0 : 6);
  });
  CHECK(o.exited_with(0));
  alloc::Vec<u8> want = alloc::Vec<u8>::from_slice({reinterpret_cast<const u8*>("held "), 5});
  want.extend_from_slice(data.as_slice());
  CHECK(file_is(out_path, want.as_slice()));

  const vesk_test::Outcome& closed = vesk_test::forked([&] {
    fs::File in = open_ro(in_path);  // before the close, so that it does not take descriptor 1
    close(1);
    io::StdoutLock w = io::stdout().lock();
    io::Result<u64> n = io::copy(in, w);
    _exit(n.is_ok() && n.unwrap_unchecked() == input.len() ? 0 : 7);
  });
  CHECK(closed.exited_with(0));
  const vesk_test::Outcome& err = vesk_test::forked([&] {
    int out = open(out_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0 || dup2(out, 2) != 2) _exit(3);
    fs::File in = open_ro(in_path);
    io::StderrLock w = io::stderr().lock();
    io::Result<u64> n = io::copy(in, w);
    _exit(n.is_ok() && n.unwrap_unchecked() == input.len() ? 0 : 8);
  });
  CHECK(err.exited_with(0));
  CHECK(file_is(out_path, input.as_slice()));
}

// sendfile failing with EINVAL after it has moved bytes breaks the rule that
// such errors come first: the copy panics instead of falling back and
// copying the data twice.
VESK_TEST(einval_after_data_is_a_broken_invariant) {
  if (getenv("VESK_KCOPY_CHILD") != nullptr) {
    TempDir t;
    alloc::Vec<u8> small = pattern(2000, 6);
    CHECK(fs::write(t.path("small"), small.as_slice()).is_ok());
    const char* src = t.at("small");
    const vesk_test::Outcome& o = vesk_test::forked([&] {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) _exit(3);
      fs::File pw = fs::File::from_raw_fd(p[1]);
      fs::File in = open_ro(src);
      (void)io::copy(in, pw);
      _exit(0);
    });
    CHECK(!o.exited_with(0));
    CHECK(o.stderr_text().find("assertion failed: `(left == right)`\n  left: `2000`,\n right: `0`").is_some());
    return;
  }
  TempDir t;
  // The first sendfile moves the data; the second, which would report the
  // end, fails with EINVAL.
  alloc::String trace = traced("einval_after_data_is_a_broken_invariant", "-e inject=sendfile:error=EINVAL:when=2", t);
  CHECK(!trace.is_empty());
  CHECK(trace.as_str().find("(INJECTED)").is_some());
}

// Sockets and a child's pipes take part: a file into a TCP stream goes by
// sendfile, a child's output into a file by splice, and a TCP stream into a
// file, which no kernel call can take, by the read/write loop; every byte
// arrives.
VESK_TEST(sockets_and_child_pipes_copy_through_the_kernel) {
  namespace net = vesk::std::net;
  namespace process = vesk::std::process;
  if (getenv("VESK_KCOPY_CHILD") != nullptr) {
    TempDir t;
    alloc::Vec<u8> data = pattern(1 << 20, 3);
    CHECK(fs::write(t.path("src"), data.as_slice()).is_ok());
    net::TcpListener l = net::TcpListener::bind("127.0.0.1:0").unwrap();
    auto addr = l.local_addr().unwrap();
    // The peer reads what arrives into a file and sends it back.
    auto peer = vesk::std::thread::spawn([&l, &t] {
      net::TcpStream s = l.accept().unwrap().first;
      alloc::Vec<u8> got;
      (void)io::read_to_end(s, got);
      CHECK(fs::write(t.path("received"), got.as_slice()).is_ok());
      CHECK(io::write_all(s, got.as_slice()).is_ok());
    });
    net::TcpStream c = net::TcpStream::connect(addr).unwrap();
    marker(0);
    {
      fs::File in = open_ro(t.at("src"));
      CHECK_EQ(io::copy(in, c).unwrap(), u64(1 << 20));
    }
    marker(1);
    CHECK(c.shutdown(net::Shutdown::Write).is_ok());
    {
      fs::File out = create(t.at("echoed"));
      CHECK_EQ(io::copy(c, out).unwrap(), u64(1 << 20));
    }
    marker(2);
    (void)::std::move(peer).join();
    CHECK(file_is(t.at("received"), data.as_slice()));
    CHECK(file_is(t.at("echoed"), data.as_slice()));
    process::Child child = process::Command::new_("/bin/cat").arg(str::from_c_unchecked(t.at("src"))).stdout_(process::Stdio::piped())
                               .spawn().unwrap();
    {
      fs::File out = create(t.at("from-child"));
      CHECK(child.stdout_.is_some());
      CHECK_EQ(io::copy(child.stdout_.unwrap_unchecked(), out).unwrap(), u64(1 << 20));
    }
    marker(3);
    CHECK(child.wait().unwrap().success());
    CHECK(file_is(t.at("from-child"), data.as_slice()));
    return;
  }
  TempDir t;
  alloc::String trace = traced("sockets_and_child_pipes_copy_through_the_kernel", "", t);
  CHECK(!trace.is_empty());
  str tr = trace.as_str();
  alloc::String s0 = calls_in_step(tr, 0), s1 = calls_in_step(tr, 1), s2 = calls_in_step(tr, 2);
  CHECK(s0.as_str().starts_with("sendfile") && !s0.as_str().contains("copy_file_range"));
  // Nothing tells a file destination from a pipe: one splice is refused, then the loop copies.
  CHECK_EQ(s1.as_str(), str("splice"));
  CHECK(s2.as_str().starts_with("splice"));
}
