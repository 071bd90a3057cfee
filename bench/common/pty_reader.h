#pragma once
/* The limit of the terminal path: `cat` of a file on a pseudo-terminal whose
 * other end is read and discarded, with nothing parsed or drawn. A pane or a
 * kept session moving the same bytes cannot beat it. Plain C, and each read
 * asks for as much as the host's reader asks for at most, so the limit reads
 * the way the host does, minus all the host's work. */
#ifdef __cplusplus
extern "C" {
#endif

/* The bytes the host's pty reader asks each read for at most: the free room
 * of its ring (vsl_term::pane's kRingBytes). */
#define BENCH_PTY_READ_BYTES 262144

/* Seconds from the start of `cat file` to the end of its output (the read
 * that finds the terminal closed), or a negative number when the terminal
 * could not be made. The terminal is `cols` x `rows`, as the measured panes
 * are. */
double bench_pty_reader_cat(const char* file, unsigned short cols, unsigned short rows);

#ifdef __cplusplus
}
#endif
