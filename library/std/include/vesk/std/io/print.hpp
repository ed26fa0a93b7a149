// The printing macros: formatted text to standard output or error.
//
//   VESK_PRINTLN("{} items", n);
//   VESK_EPRINT("warning: {}\n", what);
//
// Standard output is line-buffered (1024 bytes): text without a line feed
// waits for the next line feed, a full buffer or the exit. Each message is
// formatted straight into the stream's buffer under one lock, with no
// allocation, or into the calling thread's output capture when one is
// installed (io::set_output_capture). A closed descriptor swallows the
// text; any other failure panics with "failed printing to stdout: " (or
// "stderr") and the error's text.
#pragma once

#include "vesk/alloc/fmt.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/io/stdio.hpp"

#define VESK_PRINT(...) ::vesk::std::io::_print(VESK_FORMAT_ARGS(__VA_ARGS__))
#define VESK_PRINTLN(...) ::vesk::std::io::_print(VESK_DETAIL_CALL(VESK_FORMAT_ARGS, VESK_DETAIL_LN(__VA_ARGS__)))
#define VESK_EPRINT(...) ::vesk::std::io::_eprint(VESK_FORMAT_ARGS(__VA_ARGS__))
#define VESK_EPRINTLN(...) ::vesk::std::io::_eprint(VESK_DETAIL_CALL(VESK_FORMAT_ARGS, VESK_DETAIL_LN(__VA_ARGS__)))
