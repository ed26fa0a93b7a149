// The entry point of a program that starts through the library:
//
//   #include "vesk/std/main.hpp"
//   static int my_main() { ...; return 0; }
//   VESK_MAIN(my_main)
//
// defines the C main, which hands my_main (a function or callable object
// returning an integer code or nothing) to vesk::std::rt::lang_start. The
// process's exit status is the code's low 8 bits, 101 after a panic.
// VESK_MAIN_SIGPIPE(my_main, vesk::std::rt::SIGPIPE_DFL) chooses the
// SIGPIPE disposition too.
#pragma once

#include "vesk/std/rt.hpp"

#define VESK_MAIN_SIGPIPE(main_fn, sigpipe)                                                                       \
  int main(int argc, char** argv) {                                                                               \
    return int(                                                                                                   \
        ::vesk::std::rt::lang_start(main_fn, argc, reinterpret_cast<const ::vesk::u8* const*>(argv), (sigpipe))); \
  }

#define VESK_MAIN(main_fn) VESK_MAIN_SIGPIPE(main_fn, ::vesk::std::rt::SIGPIPE_DEFAULT)
