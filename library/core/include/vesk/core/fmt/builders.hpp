// The structured Debug builders and the indentation adapter of the pretty
// (alternate) form. Included by vesk/core/fmt/mod.hpp.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::fmt {

// Whether the next text written through a PadAdapter starts a line.
struct PadAdapterState {
  bool on_newline = true;
  static constexpr PadAdapterState default_() noexcept { return PadAdapterState{true}; }
};

// A sink that indents every line written through it by four spaces.
class PadAdapter {
 public:
  PadAdapter(DynWrite buf, PadAdapterState* state) noexcept : buf_(buf), state_(state) {}
  VESK_API Result write_str(str s);

  // A formatter with the parent's settings writing through the adapter.
  Formatter wrap(const Formatter& parent) noexcept { return parent.with_sink(dyn_write(*this)); }

 private:
  DynWrite buf_;
  PadAdapterState* state_;
};

struct DebugStruct {
  Formatter* fmt;
  Result result;
  bool has_fields;

  VESK_API DebugStruct& field(str name, DynDebug value);
  template <HasDebug T>
  DebugStruct& field(str name, const T& value) {
    return field(name, DynDebug::of(value));
  }
  VESK_API Result finish_non_exhaustive();
  VESK_API Result finish();
};

struct DebugTuple {
  usize fields;
  Formatter* fmt;
  Result result;
  bool empty_name;

  VESK_API DebugTuple& field(DynDebug value);
  template <HasDebug T>
  DebugTuple& field(const T& value) {
    return field(DynDebug::of(value));
  }
  VESK_API Result finish();
};

// The state shared by lists and sets.
struct DebugInner {
  Formatter* fmt;
  Result result;
  bool has_fields;

  VESK_API void entry(DynDebug value);
};

struct DebugSet {
  DebugInner inner;

  DebugSet& entry(DynDebug value) {
    inner.entry(value);
    return *this;
  }
  template <HasDebug T>
  DebugSet& entry(const T& value) {
    return entry(DynDebug::of(value));
  }
  // One entry per element of a range of Debug values.
  template <class R>
  DebugSet& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  VESK_API Result finish();
};

struct DebugList {
  DebugInner inner;

  DebugList& entry(DynDebug value) {
    inner.entry(value);
    return *this;
  }
  template <HasDebug T>
  DebugList& entry(const T& value) {
    return entry(DynDebug::of(value));
  }
  template <class R>
  DebugList& entries(const R& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }
  VESK_API Result finish();
};

struct DebugMap {
  Formatter* fmt;
  Result result;
  bool has_fields;
  bool has_key;
  PadAdapterState state;

  // Panics with "attempted to begin a new map entry without completing the
  // previous one" when a key is still waiting for its value.
  VESK_API DebugMap& key(DynDebug k, const Location& loc = VESK_CALLER);
  // Panics with "attempted to format a map value before its key".
  VESK_API DebugMap& value(DynDebug v, const Location& loc = VESK_CALLER);
  DebugMap& entry(DynDebug k, DynDebug v, const Location& loc = VESK_CALLER) {
    key(k, loc);
    return value(v, loc);
  }
  template <HasDebug K>
  DebugMap& key(const K& k, const Location& loc = VESK_CALLER) {
    return key(DynDebug::of(k), loc);
  }
  template <HasDebug V>
  DebugMap& value(const V& v, const Location& loc = VESK_CALLER) {
    return value(DynDebug::of(v), loc);
  }
  template <HasDebug K, HasDebug V>
  DebugMap& entry(const K& k, const V& v, const Location& loc = VESK_CALLER) {
    return entry(DynDebug::of(k), DynDebug::of(v), loc);
  }
  // One entry per element of a range of pairs (members first and second).
  template <class R>
  DebugMap& entries(const R& range, const Location& loc = VESK_CALLER) {
    for (const auto& kv : range) entry(kv.first, kv.second, loc);
    return *this;
  }
  // Panics with "attempted to finish a map with a partial entry".
  VESK_API Result finish(const Location& loc = VESK_CALLER);
};

}  // namespace vesk::core::fmt
