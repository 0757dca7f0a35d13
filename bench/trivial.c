/* The least program there is: the start-up and exit of a process of the
 * build's toolchain, which a run of the tool under Wine is held against. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
