// Streams against the C library, same process, same run:
//   read_to_end of 100 MiB from a pipe (a writer thread feeds it; no size
//     hint) against a read loop with doubling realloc;
//   BufReader::read_line over a file of 1 M lines against getline;
//   10-byte writes through an 8 KiB BufWriter to /dev/null against fwrite
//     with an 8 KiB full buffer;
//   println of an integer to a file (line-buffered, one write per line)
//     against fprintf to a FILE with setvbuf(_IOLBF, 1024), and through a
//     held StdoutLock in a BufWriter against a fully buffered FILE.
// Standard output is pointed at a temporary file for the printing rows.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench.hpp"
#include "vesk/std/io/buffered/mod.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/io/stdio.hpp"
#include "vesk/std/sys/unix/fd.hpp"

using namespace vesk;
namespace io = vesk::std::io;
using vesk::std::sys::unix::fd::FileDesc;

namespace {

constexpr usize MIB = 1024 * 1024;
constexpr usize PIPE_TOTAL = 100 * MIB;
u8 chunk[MIB];

struct Feed {
  int fd;
};
void* feed(void* p) {
  int fd = static_cast<Feed*>(p)->fd;
  for (usize sent = 0; sent < PIPE_TOTAL;) {
    ssize_t n = ::write(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    sent += usize(n);
  }
  ::close(fd);
  return nullptr;
}
// A pipe whose write end a thread fills with 100 MiB and closes.
struct Fed {
  int r;
  pthread_t t;
  Feed f;
};
Fed start_feed() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) abort();
  Fed fed{fds[0], {}, {fds[1]}};
  pthread_create(&fed.t, nullptr, feed, &fed.f);
  return fed;
}

int temp_file(const char* tag) {
  char name[64];
  snprintf(name, sizeof name, "/tmp/vesk-bench-%s-XXXXXX", tag);
  int fd = mkstemp(name);
  if (fd < 0) abort();
  unlink(name);
  return fd;
}

}  // namespace

int main() {
  memset(chunk, 'p', sizeof chunk);
  {
    bench::Table t("read to the end from a pipe (100 MiB, no size hint)", "read_to_end", "read+realloc");
    t.row(
        "100 MiB",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            Fed fed = start_feed();
            FileDesc r = FileDesc::from_raw_fd(fed.r);
            alloc::Vec<u8> v;
            usize got = io::read_to_end(r, v).unwrap();
            pthread_join(fed.t, nullptr);
            if (got != PIPE_TOTAL) abort();
            bench::keep(v.as_ptr()[got - 1]);
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            Fed fed = start_feed();
            char* p = nullptr;
            size_t len = 0, cap = 0;
            for (;;) {
              if (len == cap) {
                cap = cap ? cap * 2 : 32;
                p = static_cast<char*>(realloc(p, cap));
              }
              ssize_t k = ::read(fed.r, p + len, cap - len);
              if (k <= 0) break;
              len += size_t(k);
            }
            ::close(fed.r);
            pthread_join(fed.t, nullptr);
            if (len != PIPE_TOTAL) abort();
            bench::keep(p[len - 1]);
            free(p);
          }
        });
  }
  {
    // 1 M lines of 1 to 60 bytes.
    int fd = temp_file("lines");
    FILE* w = fdopen(dup(fd), "w");
    for (int i = 0; i < 1000000; ++i) fprintf(w, "%d %.*s\n", i, i % 50, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
    fclose(w);
    bench::Table t("reading 1 M lines of a file", "BufReader::read_line", "getline");
    t.row(
        "1 M lines",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            lseek(fd, 0, SEEK_SET);
            io::BufReader<FileDesc> r(io::DEFAULT_BUF_SIZE, FileDesc::from_raw_fd(dup(fd)));
            alloc::String line;
            usize lines = 0;
            while (r.read_line(line).unwrap() != 0) {
              ++lines;
              line.clear();
            }
            if (lines != 1000000) abort();
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            lseek(fd, 0, SEEK_SET);
            FILE* f = fdopen(dup(fd), "r");
            char* buf = nullptr;
            size_t cap = 0;
            usize lines = 0;
            while (getline(&buf, &cap, f) > 0) ++lines;
            if (lines != 1000000) abort();
            free(buf);
            fclose(f);
          }
        });
    ::close(fd);
  }
  {
    int nul = open("/dev/null", O_WRONLY | O_CLOEXEC);
    io::BufWriter<FileDesc> w(8192, FileDesc::from_raw_fd(dup(nul)));
    FILE* f = fdopen(dup(nul), "w");
    static char fbuf[8192];
    setvbuf(f, fbuf, _IOFBF, sizeof fbuf);
    const u8 ten[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    bench::Table t("10-byte writes to /dev/null through an 8 KiB buffer", "BufWriter", "fwrite");
    t.row(
        "10 bytes",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            bench::clobber();
            (void)w.write_all(::std::span<const u8>(ten, 10));
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            bench::clobber();
            fwrite(ten, 1, 10, f);
          }
        });
    fclose(f);
    ::close(nul);
  }
  {
    // Standard output into a file while measuring; the table is printed
    // after it is restored.
    fflush(stdout);
    int saved = dup(1);
    int out = temp_file("print");
    dup2(out, 1);
    FILE* lb = fdopen(dup(out), "w");
    setvbuf(lb, nullptr, _IOLBF, 1024);
    FILE* fb = fdopen(dup(out), "w");
    static char fbuf[8192];
    setvbuf(fb, fbuf, _IOFBF, sizeof fbuf);
    int value = 1234567;
    auto ours_lb = [&](uint64_t n) {
      for (uint64_t i = 0; i < n; ++i) VESK_PRINTLN("{}", value + int(i & 1023));
    };
    auto peer_lb = [&](uint64_t n) {
      for (uint64_t i = 0; i < n; ++i) fprintf(lb, "%d\n", value + int(i & 1023));
    };
    double a1, b1, a2, b2;
    bench::ns_per_op_pair([](void* c, uint64_t n) { (*static_cast<decltype(ours_lb)*>(c))(n); }, &ours_lb,
                          [](void* c, uint64_t n) { (*static_cast<decltype(peer_lb)*>(c))(n); }, &peer_lb, &a1, &b1);
    {
      io::BufWriter<io::StdoutLock> held(8192, io::stdout_handle().lock());
      auto ours_fb = [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) (void)VESK_WRITELN(held, "{}", value + int(i & 1023));
      };
      auto peer_fb = [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) fprintf(fb, "%d\n", value + int(i & 1023));
      };
      bench::ns_per_op_pair([](void* c, uint64_t n) { (*static_cast<decltype(ours_fb)*>(c))(n); }, &ours_fb,
                            [](void* c, uint64_t n) { (*static_cast<decltype(peer_fb)*>(c))(n); }, &peer_fb, &a2,
                            &b2);
    }
    fclose(lb);
    fclose(fb);
    io::stdio::shutdown_stdout();
    dup2(saved, 1);
    ::close(saved);
    ::close(out);
    bench::Table t("printing an integer and a line feed to a file", "println", "fprintf");
    t.result("line-buffered 1024 (one write per line)", a1, b1);
    t.result("held StdoutLock in a BufWriter / fully buffered 8 KiB", a2, b2);
  }
}
