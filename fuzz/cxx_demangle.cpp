// libFuzzer target: the C++ demangler on any name, behind the "_Z" prefix
// too so that most runs reach its parser, in both forms: it never crashes or
// hangs, never writes past the room it is given, and a text cut short at the
// room is the start of the text it gives with more room. The demangler runs
// on a stack of its own as in the library, so the leaving path (output out
// of room) is exercised with a small room.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/demangle/cxx.hpp"

using namespace vesk;
namespace cxx = vesk::demangle::cxx;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

alignas(64) u8 STACK[cxx::STACK_SIZE];
u8 BIG[1 << 16];
u8 SMALL[48 + 16];  // 48 bytes of room and a fence

void one(::std::span<const u8> name) {
  for (cxx::Form form : {cxx::Form::Full, cxx::Form::Short}) {
    cxx::Outcome big = cxx::demangle(name, form, BIG, STACK);
    check(big.len <= sizeof BIG);
    check(big.demangled || big.len == 0);
    memset(SMALL, 0xA5, sizeof SMALL);
    cxx::Outcome small = cxx::demangle(name, form, ::std::span<u8>(SMALL, 48), STACK);
    check(small.len <= 48);
    for (usize i = 48; i < sizeof SMALL; ++i) check(SMALL[i] == 0xA5);
    if (big.demangled && !big.truncated && big.len <= 48) {
      check(small.demangled && !small.truncated && small.len == big.len);
    }
    if (small.truncated && big.demangled) check(big.len > 48 && memcmp(SMALL, BIG, 48) == 0);
    if (big.demangled && !big.truncated) check(memchr(BIG, 0, big.len) == nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > cxx::INPUT_LIMIT) return 0;
  static u8 buf[cxx::INPUT_LIMIT + 2];
  one(::std::span<const u8>(data, size));
  buf[0] = '_';
  buf[1] = 'Z';
  memcpy(buf + 2, data, size);
  one(::std::span<const u8>(buf, size + 2 > cxx::INPUT_LIMIT ? cxx::INPUT_LIMIT : size + 2));
  return 0;
}
