// libstdc++'s character classes, as Debian builds it, are glibc's ctype table
// bits (_ISupper ...). musl has no such table and no such names, so they are
// given here as distinct bits before the configuration header reads them.
// They only need to compile: std::ctype's classification tables live in
// libstdc++.so, which programs of this library do not link.
#pragma once
#define _ISupper (1 << 0)
#define _ISlower (1 << 1)
#define _ISalpha (1 << 2)
#define _ISdigit (1 << 3)
#define _ISxdigit (1 << 4)
#define _ISspace (1 << 5)
#define _ISprint (1 << 6)
#define _ISgraph (1 << 7)
#define _ISblank (1 << 8)
#define _IScntrl (1 << 9)
#define _ISpunct (1 << 10)
#define _ISalnum (1 << 11)
#include_next <bits/ctype_base.h>
