// Happens-before marks for thread checkers (valgrind's helgrind), which do
// not understand futex-based locks. They compile to nothing unless a test
// build includes helgrind.h and defines VESK_SYNC_ANNOTATE first.
// Not API: used by the platform lock layouts beside it.
#pragma once

#if defined(VESK_SYNC_ANNOTATE)
#define VESK_HAPPENS_BEFORE(addr) ANNOTATE_HAPPENS_BEFORE(addr)
#define VESK_HAPPENS_AFTER(addr) ANNOTATE_HAPPENS_AFTER(addr)
// A word read and written with relaxed atomics on purpose.
#define VESK_BENIGN_RACE(addr) ANNOTATE_BENIGN_RACE_SIZED(addr, sizeof(*(addr)), "relaxed by design")
#else
#define VESK_HAPPENS_BEFORE(addr) ((void)0)
#define VESK_HAPPENS_AFTER(addr) ((void)0)
#define VESK_BENIGN_RACE(addr) ((void)0)
#endif
