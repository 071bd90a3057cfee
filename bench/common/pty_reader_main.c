/* The limit reader as a program, for the script benchmarks:
 *   bench_pty_reader <file> <cols> <rows>
 * prints the seconds `cat file` took on the terminal, or fails. */
#include <stdio.h>
#include <stdlib.h>

#include "pty_reader.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bench_pty_reader <file> <cols> <rows>\n");
    return 2;
  }
  double secs =
      bench_pty_reader_cat(argv[1], (unsigned short)atoi(argv[2]), (unsigned short)atoi(argv[3]));
  if (secs < 0) {
    fprintf(stderr, "bench_pty_reader: no pseudo-terminal, or cat failed\n");
    return 1;
  }
  printf("%.6f\n", secs);
  return 0;
}
