// Marks for valgrind's helgrind on locks and memory that it cannot follow by
// itself: the futex locks taken inside the shared object, and memory a
// forked child changes in its own copy of the address space. When
// valgrind's headers are present each mark is a handful of instructions
// that do nothing outside valgrind; otherwise the marks are empty.
#pragma once

#if __has_include("/usr/include/valgrind/helgrind.h")
#include "/usr/include/valgrind/helgrind.h"
#define VESK_HG_HAPPENS_BEFORE(a) ANNOTATE_HAPPENS_BEFORE(a)
#define VESK_HG_HAPPENS_AFTER(a) ANNOTATE_HAPPENS_AFTER(a)
#define VESK_HG_FORGET(a, n) VALGRIND_HG_CLEAN_MEMORY(a, n)
#define VESK_HG_IGNORE(a, n) VALGRIND_HG_DISABLE_CHECKING(a, n)
#else
#define VESK_HG_HAPPENS_BEFORE(a) ((void)0)
#define VESK_HG_HAPPENS_AFTER(a) ((void)0)
#define VESK_HG_FORGET(a, n) ((void)0)
#define VESK_HG_IGNORE(a, n) ((void)0)
#endif
