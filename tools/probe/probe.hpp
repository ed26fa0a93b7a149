// vesk-probe: answers line requests about the library's text and number
// behaviour (docs/probe.md). Commands and fmt argument types register
// themselves from their own source files:
//
//   static void parse_cmd(vesk_probe::Fields f, vesk_probe::Reply& r) { ... }
//   VESK_PROBE_COMMAND("parse", parse_cmd);
//
//   static bool f64_arg(vesk::core::str value, vesk_probe::FmtSlot& slot) {
//     ... slot.set(double_value); return true;   // false: VALUE is malformed
//   }
//   VESK_PROBE_FMT_TYPE("f64", f64_arg);
#pragma once

#include <span>

#include "vesk/alloc/fmt.hpp"
#include "vesk/core/fmt/rt.hpp"

namespace vesk_probe {

using vesk::u8;
using vesk::usize;
using vesk::core::str;
using Fields = ::std::span<const str>;  // the request's fields after the command

// The response line under construction. Exactly one of ok/err/bad per
// request; fields follow ok.
class Reply {
 public:
  void ok();
  void field(str text);                        // " " and the text
  void append(str text);                       // the text, glued to the last field
  void hex_field(const u8* bytes, usize len);  // " " and lower-case hex, "-" when empty
  void hex_field(str text) { hex_field(text.as_ptr(), text.len()); }
  void bad(str reason);
  // "err " and the Display text of the error.
  template <class E>
  void err(const E& e) {
    begin("err ");
    vesk::core::fmt::Formatter f(line_);
    (void)vesk::core::fmt::Display<E>::fmt(e, f);
  }
  void err_text(str text);

  // Used by the main loop.
  void reset() { line_.clear(); }
  str text() const { return line_.as_str(); }

 private:
  void begin(str word);
  vesk::alloc::String line_;
};

using Command = void (*)(Fields fields, Reply& reply);
struct CommandRegistration {
  CommandRegistration(const char* name, Command fn) noexcept;
};

// Storage for one fmt argument of the type being probed.
struct FmtSlot {
  alignas(16) unsigned char storage[64];
  vesk::alloc::String text;  // owned bytes, for types that borrow them (str)
  vesk::core::fmt::rt::Argument arg;

  template <class T>
  void set(const T& v) {
    static_assert(sizeof(T) <= sizeof storage && ::std::is_trivially_destructible_v<T>);
    T* p = ::new (storage) T(v);
    arg = vesk::core::fmt::rt::Argument::of(*p);
  }
};
using FmtType = bool (*)(str value, FmtSlot& slot);
struct FmtTypeRegistration {
  FmtTypeRegistration(const char* name, FmtType fn) noexcept;
};

// Helpers for handlers.
// Decodes lower-case or upper-case hex ("-" is empty) into out; false when malformed.
bool hex_decode(str hex, vesk::alloc::String& out);
// Whether bytes are UTF-8 (no surrogates, no overlongs, nothing above U+10FFFF).
bool is_utf8(const u8* p, usize n);
// A decimal integer with an optional leading '-' within [min, max].
bool parse_i128(str text, vesk::i128& out);

}  // namespace vesk_probe

#define VESK_PROBE_CONCAT2(a, b) a##b
#define VESK_PROBE_CONCAT(a, b) VESK_PROBE_CONCAT2(a, b)
#define VESK_PROBE_COMMAND(name, fn) \
  static ::vesk_probe::CommandRegistration VESK_PROBE_CONCAT(vesk_probe_cmd_, __LINE__)(name, fn)
#define VESK_PROBE_FMT_TYPE(name, fn) \
  static ::vesk_probe::FmtTypeRegistration VESK_PROBE_CONCAT(vesk_probe_fmt_, __LINE__)(name, fn)
