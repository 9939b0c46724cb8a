/* The trivial CGI program of the benchmark: a header, an empty line, one line of body. */
#include <stdio.h>

int main(void) {
  fputs("Content-Type: text/plain\n\nhello from a compiled program\n", stdout);
  return 0;
}
