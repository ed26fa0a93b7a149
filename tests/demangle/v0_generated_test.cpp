// Random symbol trees for the current form: each tree is mangled by the
// grammar twice (plainly, and with every repeated path, type and constant
// replaced by a back-reference to its first occurrence) and both manglings
// must print the text the tree predicts, in the normal and the alternate
// form.
#include "support.hpp"
#include "vesk/alloc/vec.hpp"

using vesk::u64;
using vesk::u8;
using vesk::usize;
using vesk::alloc::String;
using vesk::alloc::Vec;
using vesk::core::str;
namespace dm = vesk::demangle;

namespace {

// A xorshift generator whose sequence depends only on the starting state, so a run can be repeated
// exactly. The state must not start at zero: every shift and xor of zero is zero, and it would
// then stay there for good.
struct Rng {
  u64 state;
  u64 next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // The remainder of one draw, 0 to n - 1; n must not be zero. one_in(n) is built on it and also
  // costs one draw, so adding or removing a call anywhere changes every tree generated after it.
  usize below(usize n) { return usize(next() % n); }
  bool one_in(usize n) { return below(n) == 0; }
};

// The order matters: generic_arg and Predict::args recognise a constant by testing for the range
// Uint to ConstAdt. A new constant kind belongs inside that range, and Lifetime has to stay
// outside it.
enum class K : u8 {
  // paths
  Crate,
  Nested,
  InherentImpl,
  TraitImpl,
  TraitDef,
  Generic,
  // types
  Basic,
  Ref,
  Ptr,
  Array,
  Slice,
  Tuple,
  Fn,
  Dyn,
  PathType,
  // constants
  Uint,
  Int,
  Bool,
  Char,
  StrRef,
  ConstRef,
  ConstArray,
  ConstTuple,
  ConstAdt,
  // generic arguments only
  Lifetime,
};

// An identifier: its mangled bytes (after the length) and its printed text.
struct Name {
  const char* mangled;
  const char* text;
  bool punycode;
};
// The table mixes plain names, names that start with '_' or a digit and so need a separator after
// their length, and two Punycode names whose text is not ASCII. Where '_' stands in "caf_dma",
// standard Punycode has '-'.
const Name NAMES[] = {
    {"a", "a", false},         {"foo", "foo", false},     {"Bar", "Bar", false},     {"new", "new", false},
    {"_x", "_x", false},       {"123z", "123z", false},   {"len_of", "len_of", false},
    {"caf_dma", "caf\xc3\xa9", true},                     {"tda", "\xc3\xbc", true},
};

// One record serves every kind, so the meaning of tag, value, flag and name depends on kind. The
// kids are indices into Tree::nodes, not pointers, so they stay valid when that vector grows, and
// several parents may share one child.
struct Node {
  K kind;
  u8 tag;        // basic letter, namespace, const type letter, ADT form, ...
  u64 value;     // disambiguator or constant value
  bool flag;     // Q/O (mut), negative, unsafe, ...
  usize name;    // index into NAMES
  Vec<usize> kids;
};

// The basic types, written out from the language's list of letters rather than
// taken from the demangler, so that a wrong entry there cannot become the
// expectation here. g, k, q, r and w are not basic types.
struct BasicType {
  char letter;
  const char* text;
};
const BasicType BASIC[] = {
    {'a', "i8"},   {'b', "bool"}, {'c', "char"}, {'d', "f64"},  {'e', "str"}, {'f', "f32"}, {'h', "u8"},
    {'i', "isize"}, {'j', "usize"}, {'l', "i32"}, {'m', "u32"}, {'n', "i128"}, {'o', "u128"}, {'p', "_"},
    {'s', "i16"},  {'t', "u16"},  {'u', "()"},   {'v', "..."},  {'x', "i64"}, {'y', "u64"}, {'z', "!"},
};
// Also gives the type suffix of integer constants, since their tags use the same letters. The "?"
// is not reached by generated trees: every tag passed in comes from BASIC or from the two integer
// tag lists in Tree::konst, whose letters all occur in BASIC.
const char* basic_name(u8 c) {
  for (const BasicType& b : BASIC)
    if (u8(b.letter) == c) return b.text;
  return "?";
}
str s(const char* p) { return str::from_utf8_unchecked(p, __builtin_strlen(p)); }

// Builds random trees through path, type and konst, which call one another with a depth reduced by
// one. Once depth reaches zero they yield a crate, a basic type or a childless constant, which is
// what ends the recursion. Finished subtrees are pooled by family, so a reused path, type or
// constant lands only where its family is allowed.
class Tree {
 public:
  explicit Tree(Rng& rng) : rng_(rng) {}
  Vec<Node> nodes;

  usize add(K k) {
    Node n{k, 0, 0, false, 0, {}};
    nodes.push(static_cast<Node&&>(n));
    return nodes.len() - 1;
  }

  // Children are made first: making one may move `nodes`.
  void kid(usize n, usize child) { nodes[n].kids.push(child); }

  // Every builder reuses an earlier subtree of its family now and then, so
  // that the back-reference mangling has repeats to find; only small ones,
  // or shared subtrees would make the plain mangling grow exponentially.
  bool small(usize n, usize& budget) const {
    // The budget is shared by the whole walk and falls by one per visit, so a subtree shared by
    // two parents counts twice. That measures the size when written out, not the number of
    // distinct nodes.
    if (budget == 0) return false;
    --budget;
    for (usize k : nodes[n].kids)
      if (!small(k, budget)) return false;
    return true;
  }
  // On false, out is left unset and the caller builds a new subtree. With a budget of 24, a
  // candidate of 24 visits passes and one of 25 is refused.
  bool reuse(const Vec<usize>& seen, usize& out) {
    if (seen.len() == 0 || !rng_.one_in(4)) return false;
    const usize c = seen[rng_.below(seen.len())];
    usize budget = 24;
    if (!small(c, budget)) return false;
    out = c;
    return true;
  }

  usize path(int depth) {
    usize n;
    if (reuse(paths_, n)) return n;
    // At depth zero or below the draw is below(1), which is 0, so a crate is certain. Otherwise a
    // crate and an impl have one chance in six each, a nested name and a generic path two each.
    usize r = rng_.below(depth <= 0 ? 1 : 6);
    switch (r) {
      case 0: n = crate(); break;
      case 1:
      case 2: {
        n = add(K::Nested);
        const usize inner = path(depth - 1);
        const u8 ns[] = {'v', 't', 'C', 'S', 'Z'};
        nodes[n].tag = ns[rng_.below(5)];
        nodes[n].name = rng_.below(sizeof NAMES / sizeof NAMES[0]);
        // An upper-case namespace may have no name; a lower-case one always has one here.
        nodes[n].flag = nodes[n].tag >= 'A' && nodes[n].tag <= 'Z' && rng_.one_in(2);
        nodes[n].value = rng_.below(3) == 0 ? rng_.below(100000) : rng_.below(3);
        kid(n, inner);
        break;
      }
      case 3: {
        // Each of the three kinds has one chance in three: 1/3 first, then half of the remaining
        // 2/3 each. The kids differ: InherentImpl holds its own path and the type, TraitImpl its
        // own path, the type and the trait, TraitDef the type and the trait. Mangler and Predict
        // index them by these positions.
        n = add(rng_.one_in(3) ? K::TraitDef : rng_.one_in(2) ? K::TraitImpl : K::InherentImpl);
        nodes[n].value = rng_.below(3);
        if (nodes[n].kind != K::TraitDef) kid(n, path(depth - 1));  // the impl's own path
        kid(n, type(depth - 1));
        if (nodes[n].kind != K::InherentImpl) kid(n, path(depth - 1));
        // A name under it, as methods have.
        const usize m = add(K::Nested);
        nodes[m].tag = 'v';
        nodes[m].name = rng_.below(sizeof NAMES / sizeof NAMES[0]);
        kid(m, n);
        // The method name becomes the result, so the pool receives the name with the impl below
        // it, not the bare impl.
        n = m;
        break;
      }
      default:
        n = generic(depth);
    }
    paths_.push(n);
    return n;
  }

  usize crate() {
    const usize n = add(K::Crate);
    nodes[n].name = rng_.below(sizeof NAMES / sizeof NAMES[0]);
    // Half the crates get a full 64-bit value, which exercises the long base-62 numbers; the
    // others get 0, 1 or 2, where 0 is the case that is left out of the mangling altogether.
    nodes[n].value = rng_.one_in(2) ? rng_.next() : rng_.below(3);
    return n;
  }

  // kids[0] is the path and the arguments follow from index 1. There may be none, which still
  // gives an argument list, mangled as "I", the path and "E" and printed with "<>". Called
  // directly, as for a dyn trait, it does not enter the path pool; path does that for its own
  // results.
  usize generic(int depth) {
    const usize n = add(K::Generic);
    kid(n, path(depth - 1));
    const usize args = rng_.below(4);
    for (usize i = 0; i < args; ++i) {
      const usize r = rng_.below(6);
      if (r == 0) {
        kid(n, add(K::Lifetime));
      } else if (r == 1) {
        kid(n, konst(depth - 1));
      } else {
        kid(n, type(depth - 1));
      }
    }
    return n;
  }

  usize type(int depth) {
    usize n;
    if (reuse(types_, n)) return n;
    switch (depth <= 0 ? 0 : rng_.below(11)) {
      case 0:
      case 1:
        n = add(K::Basic);
        nodes[n].tag = u8(BASIC[rng_.below(sizeof BASIC / sizeof BASIC[0])].letter);
        return n;  // single letters are never back-referenced
      case 2:
        n = add(K::Ref);
        nodes[n].flag = rng_.one_in(2);
        nodes[n].value = rng_.one_in(3);  // an explicit "L_" (the erased lifetime)
        kid(n, type(depth - 1));
        break;
      case 3:
        n = add(K::Ptr);
        nodes[n].flag = rng_.one_in(2);
        kid(n, type(depth - 1));
        break;
      case 4:
        n = add(K::Array);
        kid(n, type(depth - 1));
        kid(n, konst(depth - 1));
        break;
      case 5:
        n = add(K::Slice);
        kid(n, type(depth - 1));
        break;
      case 6: {
        n = add(K::Tuple);
        const usize k = rng_.below(4);
        for (usize i = 0; i < k; ++i) kid(n, type(depth - 1));
        break;
      }
      case 7: {
        n = add(K::Fn);
        nodes[n].flag = rng_.one_in(2);
        nodes[n].tag = u8(rng_.below(3));  // 0: no ABI, 1: "C", 2: a named one
        const usize k = rng_.below(3);
        // kids: the return type first, then the parameters.
        kid(n, type(depth - 1));
        for (usize i = 0; i < k; ++i) kid(n, type(depth - 1));
        break;
      }
      case 8: {
        n = add(K::Dyn);
        const usize k = 1 + rng_.below(2);
        for (usize i = 0; i < k; ++i) {
          // Each trait: a path, then (name index, type) bindings as pairs of kids.
          const usize t = add(K::Nested);  // a holder: kids[0] the trait path, then binding types
          kid(t, rng_.one_in(2) ? generic(depth - 1) : path(depth - 1));
          nodes[t].value = rng_.below(3);  // number of bindings
          for (u64 b = 0; b < nodes[t].value; ++b) kid(t, type(depth - 1));
          nodes[t].name = rng_.below(sizeof NAMES / sizeof NAMES[0]);
          kid(n, t);
        }
        break;
      }
      default:
        n = add(K::PathType);
        kid(n, path(depth - 1));
    }
    types_.push(n);
    return n;
  }

  usize konst(int depth) {
    usize n;
    if (reuse(consts_, n)) return n;
    // Cases 0 to 4 have no children, so below(5) at depth zero stops the recursion. Inserting a
    // case with children among them would break that.
    switch (depth <= 0 ? rng_.below(5) : rng_.below(9)) {
      case 0: {
        n = add(K::Uint);
        const char tags[] = "htmyjo";
        nodes[n].tag = u8(tags[rng_.below(6)]);
        // The value is not fitted to the type's width. With tag 'h' and value 299 the mangling is
        // "h12b_" and the predicted text "299u8", so the test expects the number to be printed as
        // encoded.
        nodes[n].value = rng_.one_in(2) ? rng_.below(300) : rng_.next();
        nodes[n].flag = nodes[n].tag == 'o' && rng_.one_in(3);  // a u128 beyond 64 bits
        break;
      }
      case 1: {
        n = add(K::Int);
        const char tags[] = "aslxni";
        nodes[n].tag = u8(tags[rng_.below(6)]);
        nodes[n].value = rng_.below(1000);
        // The sign is kept apart from the magnitude, so a negative zero can occur: it is mangled
        // with "n0_" and predicted as "-0".
        nodes[n].flag = rng_.one_in(2);
        break;
      }
      case 2:
        n = add(K::Bool);
        nodes[n].value = rng_.below(2);
        break;
      case 3: {
        n = add(K::Char);
        const u64 chars[] = {'a', 'Z', '0', ' ', '\'', '"', '\n', '\\', 0xE9, 0x2603, 0x1F600, 0};
        nodes[n].value = chars[rng_.below(sizeof chars / sizeof chars[0])];
        break;
      }
      case 4:
        n = add(K::StrRef);
        // An index into the texts table, which Mangler::const_plain and Predict::konst each hold a
        // copy of. Both copies need the same four entries in the same order, and this bound must
        // follow their length.
        nodes[n].value = rng_.below(4);
        break;
      case 5:
        n = add(K::ConstRef);
        nodes[n].flag = rng_.one_in(2);
        kid(n, konst(depth - 1));
        break;
      case 6:
      case 7: {
        n = add(rng_.one_in(2) ? K::ConstArray : K::ConstTuple);
        const usize k = rng_.below(4);
        for (usize i = 0; i < k; ++i) kid(n, konst(depth - 1));
        break;
      }
      default: {
        n = add(K::ConstAdt);
        kid(n, path(depth - 1));
        // 'U' is a bare path, 'T' has positional fields and 'S' named ones. kids[0] is the path
        // and fields start at index 1; field i of the 'S' form is named by NAMES at name + i,
        // wrapping round.
        nodes[n].tag = u8("UTS"[rng_.below(3)]);
        const usize k = nodes[n].tag == 'U' ? 0 : rng_.below(3);
        for (usize i = 0; i < k; ++i) kid(n, konst(depth - 1));
        nodes[n].name = rng_.below(sizeof NAMES / sizeof NAMES[0]);
      }
    }
    consts_.push(n);
    return n;
  }

 private:
  Rng& rng_;
  Vec<usize> paths_, types_, consts_;
};

// ---- mangling ----

void push_base62_int(String& out, u64 v) {  // integer_62 of v
  if (v == 0) return out.push('_');
  v -= 1;
  char buf[16];
  usize i = sizeof buf;
  do {
    const u64 d = v % 62;
    buf[--i] = char(d < 10 ? '0' + d : d < 36 ? 'a' + (d - 10) : 'A' + (d - 36));
    v /= 62;
  } while (v);
  out.push_str(str::from_utf8_unchecked(buf + i, sizeof buf - i));
  out.push('_');
}
void push_opt62(String& out, char tag, u64 v) {  // absent for 0
  // The number is shifted once here and once more in push_base62_int, so with tag 's' the value 0
  // writes nothing, 1 writes "s_", 2 writes "s0_" and 3 writes "s1_".
  if (v == 0) return;
  out.push(char32_t(tag));
  push_base62_int(out, v - 1);
}
// The separator keeps a leading digit from being read as part of the length, and is not counted in
// it: "123z" becomes "4_123z" and "_x" becomes "2__x". A Punycode name has 'u' before the length,
// as in "u7caf_dma". Names must not be empty, because the first byte is read.
void push_ident(String& out, const Name& n) {
  if (n.punycode) out.push('u');
  const str m = s(n.mangled);
  out.push_str(VESK_FORMAT("{}", m.len()).as_str());
  const u8 first = m.as_ptr()[0];
  if (first == '_' || (first >= '0' && first <= '9')) out.push('_');
  out.push_str(m);
}
void push_hex(String& out, u64 v) { out.push_str(VESK_FORMAT("{:x}_", v).as_str()); }

// Writes a finished tree into out, starting after "_R". The public methods may replace a subtree
// with a back-reference, while the *_plain methods always write its outermost node and send the
// children through the public ones again, so repeats are found at any depth.
class Mangler {
 public:
  Mangler(const Tree& t, bool backrefs) : t_(t), backrefs_(backrefs) {}

  String out = VESK_FORMAT("_R");

  void path(usize n) {
    if (try_backref('P', n, &Mangler::path_plain)) return;
    path_plain(n);
  }
  void type(usize n) {
    const Node& x = t_.nodes[n];
    if (x.kind == K::Basic) return out.push(char32_t(x.tag));
    // A path used as a type is mangled as the bare path, so it goes to the path family and can
    // share back-references with paths outside types.
    if (x.kind == K::PathType) return path(x.kids[0]);
    if (try_backref('T', n, &Mangler::type_plain)) return;
    type_plain(n);
  }
  void konst(usize n) {
    if (try_backref('K', n, &Mangler::const_plain)) return;
    const_plain(n);
  }

 private:
  using Fn = void (Mangler::*)(usize);

  // The plain mangling of a subtree is its identity; its first occurrence's
  // position (after "_R") is what a later one refers back to.
  bool try_backref(char family, usize n, Fn plain) {
    if (!backrefs_) return false;
    // The helper mangler has back-references off, so the key does not depend on where the subtree
    // stands or what was written before it. Two separately built nodes with equal manglings
    // therefore match as well as one shared node does.
    Mangler m(t_, false);
    (m.*plain)(n);
    String key;
    // The family letter keeps equal bytes of different grammar apart: an empty tuple is "TE" both
    // as a type and as a constant, and a constant must not refer back to a type.
    key.push(char32_t(family));
    key.push_str(m.out.as_str());
    for (usize i = 0; i < keys_.len(); ++i) {
      if (keys_[i].as_str() == key.as_str()) {
        out.push('B');
        push_base62_int(out, u64(positions_[i]));
        return true;
      }
    }
    keys_.push(static_cast<String&&>(key));
    // Recorded before the caller writes the subtree, so the position is where its first byte will
    // go. The 2 removes "_R": the root path gets position 0, and a reference to it would be "B_".
    positions_.push(out.len() - 2);
    return false;
  }

  void path_plain(usize n) {
    const Node& x = t_.nodes[n];
    switch (x.kind) {
      case K::Crate:
        out.push('C');
        push_opt62(out, 's', x.value);
        push_ident(out, NAMES[x.name]);
        break;
      case K::Nested:
        out.push('N');
        out.push(char32_t(x.tag));
        path(x.kids[0]);
        push_opt62(out, 's', x.value);
        // A nameless entry is an identifier of length zero. A closure directly in crate a, with
        // both disambiguators zero, comes out as "NCC1a0" after the prefix.
        if (x.flag)
          out.push('0');
        else
          push_ident(out, NAMES[x.name]);
        break;
      case K::InherentImpl:
        out.push('M');
        push_opt62(out, 's', x.value);
        path(x.kids[0]);
        type(x.kids[1]);
        break;
      case K::TraitImpl:
        out.push('X');
        push_opt62(out, 's', x.value);
        path(x.kids[0]);
        type(x.kids[1]);
        path(x.kids[2]);
        break;
      case K::TraitDef:
        out.push('Y');
        type(x.kids[0]);
        path(x.kids[1]);
        break;
      case K::Generic:
        out.push('I');
        path(x.kids[0]);
        for (usize i = 1; i < x.kids.len(); ++i) generic_arg(x.kids[i]);
        out.push('E');
        break;
      default:
        out.push_str("<not a path>");
    }
  }

  void generic_arg(usize n) {
    const Node& x = t_.nodes[n];
    if (x.kind == K::Lifetime) return out.push_str("L_");
    if (x.kind >= K::Uint && x.kind <= K::ConstAdt) {
      // The marker is written before konst looks for a repeat, so it is outside the recorded
      // position. Array lengths have no marker, and this way the two uses can refer to each other.
      out.push('K');
      return konst(n);
    }
    type(n);
  }

  void type_plain(usize n) {
    const Node& x = t_.nodes[n];
    switch (x.kind) {
      case K::Ref:
        out.push(x.flag ? 'Q' : 'R');
        if (x.value) out.push_str("L_");
        type(x.kids[0]);
        break;
      case K::Ptr:
        out.push(x.flag ? 'O' : 'P');
        type(x.kids[0]);
        break;
      case K::Array:
        out.push('A');
        type(x.kids[0]);
        konst(x.kids[1]);
        break;
      case K::Slice:
        out.push('S');
        type(x.kids[0]);
        break;
      case K::Tuple:
        out.push('T');
        for (usize k : x.kids) type(k);
        out.push('E');
        break;
      case K::Fn:
        out.push('F');
        if (x.flag) out.push('U');
        if (x.tag == 1) out.push_str("KC");
        // The 11 is the length of "C_cmse_call". Hyphens of the ABI name are mangled as
        // underscores, and Predict expects them back as "C-cmse-call".
        if (x.tag == 2) out.push_str("K11C_cmse_call");
        // kids[0] is the return type, but the grammar puts it after the 'E' that closes the
        // parameters, hence the loop from 1 and the separate call at the end.
        for (usize i = 1; i < x.kids.len(); ++i) type(x.kids[i]);
        out.push('E');
        type(x.kids[0]);
        break;
      case K::Dyn:
        out.push('D');
        for (usize t : x.kids) {
          const Node& tr = t_.nodes[t];
          path(tr.kids[0]);
          for (u64 b = 0; b < tr.value; ++b) {
            out.push('p');
            push_ident(out, NAMES[(tr.name + b) % (sizeof NAMES / sizeof NAMES[0])]);
            type(tr.kids[1 + b]);
          }
        }
        // The 'E' closes the trait list and "L_" is the erased lifetime bound that must follow it;
        // Predict prints nothing for it.
        out.push_str("EL_");
        break;
      default:
        out.push_str("<not a type>");
    }
  }

  void const_plain(usize n) {
    const Node& x = t_.nodes[n];
    switch (x.kind) {
      case K::Uint:
        out.push(char32_t(x.tag));
        if (x.flag)  // 17 significant nibbles: beyond 64 bits
          out.push_str(VESK_FORMAT("1{:016x}_", x.value).as_str());
        else
          push_hex(out, x.value);
        break;
      case K::Int:
        out.push(char32_t(x.tag));
        if (x.flag) out.push('n');
        push_hex(out, x.value);
        break;
      case K::Bool:
        out.push('b');
        push_hex(out, x.value);
        break;
      case K::Char:
        out.push('c');
        push_hex(out, x.value);
        break;
      case K::StrRef: {
        out.push_str("Re");
        const char* texts[] = {"", "abc", "a\"b\n", "\xc3\xa9!"};
        for (u8 c : s(texts[x.value])) out.push_str(VESK_FORMAT("{:02x}", c).as_str());
        out.push('_');
        break;
      }
      case K::ConstRef:
        out.push(x.flag ? 'Q' : 'R');
        konst(x.kids[0]);
        break;
      case K::ConstArray:
      case K::ConstTuple:
        out.push(x.kind == K::ConstArray ? 'A' : 'T');
        for (usize k : x.kids) konst(k);
        out.push('E');
        break;
      case K::ConstAdt:
        out.push('V');
        path(x.kids[0]);
        out.push(char32_t(x.tag));
        if (x.tag == 'T') {
          for (usize i = 1; i < x.kids.len(); ++i) konst(x.kids[i]);
          out.push('E');
        } else if (x.tag == 'S') {
          for (usize i = 1; i < x.kids.len(); ++i) {
            // The first field has no disambiguator and the second gets "s_". They do not appear in
            // the predicted text, so the demangler has to read past them.
            push_opt62(out, 's', i - 1);
            push_ident(out, NAMES[(x.name + i) % (sizeof NAMES / sizeof NAMES[0])]);
            konst(x.kids[i]);
          }
          out.push('E');
        }
        break;
      default:
        out.push_str("<not a constant>");
    }
  }

  // The tree must be complete before mangling starts: the methods hold Node references across
  // recursive calls, and adding a node could move the vector under them. Predict relies on the
  // same.
  const Tree& t_;
  bool backrefs_;
  Vec<String> keys_;
  Vec<usize> positions_;
};

// ---- the text a tree predicts ----

class Predict {
 public:
  Predict(const Tree& t, bool alt) : t_(t), alt_(alt) {}
  String out;

  // in_value says whether the path stands in an expression, where generic arguments need a leading
  // "::", as in "foo::<u8>", or in a type, where "foo<u8>" is written. It is handed on to the
  // parent path, but the trait after " as " is always printed in the type style.
  void path(usize n, bool in_value) {
    const Node& x = t_.nodes[n];
    switch (x.kind) {
      case K::Crate:
        out.push_str(s(NAMES[x.name].text));
        if (!alt_) out.push_str(VESK_FORMAT("[{:x}]", x.value).as_str());
        break;
      case K::Nested: {
        path(x.kids[0], in_value);
        const bool named = !x.flag;
        // Upper-case namespaces print in braces with their disambiguator: a nameless closure gives
        // "::{closure#0}", and 'Z' named foo with value 3 gives "::{Z:foo#3}". The lower-case ones
        // print just the name, and their disambiguator stays hidden.
        if (x.tag >= 'A' && x.tag <= 'Z') {
          out.push_str("::{");
          out.push_str(x.tag == 'C' ? s("closure") : x.tag == 'S' ? s("shim") : str());
          if (x.tag != 'C' && x.tag != 'S') out.push(char32_t(x.tag));
          if (named) {
            out.push(':');
            out.push_str(s(NAMES[x.name].text));
          }
          out.push_str(VESK_FORMAT("#{}}}", x.value).as_str());
        } else {
          out.push_str("::");
          out.push_str(s(NAMES[x.name].text));
        }
        break;
      }
      // kids[0], the path of the impl itself, is mangled but not shown, here and in TraitImpl.
      case K::InherentImpl:
        out.push('<');
        type(x.kids[1]);
        out.push('>');
        break;
      case K::TraitImpl:
        out.push('<');
        type(x.kids[1]);
        out.push_str(" as ");
        path(x.kids[2], false);
        out.push('>');
        break;
      case K::TraitDef:
        out.push('<');
        type(x.kids[0]);
        out.push_str(" as ");
        path(x.kids[1], false);
        out.push('>');
        break;
      case K::Generic:
        path(x.kids[0], in_value);
        if (in_value) out.push_str("::");
        out.push('<');
        args(x, 1);
        out.push('>');
        break;
      default:
        break;
    }
  }

  void args(const Node& x, usize from) {
    for (usize i = from; i < x.kids.len(); ++i) {
      if (i > from) out.push_str(", ");
      const Node& a = t_.nodes[x.kids[i]];
      if (a.kind == K::Lifetime)
        out.push_str("'_");
      else if (a.kind >= K::Uint && a.kind <= K::ConstAdt)
        konst(x.kids[i], false);
      else
        type(x.kids[i]);
    }
  }

  void type(usize n) {
    const Node& x = t_.nodes[n];
    switch (x.kind) {
      case K::Basic:
        out.push_str(s(basic_name(x.tag)));
        break;
      case K::Ref:
        out.push_str(x.flag ? s("&mut ") : s("&"));
        type(x.kids[0]);
        break;
      case K::Ptr:
        out.push_str(x.flag ? s("*mut ") : s("*const "));
        type(x.kids[0]);
        break;
      case K::Array:
        out.push('[');
        type(x.kids[0]);
        out.push_str("; ");
        konst(x.kids[1], true);
        out.push(']');
        break;
      case K::Slice:
        out.push('[');
        type(x.kids[0]);
        out.push(']');
        break;
      case K::Tuple:
        out.push('(');
        for (usize i = 0; i < x.kids.len(); ++i) {
          if (i) out.push_str(", ");
          type(x.kids[i]);
        }
        if (x.kids.len() == 1) out.push(',');
        out.push(')');
        break;
      case K::Fn: {
        if (x.flag) out.push_str("unsafe ");
        if (x.tag == 1) out.push_str("extern \"C\" ");
        if (x.tag == 2) out.push_str("extern \"C-cmse-call\" ");
        out.push_str("fn(");
        for (usize i = 1; i < x.kids.len(); ++i) {
          if (i > 1) out.push_str(", ");
          type(x.kids[i]);
        }
        out.push(')');
        const Node& ret = t_.nodes[x.kids[0]];
        // Only the basic unit type is dropped. An empty tuple type also prints as "()" but is a
        // different node, so it keeps its arrow: "fn() -> ()".
        if (!(ret.kind == K::Basic && ret.tag == 'u')) {
          out.push_str(" -> ");
          type(x.kids[0]);
        }
        break;
      }
      case K::Dyn:
        out.push_str("dyn ");
        for (usize i = 0; i < x.kids.len(); ++i) {
          if (i) out.push_str(" + ");
          const Node& tr = t_.nodes[x.kids[i]];
          const Node& p = t_.nodes[tr.kids[0]];
          bool open = false;
          // A generic trait is opened by hand instead of through path, which would close the angle
          // bracket. Bindings can then join the arguments in one list, as in "dyn foo<u8, Bar =
          // i8>"; without arguments of its own, the first binding opens the list.
          if (p.kind == K::Generic) {
            path(p.kids[0], false);
            out.push('<');
            args(p, 1);
            open = true;
          } else {
            path(tr.kids[0], false);
          }
          for (u64 b = 0; b < tr.value; ++b) {
            out.push_str(open ? s(", ") : s("<"));
            open = true;
            out.push_str(s(NAMES[(tr.name + b) % (sizeof NAMES / sizeof NAMES[0])].text));
            out.push_str(" = ");
            type(tr.kids[1 + b]);
          }
          if (open) out.push('>');
        }
        break;
      case K::PathType:
        path(x.kids[0], false);
        break;
      default:
        break;
    }
  }

  void konst(usize n, bool in_value) {
    const Node& x = t_.nodes[n];
    // Compound constants need braces as generic arguments, but not inside another constant or as
    // an array length. Nested calls pass in_value as true, so one outer pair encloses the lot:
    // "{(true, &false)}".
    const bool braces = !in_value && (x.kind == K::ConstRef || x.kind == K::ConstArray ||
                                      x.kind == K::ConstTuple || x.kind == K::ConstAdt);
    if (braces) out.push('{');
    switch (x.kind) {
      case K::Uint:
        // A value past 64 bits is expected in hexadecimal, not decimal. The leading 1 and the 16
        // padded digits match what const_plain wrote, so the number is 2^64 plus value.
        if (x.flag)
          out.push_str(VESK_FORMAT("0x1{:016x}", x.value).as_str());
        else
          out.push_str(VESK_FORMAT("{}", x.value).as_str());
        if (!alt_) out.push_str(s(basic_name(x.tag)));
        break;
      case K::Int:
        if (x.flag) out.push('-');
        out.push_str(VESK_FORMAT("{}", x.value).as_str());
        if (!alt_) out.push_str(s(basic_name(x.tag)));
        break;
      case K::Bool:
        out.push_str(x.value ? s("true") : s("false"));
        break;
      case K::Char:
        out.push_str(VESK_FORMAT("{:?}", char32_t(x.value)).as_str());
        break;
      case K::StrRef: {
        const char* texts[] = {"", "abc", "a\"b\n", "\xc3\xa9!"};
        out.push_str(VESK_FORMAT("{:?}", s(texts[x.value])).as_str());
        break;
      }
      case K::ConstRef:
        out.push_str(x.flag ? s("&mut ") : s("&"));
        konst(x.kids[0], true);
        break;
      case K::ConstArray:
      case K::ConstTuple:
        out.push(x.kind == K::ConstArray ? '[' : '(');
        for (usize i = 0; i < x.kids.len(); ++i) {
          if (i) out.push_str(", ");
          konst(x.kids[i], true);
        }
        // A tuple of one keeps its comma, "(true,)", while a 'T' constant with one field, handled
        // below, does not.
        if (x.kind == K::ConstTuple && x.kids.len() == 1) out.push(',');
        out.push(x.kind == K::ConstArray ? ']' : ')');
        break;
      case K::ConstAdt:
        path(x.kids[0], true);
        if (x.tag == 'T') {
          out.push('(');
          for (usize i = 1; i < x.kids.len(); ++i) {
            if (i > 1) out.push_str(", ");
            konst(x.kids[i], true);
          }
          out.push(')');
        } else if (x.tag == 'S') {
          // With no fields the two pieces meet and leave two spaces between the braces, "{  }",
          // and the comparison is exact.
          out.push_str(" { ");
          for (usize i = 1; i < x.kids.len(); ++i) {
            if (i > 1) out.push_str(", ");
            out.push_str(s(NAMES[(x.name + i) % (sizeof NAMES / sizeof NAMES[0])].text));
            out.push_str(": ");
            konst(x.kids[i], true);
          }
          out.push_str(" }");
        }
        break;
      default:
        break;
    }
    if (braces) out.push('}');
  }

 private:
  const Tree& t_;
  bool alt_;
};

}  // namespace

VESK_TEST(generated_symbols) {
  // The seed is fixed and the generator is shared by all rounds, so a failing round comes back on
  // the next run, but it can only be reached by running the rounds before it.
  Rng rng{0x9E3779B97F4A7C15ull};
  usize failures = 0, shortened = 0;
  const usize rounds = 5000;
  for (usize round = 0; round < rounds; ++round) {
    Tree t(rng);
    const usize root = t.path(2 + int(rng.below(4)));
    // The instantiating unit's path, when there is one, is not printed.
    const bool unit = rng.one_in(3);
    // Made in every round, used or not, and called directly so that it does not pass through the
    // path pool. In the back-reference pass it can still turn into a reference if the same crate
    // occurs in the root.
    const usize unit_crate = t.crate();
    Predict normal(t, false), alternate(t, true);
    normal.path(root, true);
    alternate.path(root, true);
    usize plain_len = 0;
    // The plain pass must come first, because it sets the length that the second pass is measured
    // against.
    for (bool backrefs : {false, true}) {
      Mangler m(t, backrefs);
      m.path(root);
      if (unit) m.path(unit_crate);
      if (!backrefs) plain_len = m.out.len();
      // A back-reference need not save anything: "TE" takes two bytes and a reference to it can
      // take more. So the whole symbol has to be shorter to count, and more than 1250 of the 5000
      // rounds must manage that.
      if (backrefs && m.out.len() < plain_len) ++shortened;
      const vesk::alloc::String got_n = demangle_test::normal(m.out.as_str());
      const vesk::alloc::String got_a = demangle_test::alternate(m.out.as_str());
      const bool ok = got_n.as_str() == normal.out.as_str() && got_a.as_str() == alternate.out.as_str();
      // Every mismatch is counted, but only the first five are reported in detail, so one broad
      // fault does not flood the output.
      if (!ok && ++failures <= 5) {
        vesk::alloc::String sym = m.out.clone();
        sym.push('\0');
        demangle_test::report(__FILE__, __LINE__, sym.as_str().data(), "normal", got_n.as_str());
        demangle_test::report(__FILE__, __LINE__, "  expected", "normal", normal.out.as_str());
        demangle_test::report(__FILE__, __LINE__, "  alternate", "got", got_a.as_str());
        demangle_test::report(__FILE__, __LINE__, "  alternate", "expected", alternate.out.as_str());
      }
    }
  }
  CHECK_EQ(failures, usize(0));
  // The back-reference mangling must actually have had repeats to refer to.
  CHECK(shortened > rounds / 4);
}
