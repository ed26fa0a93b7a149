/* The C peer of bench-startup: a printf hello-world for musl, built with
   musl-gcc twice, as a PIE program linked against libc.so and with -static. */
#include <stdio.h>

int main(void) {
  printf("hello, world\n");
  return 0;
}
