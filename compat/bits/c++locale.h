// libstdc++'s locale configuration, as Debian builds it, names glibc's
// __locale_t for the C library's locale handle. musl calls the same handle
// locale_t and has no second name, so this gives it one before the
// configuration header is read. The locale machinery itself lives in
// libstdc++.so, which programs of this library do not link: the headers
// compile, their locale objects do not link.
#pragma once
#include <locale.h>
typedef locale_t __locale_t;
#include_next <bits/c++locale.h>
