// The Debug builders and the indentation adapter.
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::core::fmt {

// Indents by four spaces at the start of a line, but only once more text arrives, so a final
// newline leaves no trailing spaces. The flag sits in the shared state because one line may be
// built from several writes, or through several adapters.
Result PadAdapter::write_str(str s) {
  const u8* p = s.as_ptr();
  usize len = s.len(), start = 0;
  while (start < len) {
    const void* nl = __builtin_memchr(p + start, '\n', len - start);
    // end lies just past the newline, or at the end of the text. It is always greater than start,
    // so the loop advances and p[end - 1] is a valid read.
    usize end = nl ? usize(static_cast<const u8*>(nl) - p) + 1 : len;
    if (state_->on_newline && buf_.write_str("    ").is_err()) return error();
    state_->on_newline = p[end - 1] == '\n';
    if (buf_.write_str(str::from_utf8_unchecked(p + start, end - start)).is_err()) return error();
    start = end;
  }
  return ok();
}

// Writes through a fresh adapter: the value, then the closing text.
static Result pretty_write(Formatter& parent, PadAdapterState& state, str before, DynDebug value, str after) {
  // The adapter sits on top of the parent's sink, which may itself be an adapter, so nested values
  // gain four spaces per level. The caller owns the state and can carry it from one call to the
  // next.
  PadAdapter pad(parent.sink(), &state);
  Formatter f = pad.wrap(parent);
  if (!before.is_empty() && f.write_str(before).is_err()) return error();
  if (value.fmt != nullptr && value.format(f).is_err()) return error();
  if (after.is_empty()) return ok();
  return f.write_str(after);
}

// A failed write of the name is kept in the builder. Later fields then write nothing and finish
// returns the error, so calls can be chained without checks.
DebugStruct Formatter::debug_struct(str name) {
  Result r = write_str(name);
  return DebugStruct{this, r, false};
}

DebugStruct& DebugStruct::field(str name, DynDebug value) {
  if (result.is_ok()) {
    if (fmt->alternate()) {
      // The opening brace goes to the outer formatter, before the adapter exists, so it stays on
      // the name's line and is not indented.
      if (!has_fields && fmt->write_str(" {\n").is_err()) {
        result = error();
      } else {
        PadAdapterState state;
        PadAdapter pad(fmt->sink(), &state);
        Formatter f = pad.wrap(*fmt);
        if (f.write_str(name).is_err() || f.write_str(": ").is_err() || value.format(f).is_err() ||
            f.write_str(",\n").is_err())
          result = error();
      }
    } else {
      // The first field opens the brace and later ones add a comma, giving P { x: 1, y: 2 }.
      str sep = has_fields ? str(", ") : str(" { ");
      if (fmt->write_str(sep).is_err() || fmt->write_str(name).is_err() || fmt->write_str(": ").is_err() ||
          value.format(*fmt).is_err())
        result = error();
    }
  }
  has_fields = true;
  return *this;
}

// Ends in one of three ways: P { .. } without fields, P { x: 1, .. } on one line, or an indented
// ".." line before the brace in the alternate form.
Result DebugStruct::finish_non_exhaustive() {
  if (result.is_err()) return result;
  if (has_fields) {
    if (fmt->alternate()) {
      PadAdapterState state;
      PadAdapter pad(fmt->sink(), &state);
      Formatter f = pad.wrap(*fmt);
      if (f.write_str("..\n").is_err()) return result = error();
      return result = fmt->write_str("}");
    }
    return result = fmt->write_str(", .. }");
  }
  return result = fmt->write_str(" { .. }");
}

Result DebugStruct::finish() {
  // Without fields no brace was opened, so the name stands alone and nothing needs closing.
  if (has_fields && result.is_ok()) result = fmt->write_str(fmt->alternate() ? str("}") : str(" }"));
  return result;
}

DebugTuple Formatter::debug_tuple(str name) {
  Result r = write_str(name);
  return DebugTuple{0, this, r, name.is_empty()};
}

DebugTuple& DebugTuple::field(DynDebug value) {
  if (result.is_ok()) {
    if (fmt->alternate()) {
      if (fields == 0 && fmt->write_str("(\n").is_err()) {
        result = error();
      } else {
        PadAdapterState state;
        result = pretty_write(*fmt, state, str(), value, ",\n");
      }
    } else {
      str sep = fields == 0 ? str("(") : str(", ");
      if (fmt->write_str(sep).is_err() || value.format(*fmt).is_err()) result = error();
    }
  }
  ++fields;
  return *this;
}

Result DebugTuple::finish() {
  if (fields > 0 && result.is_ok()) {
    // A lone field without a name gets a comma, (1,), to tell a one-element tuple from a value in
    // parentheses. The alternate form already wrote a comma after the field.
    if (fields == 1 && empty_name && !fmt->alternate() && fmt->write_str(",").is_err()) return result = error();
    result = fmt->write_str(")");
  }
  return result;
}

void DebugInner::entry(DynDebug value) {
  if (result.is_ok()) {
    if (fmt->alternate()) {
      // The opening bracket is already out, so the first entry adds just the line break. An empty
      // list therefore stays [] in the alternate form too.
      if (!has_fields && fmt->write_str("\n").is_err()) {
        result = error();
      } else {
        PadAdapterState state;
        result = pretty_write(*fmt, state, str(), value, ",\n");
      }
    } else {
      if ((has_fields && fmt->write_str(", ").is_err()) || value.format(*fmt).is_err()) result = error();
    }
  }
  has_fields = true;
}

DebugList Formatter::debug_list() {
  Result r = write_str("[");
  return DebugList{DebugInner{this, r, false}};
}
DebugSet Formatter::debug_set() {
  Result r = write_str("{");
  return DebugSet{DebugInner{this, r, false}};
}
Result DebugList::finish() {
  if (inner.result.is_err()) return inner.result;
  return inner.result = inner.fmt->write_str("]");
}
Result DebugSet::finish() {
  if (inner.result.is_err()) return inner.result;
  return inner.result = inner.fmt->write_str("}");
}

DebugMap Formatter::debug_map() {
  Result r = write_str("{");
  return DebugMap{this, r, false, false, PadAdapterState{}};
}

DebugMap& DebugMap::key(DynDebug k, const Location& loc) {
  if (result.is_ok()) {
    // has_key enforces strict turns of key and value. The check sits inside the test for success
    // because the flag is no longer kept up after a failed write.
    if (has_key) panicking::panic("attempted to begin a new map entry without completing the previous one", loc);
    if (fmt->alternate()) {
      if (!has_fields && fmt->write_str("\n").is_err()) {
        result = error();
      } else {
        // The state lives in the builder, not on the stack, so that value() carries on from the
        // key. The ": " leaves on_newline false, and the value follows on the same line without a
        // new indent.
        state = PadAdapterState{};
        result = pretty_write(*fmt, state, str(), k, ": ");
      }
    } else {
      if ((has_fields && fmt->write_str(", ").is_err()) || k.format(*fmt).is_err() || fmt->write_str(": ").is_err())
        result = error();
    }
    if (result.is_ok()) has_key = true;
  }
  return *this;
}

DebugMap& DebugMap::value(DynDebug v, const Location& loc) {
  if (result.is_ok()) {
    if (!has_key) panicking::panic("attempted to format a map value before its key", loc);
    if (fmt->alternate())
      result = pretty_write(*fmt, state, str(), v, ",\n");
    else
      result = v.format(*fmt);
    if (result.is_ok()) has_key = false;
  }
  // Set here and not in key(), so a separator is written only after an entry has had its value.
  has_fields = true;
  return *this;
}

Result DebugMap::finish(const Location& loc) {
  if (result.is_err()) return result;
  // A key still waiting for its value is a caller's mistake and panics, but an earlier write error
  // returns first.
  if (has_key) panicking::panic("attempted to finish a map with a partial entry", loc);
  return result = fmt->write_str("}");
}

Result Formatter::debug_struct_field1_finish(str name, str n1, DynDebug v1) {
  // field returns a reference to the temporary builder, which lives until the end of this full
  // expression, after finish has copied out the result.
  return debug_struct(name).field(n1, v1).finish();
}
Result Formatter::debug_struct_field2_finish(str name, str n1, DynDebug v1, str n2, DynDebug v2) {
  return debug_struct(name).field(n1, v1).field(n2, v2).finish();
}
Result Formatter::debug_struct_field3_finish(str name, str n1, DynDebug v1, str n2, DynDebug v2, str n3, DynDebug v3) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).finish();
}
Result Formatter::debug_struct_field4_finish(str name, str n1, DynDebug v1, str n2, DynDebug v2, str n3, DynDebug v3,
                                             str n4, DynDebug v4) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).field(n4, v4).finish();
}
Result Formatter::debug_struct_field5_finish(str name, str n1, DynDebug v1, str n2, DynDebug v2, str n3, DynDebug v3,
                                             str n4, DynDebug v4, str n5, DynDebug v5) {
  return debug_struct(name).field(n1, v1).field(n2, v2).field(n3, v3).field(n4, v4).field(n5, v5).finish();
}
Result Formatter::debug_struct_fields_finish(str name, ::std::span<const str> names, ::std::span<const DynDebug> values,
                                             const Location& loc) {
  // Checked before anything is written, since the loop below indexes values by the length of
  // names.
  if (names.size() != values.size())
    panicking::assert_failed(panicking::AssertKind::Eq, names.size(), values.size(), nullptr, loc);
  DebugStruct b = debug_struct(name);
  for (usize i = 0; i < names.size(); ++i) b.field(names[i], values[i]);
  return b.finish();
}

Result Formatter::debug_tuple_field1_finish(str name, DynDebug v1) { return debug_tuple(name).field(v1).finish(); }
Result Formatter::debug_tuple_field2_finish(str name, DynDebug v1, DynDebug v2) {
  return debug_tuple(name).field(v1).field(v2).finish();
}
Result Formatter::debug_tuple_field3_finish(str name, DynDebug v1, DynDebug v2, DynDebug v3) {
  return debug_tuple(name).field(v1).field(v2).field(v3).finish();
}
Result Formatter::debug_tuple_field4_finish(str name, DynDebug v1, DynDebug v2, DynDebug v3, DynDebug v4) {
  return debug_tuple(name).field(v1).field(v2).field(v3).field(v4).finish();
}
Result Formatter::debug_tuple_field5_finish(str name, DynDebug v1, DynDebug v2, DynDebug v3, DynDebug v4, DynDebug v5) {
  return debug_tuple(name).field(v1).field(v2).field(v3).field(v4).field(v5).finish();
}
Result Formatter::debug_tuple_fields_finish(str name, ::std::span<const DynDebug> values) {
  DebugTuple b = debug_tuple(name);
  // With no values the loop adds nothing and finish writes no parentheses, leaving the bare name.
  for (const DynDebug& v : values) b.field(v);
  return b.finish();
}

}  // namespace vesk::core::fmt
