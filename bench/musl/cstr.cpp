// Byte strings to C strings: run_with_cstr for short paths (stack route)
// against strlen + memcpy into a stack buffer, and the heap route.
#include <stdlib.h>
#include <string.h>

#include "bench.hpp"
#include "sys/unix/small_c_string.hpp"

using namespace vesk;
namespace scs = vesk::std::sys::unix::small_c_string;

// The pointer itself is volatile, so each read in the loops loads it again and strlen cannot be
// folded to the constant 40.
static const char* volatile path40 = "/usr/lib/x86_64-linux-musl/libc.so.12345";  // 40 bytes
// Null until main fills its buffer; it has to be set before the 500-byte row runs.
static const char* volatile path500;

int main() {
  static char long_path[501];
  // Only 500 of the 501 bytes are filled. The last one keeps the zero of static storage, so strlen
  // finds exactly 500.
  memset(long_path, 'a', 500);
  long_path[0] = '/';
  path500 = long_path;
  bench::Table t("byte string to C string", "vesk", "strlen+memcpy");
  t.row(
      "40-byte path, stack route",
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const char* p = path40;
          usize len = strlen(p);
          // The span covers len bytes without the terminator. The callback reads the text through
          // a CStr, and its byte count comes back inside the Result.
          auto r = scs::run_with_cstr(::std::span<const u8>(reinterpret_cast<const u8*>(p), len),
                                      [](const core::CStr& c) -> vesk::std::io::Result<usize> {
                                        bench::keep(c.as_ptr()[0]);
                                        return core::Ok(c.count_bytes());
                                      });
          bench::keep(r.is_ok());
        }
      },
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const char* p = path40;
          usize len = strlen(p);
          // There is no length check here, so path40 must stay at 383 bytes or fewer to leave room
          // for the terminator.
          char buf[384];
          memcpy(buf, p, len);
          buf[len] = 0;
          bench::keep(buf[0]);
          bench::clobber();
        }
      });
  t.row(
      "500-byte path, heap route",
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const char* p = path500;
          usize len = strlen(p);
          auto r = scs::run_with_cstr(::std::span<const u8>(reinterpret_cast<const u8*>(p), len),
                                      [](const core::CStr& c) -> vesk::std::io::Result<usize> {
                                        bench::keep(c.as_ptr()[0]);
                                        return core::Ok(c.count_bytes());
                                      });
          bench::keep(r.is_ok());
        }
      },
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          const char* p = path500;
          usize len = strlen(p);
          // Allocation and release both sit inside the timed loop: 501 bytes are taken and given
          // back for each path.
          char* buf = static_cast<char*>(malloc(len + 1));
          memcpy(buf, p, len);
          buf[len] = 0;
          bench::keep(buf[0]);
          free(buf);
        }
      });
}
