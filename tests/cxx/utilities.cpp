// <memory>, <optional>, <variant>, <any>, <functional>, <tuple> and <utility>
// over generated values.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "input.hpp"

// Exercises owning pointers, sum types, callables and tuples, printing labelled results. Tracked
// keeps this counter in step with its constructions and destructions; memory and sum_types print
// it after ownership changes, and main returns 1 if it does not end at zero. The four test
// functions run in sequence on one Input passed by reference.
static int live = 0;  // Tracked objects alive: every owner must release its own.

// Declaring the copy constructor suppresses the implicit move, so moving a Tracked also copies and
// counts. Each constructor must increment live, since the destructor decrements it for every
// object.
struct Tracked {
  int value;
  explicit Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  ~Tracked() { --live; }
};

// Ownership runs downward only: children are shared_ptr, parent is weak. A shared parent pointer
// would form a cycle and keep the whole tree alive.
struct Node : std::enable_shared_from_this<Node> {
  int id;
  std::vector<std::shared_ptr<Node>> children;
  std::weak_ptr<Node> parent;
  explicit Node(int i) : id(i) {}
};

static void memory(Input& in) {
  {
    std::vector<std::unique_ptr<Tracked>> owned;
    for (unsigned i = 0; i < 20; ++i) owned.push_back(std::make_unique<Tracked>(int(in.below(100))));
    std::unique_ptr<Tracked> taken = std::move(owned[3]);
    // Moving owned[3] out left a null slot and all 20 objects alive. Erasing the first element
    // destroys one object and shifts the null slot to index 2, so the next line prints 19 and 1.
    owned.erase(owned.begin());
    SHOW("unique_ptr live", "%d %d", live, int(owned[2] == nullptr));
    std::unique_ptr<int[]> arr = std::make_unique<int[]>(in.below(10) + 1);
    arr[0] = 5;
    auto closer = [](Tracked* t) { delete t; };
    std::unique_ptr<Tracked, decltype(closer)> custom(new Tracked(1), closer);
    // custom brought the count back to 20; resetting taken makes it 19. The comma operator
    // guarantees the reset happens before live is read.
    SHOW("unique_ptr reset", "%d", (taken.reset(), live));
  }
  SHOW("unique_ptr released", "%d", live);
  {
    auto a = std::make_shared<Tracked>(int(in.below(100)));
    std::shared_ptr<Tracked> b = a;
    std::weak_ptr<Tracked> w = a;
    SHOW("shared use_count", "%ld %d", a.use_count(), int(w.expired()));
    // The aliasing constructor points at the int member but shares ownership of the whole Tracked.
    // After a and b are reset, alias alone keeps the object alive, so live is 1 and w has not
    // expired.
    std::shared_ptr<int> alias(a, &a->value);
    a.reset();
    b.reset();
    SHOW("alias keeps alive", "%d %d", live, int(w.expired()));
    alias.reset();
    SHOW("weak expired", "%d %d", int(w.expired()), int(w.lock() == nullptr));
    std::shared_ptr<Tracked> plain(new Tracked(7));
    std::shared_ptr<Tracked> del(new Tracked(8), [](Tracked* t) { delete t; });
    std::shared_ptr<const Tracked> cast = std::const_pointer_cast<const Tracked>(plain);
    // plain and del have separate control blocks, so one must order before the other and the
    // result is 1.
    SHOW("shared owner_before", "%d", int(plain.owner_before(del) || del.owner_before(plain)));
    auto arr = std::make_shared<int[]>(4 + in.below(4));
    arr[1] = 3;
    SHOW("make_shared array", "%d", arr[1]);
  }
  SHOW("shared released", "%d", live);
  {
    auto root = std::make_shared<Node>(0);
    // The bound is drawn again on every test of the condition. It lies between 3 and 7, so there
    // are at least three children and at most seven; moving the draw out of the loop would change
    // how many values are consumed.
    for (int i = 1; i <= int(3 + in.below(5)); ++i) {
      auto child = std::make_shared<Node>(i);
      child->parent = root;
      root->children.push_back(child);
    }
    // shared_from_this needs an object already owned by a shared_ptr and joins that ownership. The
    // vector and self make the use count 2.
    std::shared_ptr<Node> self = root->children.back()->shared_from_this();
    SHOW("shared_from_this", "%d %ld", self->id, self.use_count());
    SHOW("weak parent", "%d", self->parent.lock()->id);
  }
  std::allocator<Tracked> alloc;
  Tracked* raw = alloc.allocate(3);
  // allocate gave raw storage, so objects are constructed here and must be destroyed before
  // deallocate, which takes the same count of 3. The temporary Tracked(9) is gone at the end of
  // this statement.
  std::uninitialized_fill_n(raw, 3, Tracked(9));
  std::destroy_n(raw, 3);
  alloc.deallocate(raw, 3);
  SHOW("allocator", "%d", live);
}

using Value = std::variant<int, double, std::string>;

static void sum_types(Input& in) {
  std::optional<int> maybe;
  if (in.below(4) != 0) maybe = int(in.below(100));
  SHOW("optional", "%d %d", int(maybe.has_value()), maybe.value_or(-1));
  // value() throws on an empty optional, hence the test; value_or above needs none.
  if (maybe) SHOW("optional value", "%d", maybe.value());
  std::optional<std::string> text = std::string(3, 'x');
  text.emplace("emplaced");
  SHOW("optional string", "%s", text->c_str());
  auto mapped = maybe.has_value() ? std::optional<long>(long(*maybe) * 2) : std::nullopt;
  SHOW("optional mapped", "%ld", mapped.value_or(0));

  std::vector<Value> values;
  for (unsigned i = 0; i < 12; ++i) {
    switch (in.below(3)) {
      case 0: values.emplace_back(int(in.below(100))); break;
      case 1: values.emplace_back(double(in.below(100)) / 4); break;
      default: values.emplace_back(std::string(1 + in.below(4), 'v')); break;
    }
  }
  std::printf("%-28s", "variant visit");
  for (const Value& v : values) {
    std::visit([](const auto& x) {
      using T = std::decay_t<decltype(x)>;
      // if constexpr discards the branches that do not match, so c_str() is compiled only for the
      // string alternative.
      if constexpr (std::is_same_v<T, int>) std::printf(" i%d", x);
      else if constexpr (std::is_same_v<T, double>) std::printf(" d%g", x);
      else std::printf(" s%s", x.c_str());
    }, v);
  }
  std::printf("\n");
  size_t ints = 0;
  for (const Value& v : values) ints += std::holds_alternative<int>(v);
  SHOW("variant index", "%zu %zu", values[0].index(), ints);
  for (Value& v : values) {
    // get_if returns null for another alternative, where std::get would throw. An int is printed
    // doubled: 21 gives 42.
    if (auto* p = std::get_if<int>(&v)) SHOW("variant get", "%d", std::get<int>(v) + *p);
  }

  std::any box = int(in.below(50));
  SHOW("any int", "%d", std::any_cast<int>(box));
  box = std::string("boxed");
  SHOW("any string", "%s %d", std::any_cast<std::string&>(box).c_str(), int(std::any_cast<int>(&box) == nullptr));
  // The any holds its own copy and the temporary dies at once, leaving one object for reset to
  // destroy.
  box = Tracked(3);
  box.reset();
  SHOW("any reset", "%d %d", int(box.has_value()), live);
}

static int twice(int x) { return 2 * x; }

struct Counter {
  int n = 0;
  int add(int k) { return n += k; }
};

static void callables(Input& in) {
  std::function<int(int)> f = twice;
  SHOW("function pointer", "%d", f(int(in.below(100))));
  int base = int(in.below(10));
  f = [base](int x) { return x + base; };
  SHOW("function lambda", "%d", f(10));
  std::function<int(int)> copy = f;
  // copy has its own lambda with base captured by value, so emptying f does not affect it.
  f = nullptr;
  SHOW("function copy", "%d %d", copy(1), int(bool(f)));
  Counter c;
  // bind stores the pointer to c, so the calls change c itself, 3 + 4 = 7, and c must outlive add.
  auto add = std::bind(&Counter::add, &c, std::placeholders::_1);
  add(3);
  add(4);
  SHOW("bind member", "%d", c.n);
  // c is passed as an lvalue, so this call also modifies it, from 7 to 8.
  SHOW("invoke", "%d %d", std::invoke(twice, 21), std::invoke(&Counter::add, c, 1));
  auto m = std::mem_fn(&Counter::n);
  SHOW("mem_fn", "%d", m(c));
  SHOW("hash int", "%d", int(std::hash<int>{}(42) == std::hash<int>{}(42)));
  std::string key(5, char('a' + in.below(26)));
  SHOW("hash string stable", "%d", int(std::hash<std::string>{}(key) == std::hash<std::string_view>{}(key)));
  std::map<std::string, std::function<int(int, int)>> ops{
      {"+", std::plus<int>()}, {"*", std::multiplies<int>()}, {"-", std::minus<int>()}};
  // The map iterates in key order, "*", "+", "-", not in the order listed, and that fixes which
  // draw each operator receives.
  for (auto& [name, op] : ops) SHOW("operator", "%s %d", name.c_str(), op(7, int(in.below(10))));
  std::reference_wrapper<Counter> ref = std::ref(c);
  ref.get().add(1);
  SHOW("reference_wrapper", "%d", c.n);
  auto neg = std::not_fn([](int x) { return x > 5; });
  SHOW("not_fn", "%d %d", int(neg(3)), int(neg(9)));
}

static void products(Input& in) {
  auto t = std::make_tuple(int(in.below(100)), std::string("tuple"), 2.5);
  // The bindings refer to the elements of t itself, not to copies.
  auto& [i, s, d] = t;
  SHOW("tuple", "%d %s %g", i, s.c_str(), d);
  SHOW("tuple get", "%zu %g", std::get<std::string>(t).size(), std::get<2>(t));
  auto cat = std::tuple_cat(t, std::make_tuple('c'));
  SHOW("tuple_cat", "%zu", std::tuple_size_v<decltype(cat)>);
  int a = 1, b = 2;
  // make_pair copies both values before tie assigns, so a becomes 2 and b becomes 1; apply then
  // yields 2 * 10 + 1 = 21.
  std::tie(a, b) = std::make_pair(b, a);
  SHOW("tie swap", "%d %d", a, b);
  SHOW("apply", "%d", std::apply([](int x, int y) { return x * 10 + y; }, std::make_tuple(a, b)));
  std::pair<int, std::string> p{int(in.below(9)), "pair"};
  auto q = p;
  q.first++;
  SHOW("pair compare", "%d %d", int(p < q), int(p == q));
  SHOW("exchange", "%d %d", std::exchange(a, 9), a);
  std::swap(p, q);
  SHOW("swap pair", "%d", p.first - q.first);
  SHOW("as_const", "%d", int(std::is_const_v<std::remove_reference_t<decltype(std::as_const(a))>>));
  SHOW("integer_sequence", "%zu", std::make_index_sequence<7>::size());
  // The built-in -1 < 1u converts -1 to a huge unsigned value and is false; cmp_less compares the
  // mathematical values and gives 1.
  SHOW("cmp_less", "%d", int(std::cmp_less(-1, 1u)));
}

int main(int argc, char** argv) {
  Input in = read_input(argc, argv);
  memory(in);
  sum_types(in);
  callables(in);
  products(in);
  return live == 0 ? 0 : 1;
}
