// Counts the words of a file with a HashMap and prints how many different
// words it has and the most frequent one: `example-word_count FILE`.
#include "vesk/std/collections/hash/map.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"

namespace core = vesk::core;
namespace alloc = vesk::alloc;
namespace vstd = vesk::std;
using vesk::usize;

static int app_main() {
  auto args = vstd::env::args();
  (void)args.next();
  auto path = args.next();
  if (path.is_none()) {
    VESK_EPRINTLN("usage: example-word_count FILE");
    return 2;
  }
  alloc::String text = vstd::fs::read_to_string(path.unwrap_unchecked().as_str()).expect("reading the file");

  vstd::collections::HashMap<alloc::String, usize> counts;
  auto words = text.as_str().split_whitespace();
  for (auto w = words.next(); w.is_some(); w = words.next()) {
    const core::str word = w.unwrap_unchecked();
    if (usize* n = counts.get_mut(word))  // a String key found by str: no String made
      ++*n;
    else
      counts.insert(alloc::String::from(word), 1);
  }

  // The iteration order is not fixed: ties go to the first word in byte order.
  core::str top;
  usize best = 0;
  for (auto [word, n] : counts)
    if (n > best || (n == best && word < top)) top = word.as_str(), best = n;
  VESK_PRINTLN("{} different words; the most frequent is {:?} ({} times)", counts.len(), top, best);
  return 0;
}

VESK_MAIN(app_main)
