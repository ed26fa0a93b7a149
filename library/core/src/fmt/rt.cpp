// Formatting with run-time format strings.
#include "vesk/core/fmt/rt.hpp"

namespace vesk::core::fmt::rt {
namespace {

// Checks a format string against its arguments at run time and writes the result. run() takes the
// parser's events in order, copies literals, and for each placeholder resolves the counts, looks
// up the routine for the requested trait and passes a single argument to fmt::write. Without a
// sink the same pass only checks, which is how check() uses it and how write() begins. Failures
// come back as an Error whose index and trait feed the message.
constexpr str trait_text(parse::Trait t) {
  using parse::Trait;
  switch (t) {
    case Trait::Display: return "Display ({})";
    case Trait::Debug: return "Debug ({:?})";
    case Trait::LowerHex: return "LowerHex ({:x})";
    case Trait::UpperHex: return "UpperHex ({:X})";
    case Trait::Octal: return "Octal ({:o})";
    case Trait::Binary: return "Binary ({:b})";
    case Trait::LowerExp: return "LowerExp ({:e})";
    case Trait::UpperExp: return "UpperExp ({:E})";
    case Trait::Pointer: return "Pointer ({:p})";
  }
  return "";
}

Error make(ErrorKind k, usize arg = 0, parse::Trait t = parse::Trait::Display) {
  return Error{k, parse::Error{}, arg, t};
}

// Resolves a count against the arguments.
core::Result<CountSpec, Error> count(CountSpec c, ::std::span<const Argument> args) {
  if (c.tag != CountTag::FromArgument) return Ok(c);
  // The range test must come before args is indexed. An argument that holds the count 8 turns into
  // the literal 8, so the write loop has nothing left to look up.
  if (c.value >= args.size()) return Err(make(ErrorKind::MissingArgument, c.value));
  if (args[c.value].count.is_none()) return Err(make(ErrorKind::NotACount, c.value));
  return Ok(CountSpec::literal(args[c.value].count.unwrap_unchecked()));
}

// One pass over the string; writes only when out is given.
core::Result<Unit, Error> run(const DynWrite* out, str format, ::std::span<const Argument> args) {
  parse::Parser p(format.data(), format.len());
  // Use is tracked for the first 64 arguments; those from index 64 on are neither marked nor
  // reported as unused.
  constexpr usize TRACKED = 64;
  bool used[TRACKED] = {};
  for (;;) {
    parse::Event ev{};
    parse::Error perr{};
    if (!p.next(ev, perr)) return Err(Error{ErrorKind::Parse, perr, 0, parse::Trait::Display});
    if (ev.kind == parse::Event::Kind::End) break;
    if (ev.kind == parse::Event::Kind::Literal) {
      if (out && out->write_str(str::from_utf8_unchecked(format.data() + ev.begin, ev.len)).is_err())
        return Err(make(ErrorKind::Write));
      continue;
    }
    const parse::Placeholder& ph = ev.placeholder;
    // The order of these checks decides which error is reported when several apply: width, then
    // precision, then the argument itself.
    auto width = count(ph.width, args);
    if (width.is_err()) return Err(width.unwrap_err_unchecked());
    auto precision = count(ph.precision, args);
    if (precision.is_err()) return Err(precision.unwrap_err_unchecked());
    if (ph.arg >= args.size()) return Err(make(ErrorKind::MissingArgument, ph.arg));
    const Argument& a = args[ph.arg];
    // The table has one slot per trait, and a null slot means the argument's type lacks that form.
    Routine r = a.forms->routine[usize(ph.trait)];
    if (r == nullptr) return Err(make(ErrorKind::MissingForm, ph.arg, ph.trait));
    // Supplying a count is a use as well: a placeholder for argument 0 with its width from
    // argument 1 marks both.
    for (CountSpec c : {ph.width, ph.precision})
      if (c.tag == CountTag::FromArgument && c.value < TRACKED) used[c.value] = true;
    if (ph.arg < TRACKED) used[ph.arg] = true;
    if (out) {
      const PlaceholderSpec spec{
          precision.unwrap_unchecked(), width.unwrap_unchecked(), ph.flags, ph.fill, ph.align, 0};
      const ArgumentV1 argv[] = {ArgumentV1{a.value, r}};
      Arguments one = Arguments::new_v1_formatted({}, argv, ::std::span<const PlaceholderSpec>(&spec, 1));
      if (fmt::write(*out, one).is_err()) return Err(make(ErrorKind::Write));
    }
  }
  // Only the end of the string settles what is unused; the lowest such index is reported.
  for (usize i = 0; i < args.size() && i < TRACKED; ++i)
    if (!used[i]) return Err(make(ErrorKind::UnusedArgument, i));
  return Ok();
}

}  // namespace

core::Result<Unit, Error> check(str format, ::std::span<const Argument> args) { return run(nullptr, format, args); }

core::Result<Unit, Error> write(DynWrite out, str format, ::std::span<const Argument> args) {
  // The dry run finds errors in the string or arguments before any output appears. After it
  // passes, a failing sink can still leave partial output.
  auto checked = run(nullptr, format, args);
  if (checked.is_err()) return checked;
  return run(&out, format, args);
}

Result Error::fmt_display(Formatter& f) const {
  switch (kind) {
    case ErrorKind::Parse: return parse.fmt_display(f);
    case ErrorKind::MissingArgument: {
      const str pieces[] = {"the format string refers to argument ", ", which was not given"};
      const ArgumentV1 args[] = {fmt::argument<Display>(index)};
      return f.write_fmt(Arguments::new_v1(pieces, args));
    }
    case ErrorKind::MissingForm: {
      str t = trait_text(trait);
      const str pieces[] = {"argument ", " has no ", " form"};
      const ArgumentV1 args[] = {fmt::argument<Display>(index), fmt::argument<Display>(t)};
      return f.write_fmt(Arguments::new_v1(pieces, args));
    }
    case ErrorKind::NotACount: {
      const str pieces[] = {"argument ", " is not a width or precision (a non-negative integer)"};
      const ArgumentV1 args[] = {fmt::argument<Display>(index)};
      return f.write_fmt(Arguments::new_v1(pieces, args));
    }
    case ErrorKind::UnusedArgument: {
      const str pieces[] = {"argument ", " is never used by the format string"};
      const ArgumentV1 args[] = {fmt::argument<Display>(index)};
      return f.write_fmt(Arguments::new_v1(pieces, args));
    }
    // A sink failure has no index to show, so it borrows the general formatting error's text.
    case ErrorKind::Write: return Display<fmt::Error>::fmt(fmt::Error{}, f);
  }
  return ok();
}
Result Error::fmt_debug(Formatter& f) const { return fmt_display(f); }

}  // namespace vesk::core::fmt::rt
