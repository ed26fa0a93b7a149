// Symbolization: the function names, source files, lines and columns of an
// instruction address in one of the loaded objects, with one symbol for each
// function inlined at that address (innermost first).
//
// Not thread-safe: every call must hold the process-wide backtrace lock.
#pragma once

#include <span>

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/option.hpp"
#include "vesk/core/str/str.hpp"
#include "vesk/demangle/mod.hpp"

namespace vesk::backtrace {

// A symbol's raw name bytes, and their demangled form when the bytes are
// valid UTF-8 and the demangler accepts them.
class SymbolName {
 public:
  VESK_API explicit SymbolName(::std::span<const u8> bytes) noexcept;
  ::std::span<const u8> as_bytes() const noexcept { return bytes_; }
  // The mangled text the demangler was given, or the bytes when they are
  // valid UTF-8.
  VESK_API core::Option<core::str> as_str() const noexcept;
  bool is_demangled() const noexcept { return demangled_.is_some(); }
  const core::Option<demangle::Demangle>& demangled() const noexcept { return demangled_; }

  // The demangled form (alternate: without the hash suffix); otherwise the
  // bytes as text, each invalid sequence shown as U+FFFD.
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  // The demangled form; otherwise the bytes as a quoted string with the
  // invalid bytes escaped.
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  ::std::span<const u8> bytes_;
  bool utf8_ = false;
  core::Option<demangle::Demangle> demangled_;
};

// One report for an address. Views point into the mapped object and are
// valid only during the resolve callback.
class Symbol {
 public:
  enum class Kind : u8 { DebugInfo, SymbolTable };

  // A symbol from debugging information: `addr` is the stated address that was
  // looked up; an empty name or file is absent; line and column 0 are absent.
  static Symbol debug_info(::std::span<const u8> name, u64 addr, ::std::span<const u8> file, bool has_line,
                           u32 line, u32 column) noexcept {
    Symbol s;
    s.kind_ = Kind::DebugInfo;
    s.name_ = name;
    s.addr_ = addr;
    s.file_ = file;
    s.has_line_ = has_line;
    s.line_ = line;
    s.column_ = column;
    return s;
  }
  static Symbol symbol_table(::std::span<const u8> name) noexcept {
    Symbol s;
    s.kind_ = Kind::SymbolTable;
    s.name_ = name;
    return s;
  }

  Kind kind() const noexcept { return kind_; }
  core::Option<SymbolName> name() const noexcept {
    if (name_.empty()) return core::None;
    return core::Some(SymbolName(name_));
  }
  core::Option<::std::span<const u8>> name_bytes() const noexcept {
    if (name_.empty()) return core::None;
    return core::Some(name_);
  }
  core::Option<void*> addr() const noexcept {
    if (kind_ != Kind::DebugInfo) return core::None;
    return core::Some(reinterpret_cast<void*>(usize(addr_)));
  }
  core::Option<::std::span<const u8>> filename_raw() const noexcept {
    if (kind_ != Kind::DebugInfo || file_.empty()) return core::None;
    return core::Some(file_);
  }
  core::Option<u32> lineno() const noexcept {
    if (kind_ != Kind::DebugInfo || !has_line_ || line_ == 0) return core::None;
    return core::Some(line_);
  }
  core::Option<u32> colno() const noexcept {
    if (kind_ != Kind::DebugInfo || !has_line_ || column_ == 0) return core::None;
    return core::Some(column_);
  }

  // "Symbol { name: .., addr: .., lineno: .. }", each field only when present.
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  Symbol() noexcept = default;
  Kind kind_ = Kind::SymbolTable;
  ::std::span<const u8> name_;
  u64 addr_ = 0;
  ::std::span<const u8> file_;
  bool has_line_ = false;
  u32 line_ = 0;
  u32 column_ = 0;
};

using ResolveCallback = void (*)(void* ctx, const Symbol& symbol);

// Reports the symbols of an instruction address (a return address: 1 is
// subtracted unless it is 0) through cb; possibly several, possibly none.
VESK_API void resolve_raw(void* addr, ResolveCallback cb, void* ctx);

template <class F>
void resolve(void* addr, F&& f) {
  using Fn = ::std::remove_reference_t<F>;
  resolve_raw(
      addr, [](void* c, const Symbol& s) { (*static_cast<Fn*>(c))(s); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace vesk::backtrace
