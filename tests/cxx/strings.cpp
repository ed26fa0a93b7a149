// std::string, std::string_view, the number conversions of <string> and the
// integer conversions of <charconv>, over generated text and numbers.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "input.hpp"

// Runs string, view and number-conversion operations on drawn values and prints labelled results.
// One Input goes by reference from main through strings, views, numbers and charconv, so they all
// draw from the same object. Words are built from the letters a to e and may be empty; views
// depends on that alphabet, because its parser splits on ';' and '='.
static std::string word(Input& in, unsigned max_len) {
  std::string w;
  unsigned n = in.below(max_len + 1);
  for (unsigned i = 0; i < n; ++i) w += char('a' + in.below(5));
  return w;
}

static void strings(Input& in) {
  std::string s;
  // Across the short-string boundary and through several reallocations.
  for (unsigned i = 0; i < in.count; ++i) {
    s += word(in, 6);
    s.push_back(' ');
  }
  SHOW("string size", "%zu", s.size());
  size_t pos = s.find("ab");
  SHOW("find ab", "%zu", pos == std::string::npos ? size_t(0) : pos);
  SHOW("rfind ca", "%zu", s.rfind("ca") == std::string::npos ? size_t(0) : s.rfind("ca"));
  SHOW("find_first_of de", "%zu", s.find_first_of("de"));
  SHOW("find_last_not_of", "%zu", s.find_last_not_of(" e"));
  std::string head = s.substr(in.below(unsigned(std::min<size_t>(10, s.size()))), 15 + in.below(10));
  SHOW("substr", "[%s]", head.c_str());
  std::string r = head;
  // Clamping the position keeps replace from throwing when head is shorter than two characters. As
  // an example of the whole edit, "ab cd" becomes "abXYZW", then "<<abXYZW"; three '!' are
  // appended and the erase drops the last, leaving "<<abXYZW!!".
  r.replace(std::min<size_t>(2, r.size()), 3, "XYZW");
  r.insert(0, "<<");
  r.append(3, '!');
  r.erase(r.size() - 1);
  SHOW("edited", "[%s]", r.c_str());
  // Only the sign of compare is specified, so it is reduced to -1, 0 or 1 before printing.
  SHOW("compare", "%d", head.compare(r) < 0 ? -1 : head.compare(r) > 0 ? 1 : 0);
  SHOW("at", "%c", s.at(in.below(unsigned(s.size()))));
  std::string big(1000 + in.below(100), 'q');
  big += big;
  SHOW("doubled", "%zu", big.size());
  std::u32string wide(U"\u00e9t\u00e9");
  // Each char32_t holds a whole code point, so the three from the literal plus this one give size
  // 4.
  wide += char32_t(0x1F600);
  SHOW("u32string", "%zu", wide.size());
  std::string moved = std::move(big);
  SHOW("moved", "%zu %zu", moved.size(), big.size());
  std::string a = "alpha", b = "beta";
  a.swap(b);
  SHOW("swap", "%s %s", a.c_str(), b.c_str());
  SHOW("starts/ends", "%d %d", int(s.starts_with(s.substr(0, 3))), int(s.ends_with(" ")));
  // The comma operator finishes the resize before size is read. This truncates s, so it has to
  // stay after the checks that need the full text.
  SHOW("resize", "%zu", (s.resize(7), s.size()));
}

static void views(Input& in) {
  std::string text = "key=" + word(in, 8) + ";other=" + word(in, 8) + ";last=" + word(in, 3);
  // The view owns nothing: text must stay alive and unmodified while v and its fields are in use.
  std::string_view v = text;
  size_t fields = 0;
  while (!v.empty()) {
    size_t semi = v.find(';');
    std::string_view field = v.substr(0, semi);
    size_t eq = field.find('=');
    // Views are not null-terminated, hence the explicit lengths. For "key=ab", eq is 3 and the
    // value length is 6 - 3 - 1 = 2. Every field is built with an '=', so eq is never npos.
    std::printf("%-28s %.*s -> %.*s\n", "field", int(eq), field.data(), int(field.size() - eq - 1),
                field.data() + eq + 1);
    ++fields;
    // The last field has no ';'. Without this break, npos + 1 would wrap to 0, remove_prefix would
    // drop nothing and the loop would never end.
    if (semi == std::string_view::npos) break;
    v.remove_prefix(semi + 1);
  }
  SHOW("fields", "%zu", fields);
  std::string_view sv = text;
  SHOW("view at", "%c", sv.at(in.below(unsigned(sv.size()))));
  SHOW("view compare", "%d", sv.compare("key") > 0);
  char buf[8] = {};
  // copy adds no terminator; the zeroed eighth byte of buf supplies it. From "key=ab;other=" it
  // takes "ey=ab;o", starting at index 1.
  size_t copied = sv.copy(buf, 7, 1);
  SHOW("view copy", "%zu %s", copied, buf);
  SHOW("view contains", "%d", int(sv.find("other") != std::string_view::npos));
}

static void numbers(Input& in) {
  int i = int(in.below(2000000)) - 1000000;
  long l = long(in.below(1000000)) * 1000003L - 7;
  unsigned long u = 18446744073709551615ul - in.below(1000);
  // Dividing by 64 keeps d exact in binary, and 1/64 is 0.015625, so the six decimals of to_string
  // lose nothing and stod gets d back.
  double d = double(int(in.below(100000)) - 50000) / 64.0;
  SHOW("to_string int", "%s", std::to_string(i).c_str());
  SHOW("to_string long", "%s", std::to_string(l).c_str());
  SHOW("to_string unsigned long", "%s", std::to_string(u).c_str());
  SHOW("to_string double", "%s", std::to_string(d).c_str());
  SHOW("to_string float", "%s", std::to_string(float(d)).c_str());
  size_t idx = 0;
  std::string ns = "  " + std::to_string(i) + "xyz";
  // stoi skips the leading blanks and stops at 'x'; idx counts the blanks too. "  -42xyz" gives
  // -42 and 5.
  int parsed = std::stoi(ns, &idx);
  SHOW("stoi", "%d %zu", parsed, idx);
  SHOW("stol base 16", "%ld", std::stol("-7fffffff", nullptr, 16));
  // Base 0 takes the base from the prefix, so decimal digits are reread as hex: "0x123" yields
  // 291.
  SHOW("stoul base 0", "%lu", std::stoul("0x" + std::to_string(in.below(1000)), nullptr, 0));
  SHOW("stoll", "%lld", std::stoll(std::to_string(l)));
  SHOW("stoull", "%llu", std::stoull(std::to_string(u)));
  SHOW("stod", "%.17g", std::stod(std::to_string(d)));
  // Compared, not printed, and whole: musl's parser and printf work in long
  // double, which valgrind computes with double precision.
  unsigned k = in.below(1000);
  SHOW("stof", "%d %d", int(std::stof(std::to_string(k) + "e1", &idx) == float(k) * 10), int(idx));
  SHOW("stold", "%.17g", double(std::stold("2.25")));
}

static void charconv(Input& in) {
  char buf[80];
  for (int base : {2, 8, 10, 16, 36}) {
    long v = long(in.below(1u << 30)) * (in.below(2) ? 1 : -1);
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, base);
    long back = 0;
    // to_chars writes no terminator, so its end pointer bounds the parse. Success also requires
    // that parsing stops exactly there.
    auto parsed = std::from_chars(buf, end, back, base);
    std::printf("%-28s %.*s %d %d\n", "to/from_chars", int(end - buf), buf, int(back == v),
                int(parsed.ptr == end && parsed.ec == std::errc()));
  }
  auto small = std::to_chars(buf, buf + 2, 12345);
  SHOW("to_chars too small", "%d", int(small.ec == std::errc::value_too_large));
  unsigned char byte = 0;
  // 300 exceeds the 255 an unsigned char can hold; from_chars reports the range error and leaves
  // byte unchanged.
  auto over = std::from_chars("300", "300" + 3, byte);
  SHOW("from_chars out of range", "%d", int(over.ec == std::errc::result_out_of_range));
  int none = 0;
  auto bad = std::from_chars("x1", "x1" + 2, none);
  SHOW("from_chars invalid", "%d", int(bad.ec == std::errc::invalid_argument));
}

int main(int argc, char** argv) {
  Input in = read_input(argc, argv);
  strings(in);
  views(in);
  numbers(in);
  charconv(in);
  return 0;
}
