/* A keeper host's viewer on a terminal, as a tmux client is tmux's: what is
 * typed on its terminal goes to the session, and each message the host sends
 * is written to its terminal as the wire carries it (length, kind, payload),
 * a screen frame then acknowledged. The keystroke-to-echo benchmark types
 * through it so that both programs are measured over the same path: a
 * pseudo-terminal, a client process and a Unix socket to the server.
 *   bench_pty_viewer <session socket>
 */
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

static int write_all(int fd, const void* data, size_t n) {
  const char* p = data;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* One message: 4 bytes N (little-endian), the kind, N-1 bytes of payload,
 * in one write, as the wire's writers send them. */
static int send_message(int fd, uint8_t kind, const void* payload, size_t n) {
  char buf[5 + 4096];
  if (n > sizeof buf - 5) return -1;
  uint32_t len = (uint32_t)n + 1;
  memcpy(buf, &len, 4); /* x86-64 is little-endian, as the wire */
  buf[4] = (char)kind;
  memcpy(buf + 5, payload, n);
  return write_all(fd, buf, 5 + n);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_pty_viewer <session socket>\n");
    return 2;
  }
  struct termios raw;
  if (tcgetattr(STDIN_FILENO, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (s < 0 || connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("bench_pty_viewer: connect");
    return 1;
  }
  const char hello[] = "{\"t\":\"hello\",\"proto\":1,\"role\":\"viewer\",\"client\":\"bench\"}";
  if (send_message(s, 1, hello, sizeof hello - 1)) return 1;
  /* What the socket has brought, read as it comes: complete messages are
   * taken from the front, as a client reading the socket buffered does. */
  size_t cap = 1 << 16, have = 0;
  char* buf = malloc(cap);
  struct pollfd fds[2] = {{.fd = STDIN_FILENO, .events = POLLIN}, {.fd = s, .events = POLLIN}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char typed[4096];
      ssize_t n = read(STDIN_FILENO, typed, sizeof typed);
      if (n <= 0) return 0;
      if (send_message(s, 3, typed, (size_t)n)) return 1;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      if (have == cap) buf = realloc(buf, cap *= 2);
      ssize_t r = read(s, buf + have, cap - have);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return 0;
      have += (size_t)r;
      size_t at = 0;
      for (;;) {
        uint32_t len;
        if (have - at < 4) break;
        memcpy(&len, buf + at, 4);
        if (len == 0) return 0;
        if (have - at < 4 + (size_t)len) {
          while (4 + (size_t)len > cap) buf = realloc(buf, cap *= 2);
          break;
        }
        char* msg = buf + at;
        /* Drawn, then acknowledged, as a viewer acknowledges what it drew. */
        if (write_all(STDOUT_FILENO, msg, len + 4)) return 1;
        if (msg[4] == 2 && len >= 29) {
          uint32_t seq;
          memcpy(&seq, msg + 5 + 24, 4);
          char ack[64];
          int n = snprintf(ack, sizeof ack, "{\"t\":\"ack\",\"seq\":%u}", seq);
          if (send_message(s, 1, ack, (size_t)n)) return 1;
        }
        at += 4 + (size_t)len;
      }
      memmove(buf, buf + at, have - at);
      have -= at;
    }
  }
}
