// Printing to the standard output and error descriptors. Each call formats
// the whole message first and hands it to the descriptor at once.
//
//   VESK_PRINTLN("{} items", n);
//   VESK_EPRINT("warning: {}\n", what);
#pragma once

#include "vesk/alloc/fmt.hpp"

namespace vesk::std::io {

// Writes the text of args to descriptor 1 (2 for _eprint). A closed
// descriptor swallows the text; any other failure panics with
// "failed printing to stdout: ..." ("stderr" for _eprint).
VESK_API void _print(const core::fmt::Arguments& args);
VESK_API void _eprint(const core::fmt::Arguments& args);

}  // namespace vesk::std::io

#define VESK_PRINT(...) ::vesk::std::io::_print(VESK_FORMAT_ARGS(__VA_ARGS__))
#define VESK_PRINTLN(...) ::vesk::std::io::_print(VESK_DETAIL_CALL(VESK_FORMAT_ARGS, VESK_DETAIL_LN(__VA_ARGS__)))
#define VESK_EPRINT(...) ::vesk::std::io::_eprint(VESK_FORMAT_ARGS(__VA_ARGS__))
#define VESK_EPRINTLN(...) ::vesk::std::io::_eprint(VESK_DETAIL_CALL(VESK_FORMAT_ARGS, VESK_DETAIL_LN(__VA_ARGS__)))
