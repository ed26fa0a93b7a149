// The Debug forms of the string types: the derived struct and tuple forms
// built with the formatting engine's builders.
#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/str/mod.hpp"

namespace vesk::core::text {

namespace {

// Some(value) / None.
template <class T>
struct OptionView {
  // Borrowed: the option must outlive the view.
  const Option<T>* v;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    if (v->is_none()) return f.write_str("None");
    // The unchecked unwrap relies on the None return above.
    return f.debug_tuple_field1_finish("Some", fmt::DynDebug::of(v->unwrap_unchecked()));
  }
};

// A byte span as a list of numbers.
struct ByteList {
  ::std::span<const u8> b;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    fmt::DebugList l = f.debug_list();
    for (const u8& x : b) l.entry(x);
    return l.finish();
  }
};

// Gives a str member the str Debug form when it is passed as a field value.
struct StrView {
  str s;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return fmt::Debug<str>::fmt(s, f); }
};

// A bare name (enum variants without data).
struct Name {
  str n;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.write_str(n); }
};

}  // namespace

// The view is a named local so that it stays alive until the finish call has formatted it; the
// other methods here do the same with theirs. A bad byte after three valid ones gives "Utf8Error {
// valid_up_to: 3, error_len: Some(1) }".
fmt::Result Utf8Error::fmt_debug(fmt::Formatter& f) const {
  OptionView<u8> len{&error_len_};
  return f.debug_struct_field2_finish("Utf8Error", "valid_up_to", fmt::DynDebug::of(valid_up_to_), "error_len",
                                      fmt::DynDebug::of(len));
}
fmt::Result ParseBoolError::fmt_debug(fmt::Formatter& f) const { return f.write_str("ParseBoolError"); }

// The valid part prints as text, but the invalid bytes print as numbers because they need not form
// a str.
fmt::Result Utf8Chunk::fmt_debug(fmt::Formatter& f) const {
  StrView v{valid_};
  ByteList i{invalid_};
  return f.debug_struct_field2_finish("Utf8Chunk", "valid", fmt::DynDebug::of(v), "invalid", fmt::DynDebug::of(i));
}
fmt::Result Utf8Chunks::fmt_debug(fmt::Formatter& f) const {
  ByteList s{source_};
  return f.debug_struct_field1_finish("Utf8Chunks", "source", fmt::DynDebug::of(s));
}

fmt::Result SearchStep::fmt_debug(fmt::Formatter& f) const {
  // Done returns first, as it has no range to show; a match over 2 to 5 prints "Match(2, 5)".
  if (kind == Kind::Done) return f.write_str("Done");
  return f.debug_tuple_field2_finish(kind == Kind::Match ? str("Match") : str("Reject"), fmt::DynDebug::of(start),
                                     fmt::DynDebug::of(end));
}

fmt::Result CharSearcher::fmt_debug(fmt::Formatter& f) const {
  StrView h{haystack_};
  // Copied to a usize so that the field formats as one, whatever type the member has.
  const usize size = utf8_size_;
  // All four bytes of the buffer are listed, even when utf8_size_ is smaller, so entries past that
  // size are not part of the encoded needle.
  ByteList enc{::std::span<const u8>(utf8_encoded_, 4)};
  // Names and values pair up by position, so a field added to or moved in one array needs the same
  // change in the other.
  const str names[] = {"haystack", "finger", "finger_back", "needle", "utf8_size", "utf8_encoded"};
  const fmt::DynDebug values[] = {
      fmt::DynDebug::of(h),       fmt::DynDebug::of(finger_), fmt::DynDebug::of(finger_back_),
      fmt::DynDebug::of(needle_), fmt::DynDebug::of(size),    fmt::DynDebug::of(enc)};
  return f.debug_struct_fields_finish("CharSearcher", names, values);
}

namespace {
// Shows the search state used for an empty needle, read through a borrowed pointer.
struct EmptyView {
  const EmptyNeedle* e;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    const str names[] = {"position", "end", "is_match_fw", "is_match_bw", "is_finished"};
    const fmt::DynDebug values[] = {fmt::DynDebug::of(e->position), fmt::DynDebug::of(e->end),
                                    fmt::DynDebug::of(e->is_match_fw), fmt::DynDebug::of(e->is_match_bw),
                                    fmt::DynDebug::of(e->is_finished)};
    return f.debug_struct_fields_finish("EmptyNeedle", names, values);
  }
};
// Shows the search state used for a needle that is not empty. It prints the raw fields and does
// not advance the search.
struct TwoWayView {
  const TwoWaySearcher* t;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    const str names[] = {"crit_pos", "crit_pos_back", "period", "byteset", "position", "end", "memory", "memory_back"};
    const fmt::DynDebug values[] = {fmt::DynDebug::of(t->crit_pos), fmt::DynDebug::of(t->crit_pos_back),
                                    fmt::DynDebug::of(t->period),   fmt::DynDebug::of(t->byteset),
                                    fmt::DynDebug::of(t->position), fmt::DynDebug::of(t->end),
                                    fmt::DynDebug::of(t->memory),   fmt::DynDebug::of(t->memory_back)};
    return f.debug_struct_fields_finish("TwoWaySearcher", names, values);
  }
};
struct ImplView {
  const StrSearcher* s;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    // The searcher holds one of two states, and this test decides which accessor may be called.
    // The variant name wraps the state, as in "Empty(EmptyNeedle { .. })" with its fields filled
    // in.
    if (s->is_empty_needle()) {
      EmptyView e{&s->empty_needle()};
      return f.debug_tuple_field1_finish("Empty", fmt::DynDebug::of(e));
    }
    TwoWayView t{&s->two_way()};
    return f.debug_tuple_field1_finish("TwoWay", fmt::DynDebug::of(t));
  }
};
}  // namespace

fmt::Result StrSearcher::fmt_debug(fmt::Formatter& f) const {
  StrView h{haystack_}, n{needle_};
  // The view points back at this searcher, so the nested state is read in place while the outer
  // struct is being written.
  ImplView impl{this};
  return f.debug_struct_field3_finish("StrSearcher", "haystack", fmt::DynDebug::of(h), "needle", fmt::DynDebug::of(n),
                                      "searcher", fmt::DynDebug::of(impl));
}

fmt::Result Chars::fmt_debug(fmt::Formatter& f) const {
  // The wrapper is written by hand around a list, so the characters a and b print as "Chars(['a',
  // 'b'])".
  if (f.write_str("Chars(").is_err()) return fmt::error();
  fmt::DebugList l = f.debug_list();
  // Iterates over a copy, since stepping the iterator consumes it and formatting must leave this
  // object where it was. Only the characters still to come are listed.
  Chars c = *this;
  for (char32_t ch : c) l.entry(ch);
  // A failed list ends the output here, before the closing parenthesis.
  if (l.finish().is_err()) return fmt::error();
  return f.write_str(")");
}
fmt::Result CharIndices::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field2_finish("CharIndices", "front_offset", fmt::DynDebug::of(front_offset_), "iter",
                                      fmt::DynDebug::of(iter_));
}
fmt::Result Bytes::fmt_debug(fmt::Formatter& f) const {
  // The span runs from the current front to the current back, so bytes already taken from either
  // end do not appear.
  ByteList b{::std::span<const u8>(p_, usize(e_ - p_))};
  return f.debug_tuple_field1_finish("Bytes", fmt::DynDebug::of(b));
}
// Fixed text that shows none of the iterator's state. It bypasses the struct builder, so the
// formatter's pretty-print flag does not change its layout.
fmt::Result EncodeUtf16::fmt_debug(fmt::Formatter& f) const { return f.write_str("EncodeUtf16 { .. }"); }
fmt::Result EscapeDefault::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("EscapeDefault").finish_non_exhaustive();
}
fmt::Result EscapeUnicode::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("EscapeUnicode").finish_non_exhaustive();
}

// The matcher arrives already type-erased, so this one plain function can serve split iterators
// with different matcher types. It is passed on as it is, and must stay alive for the whole call.
fmt::Result debug_split_internal(fmt::Formatter& f, usize start, usize end, fmt::DynDebug matcher,
                                 bool allow_trailing_empty, bool finished) {
  const str names[] = {"start", "end", "matcher", "allow_trailing_empty", "finished"};
  const fmt::DynDebug values[] = {fmt::DynDebug::of(start), fmt::DynDebug::of(end), matcher,
                                  fmt::DynDebug::of(allow_trailing_empty), fmt::DynDebug::of(finished)};
  return f.debug_struct_fields_finish("SplitInternal", names, values);
}

// Wraps the inner iterator's own Debug form, so the output nests one level for each adapter.
fmt::Result Lines::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("Lines", fmt::DynDebug::of(inner_));
}
fmt::Result LinesAny::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("LinesAny", fmt::DynDebug::of(inner_));
}
fmt::Result SplitWhitespace::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("SplitWhitespace", "inner", fmt::DynDebug::of(inner_));
}
fmt::Result SplitAsciiWhitespace::fmt_debug(fmt::Formatter& f) const {
  // The field is called inner but holds the text from remainder(), not a nested iterator.
  StrView rest{remainder()};
  return f.debug_struct_field1_finish("SplitAsciiWhitespace", "inner", fmt::DynDebug::of(rest));
}
fmt::Result IsWhitespace::fmt_debug(fmt::Formatter& f) const { return f.write_str("IsWhitespace"); }

}  // namespace vesk::core::text
