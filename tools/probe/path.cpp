// Probe commands for the path grammar: the component list and the path
// queries and edits.
#include "probe.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/std/path.hpp"

namespace {

using namespace vesk;
using core::str;
using vesk::std::path::Component;
using vesk::std::path::Components;
using vesk::std::path::Path;
using vesk::std::path::PathBuf;
using vesk_probe::Fields;
using vesk_probe::Reply;

// Answers bad itself on failure, so the caller must return without touching the reply.
bool bytes_arg(str hex, alloc::String& out, Reply& r) {
  if (!vesk_probe::hex_decode(hex, out)) {
    r.bad("bad hex");
    return false;
  }
  return true;
}
// The callers keep b as a local, unchanged, for as long as they use the Path made from it.
Path path_of(const alloc::String& b) { return Path::from_bytes(b.as_str().as_bytes()); }
void bytes_field(Reply& r, ::std::span<const u8> b) { r.hex_field(b.data(), b.size()); }

void components_cmd(Fields f, Reply& r) {
  if (f.size() != 1) return r.bad("wrong field count");
  alloc::String b;
  if (!bytes_arg(f[0], b, r)) return;
  Path p = path_of(b);
  // The back reading must give the same list reversed.
  alloc::Vec<Component> fwd, back;
  // Each direction is read from a fresh Components, so the check covers full runs from either end,
  // not mixed calls of next and next_back.
  Components c = p.components();
  for (auto x = c.next(); x.is_some(); x = c.next()) fwd.push(x.unwrap_unchecked());
  c = p.components();
  for (auto x = c.next_back(); x.is_some(); x = c.next_back()) back.push(x.unwrap_unchecked());
  // Equal lengths are needed before the loop below, which uses the index of one list in the other:
  // with three components fwd[0] is compared with back[2].
  if (fwd.len() != back.len()) return r.bad("front and back disagree");
  for (usize i = 0; i < fwd.len(); ++i)
    if (!(fwd[i] == back[back.len() - 1 - i])) return r.bad("front and back disagree");
  r.ok();
  // Each component becomes one field, a kind and a value joined by a colon. Kinds without a name
  // of their own carry "-", and a normal component named "a" gives normal:61.
  for (const Component& x : fwd) {
    switch (x.kind()) {
      case Component::Kind::RootDir:
        r.field("root:-");
        break;
      case Component::Kind::CurDir:
        r.field("cur:-");
        break;
      case Component::Kind::ParentDir:
        r.field("parent:-");
        break;
      default: {
        // Built by hand because hex_field would put a space between the kind and the hex.
        alloc::String t;
        t.push_str("normal:");
        static const char digits[] = "0123456789abcdef";
        for (u8 ch : x.name().as_bytes()) {
          char two[2] = {digits[ch >> 4], digits[ch & 15]};
          t.push_str(str::from_utf8_unchecked(two, 2));
        }
        if (x.name().is_empty()) t.push_str("-");
        r.field(t.as_str());
      }
    }
  }
}
VESK_PROBE_COMMAND("components", components_cmd);

void pathop_cmd(Fields f, Reply& r) {
  if (f.size() < 2) return r.bad("wrong field count");
  str op = f[0];
  alloc::String pb, ab;
  if (!bytes_arg(f[1], pb, r)) return;
  Path p = path_of(pb);
  // Shared answer for the queries that may have no result. The word "none" cannot be mistaken for
  // a value, since hex_field writes only hex digits or "-", so an empty extension and a missing
  // one stay apart.
  auto opt = [&](core::Option<vesk::std::ffi::OsStr> o) {
    r.ok();
    if (o.is_none()) return r.field("none");
    bytes_field(r, o.unwrap_unchecked().as_bytes());
  };
  // The queries that take no second path. Every way through this block returns, so an operation
  // such as join sent without its argument is refused here.
  if (f.size() == 2) {
    if (op == "parent") {
      auto q = p.parent();
      r.ok();
      if (q.is_none()) return r.field("none");
      return bytes_field(r, q.unwrap_unchecked().as_bytes());
    }
    if (op == "file_name") return opt(p.file_name());
    if (op == "file_stem") return opt(p.file_stem());
    if (op == "extension") return opt(p.extension());
    return r.bad("unknown op or wrong field count");
  }
  if (f.size() != 3) return r.bad("wrong field count");
  if (!bytes_arg(f[2], ab, r)) return;
  Path a = path_of(ab);
  if (op == "join") {
    PathBuf j = p.join(a);
    r.ok();
    return bytes_field(r, j.as_bytes());
  }
  if (op == "push" || op == "set_file_name" || op == "set_extension") {
    // The edits work in place, so they run on an owned copy of p. Exactly one of the three
    // conditions below holds.
    PathBuf j = p.to_path_buf();
    if (op == "push") j.push(a);
    if (op == "set_file_name") j.set_file_name(a.as_os_str());
    if (op == "set_extension") j.set_extension(a.as_os_str());
    r.ok();
    return bytes_field(r, j.as_bytes());
  }
  if (op == "strip_prefix") {
    auto s = p.strip_prefix(a);
    r.ok();
    // A path that lacks the prefix is a normal outcome here: the answer stays ok with "none", and
    // the error's text is not passed on.
    if (s.is_err()) return r.field("none");
    return bytes_field(r, s.unwrap_unchecked().as_bytes());
  }
  if (op == "starts_with" || op == "ends_with") {
    bool v = op == "starts_with" ? p.starts_with(a) : p.ends_with(a);
    r.ok();
    return r.field(v ? str("1") : str("0"));
  }
  // Also reached by a query such as parent when it is sent with an extra field.
  return r.bad("unknown op or wrong field count");
}
VESK_PROBE_COMMAND("pathop", pathop_cmd);

}  // namespace
