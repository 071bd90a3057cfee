/* Key to pixel: presses keys with XTest into whatever window has the
 * keyboard and times each one until the pixels of a part of the screen
 * change, as a person sees a key's echo.
 *
 *   key_pixel X Y W H KEYS
 *   key_pixel --shot FILE      the whole screen as a PPM picture
 *
 * The box (X, Y, W, H) is the terminal's text in root-window pixels. Before
 * the timed keys one key is pressed untimed and the rows it changed are found:
 * every timed key is then watched in a band of those rows across the box
 * (the echo stays on the cursor's line), read through shared memory after
 * each key until it differs. The screen must be still between keys (no
 * blinking cursor). Writes one line of JSON: {"ms": [...], "press_ns": [...]},
 * the time of each key and the monotonic time it was pressed at (for the
 * stamps of the programs along the path), or {"error": text}.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum { kGiveUpMs = 2000, kStillMs = 60 };

static Display* dpy;
static Window root;

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void sleep_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000};
  nanosleep(&t, NULL);
}

typedef struct {
  XImage* img;
  XShmSegmentInfo shm;
  int x, y;
  size_t bytes;
} Grab;

static int grab_open(Grab* g, int x, int y, int w, int h) {
  g->img = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)),
                           (unsigned)DefaultDepth(dpy, DefaultScreen(dpy)), ZPixmap, NULL, &g->shm,
                           (unsigned)w, (unsigned)h);
  if (!g->img) return 0;
  g->bytes = (size_t)g->img->bytes_per_line * (size_t)h;
  g->shm.shmid = shmget(IPC_PRIVATE, g->bytes, IPC_CREAT | 0600);
  if (g->shm.shmid < 0) return 0;
  g->shm.shmaddr = g->img->data = shmat(g->shm.shmid, NULL, 0);
  g->shm.readOnly = False;
  XShmAttach(dpy, &g->shm);
  XSync(dpy, False);
  shmctl(g->shm.shmid, IPC_RMID, NULL);
  g->x = x;
  g->y = y;
  return 1;
}

static void grab_close(Grab* g) {
  XShmDetach(dpy, &g->shm);
  XDestroyImage(g->img);
  shmdt(g->shm.shmaddr);
}

static void grab(Grab* g, unsigned char* into) {
  XShmGetImage(dpy, root, g->img, g->x, g->y, AllPlanes);
  memcpy(into, g->img->data, g->bytes);
}

static void press(KeyCode code) {
  XTestFakeKeyEvent(dpy, code, True, 0);
  XTestFakeKeyEvent(dpy, code, False, 0);
  XFlush(dpy);
}

/* Waits until the box has not changed for kStillMs; its last look is left in
 * `was`. 0 when it never settles. */
static int settle(Grab* g, unsigned char* was, unsigned char* is) {
  grab(g, was);
  int64_t still_since = now_ns(), give_up = still_since + (int64_t)kGiveUpMs * 1000000;
  while (now_ns() < give_up) {
    sleep_ms(5);
    grab(g, is);
    if (memcmp(was, is, g->bytes) != 0) {
      memcpy(was, is, g->bytes);
      still_since = now_ns();
    } else if (now_ns() - still_since >= (int64_t)kStillMs * 1000000) {
      return 1;
    }
  }
  return 0;
}

/* The whole screen, for a look when a terminal showed nothing. */
static int shot(const char* path) {
  XWindowAttributes wa;
  XGetWindowAttributes(dpy, root, &wa);
  XImage* img = XGetImage(dpy, root, 0, 0, (unsigned)wa.width, (unsigned)wa.height, AllPlanes, ZPixmap);
  FILE* f = fopen(path, "wb");
  if (!img || !f) return 1;
  fprintf(f, "P6\n%d %d\n255\n", wa.width, wa.height);
  for (int y = 0; y < wa.height; y++)
    for (int x = 0; x < wa.width; x++) {
      unsigned long p = XGetPixel(img, x, y);
      unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
      fwrite(rgb, 1, 3, f);
    }
  fclose(f);
  XDestroyImage(img);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--shot") == 0) {
    dpy = XOpenDisplay(NULL);
    if (!dpy) return 1;
    root = DefaultRootWindow(dpy);
    return shot(argv[2]);
  }
  if (argc != 6) {
    fprintf(stderr, "usage: key_pixel X Y W H KEYS\n");
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  int keys = atoi(argv[5]);
  dpy = XOpenDisplay(NULL);
  int ev, er, maj, min;
  if (!dpy || !XTestQueryExtension(dpy, &ev, &er, &maj, &min) || !XShmQueryExtension(dpy)) {
    printf("{\"error\": \"no display with XTest and shared-memory images\"}\n");
    return 1;
  }
  root = DefaultRootWindow(dpy);
  srand((unsigned)now_ns());

  /* The band: the rows a first key changes, with a few rows around them. */
  Grab box;
  if (!grab_open(&box, x, y, w, h)) {
    printf("{\"error\": \"no shared-memory image of the box\"}\n");
    return 1;
  }
  unsigned char* a = malloc(box.bytes);
  unsigned char* b = malloc(box.bytes);
  KeyCode space = XKeysymToKeycode(dpy, XK_period);
  if (!settle(&box, a, b)) {
    printf("{\"error\": \"the terminal's box never stood still\"}\n");
    return 1;
  }
  press(space);
  int top = -1, bottom = -1;
  for (int64_t until = now_ns() + (int64_t)kGiveUpMs * 1000000; now_ns() < until && top < 0;) {
    sleep_ms(5);
    grab(&box, b);
    for (int r = 0; r < h; r++) {
      size_t at = (size_t)r * (size_t)box.img->bytes_per_line;
      if (memcmp(a + at, b + at, (size_t)box.img->bytes_per_line) != 0) {
        if (top < 0) top = r;
        bottom = r;
      }
    }
  }
  grab_close(&box);
  free(a);
  free(b);
  if (top < 0) {
    printf("{\"error\": \"a key changed nothing in the terminal's box\"}\n");
    return 1;
  }
  top = top > 4 ? top - 4 : 0;
  bottom = bottom + 5 < h ? bottom + 5 : h;

  Grab band;
  if (!grab_open(&band, x, y + top, w, bottom - top)) {
    printf("{\"error\": \"no shared-memory image of the band\"}\n");
    return 1;
  }
  unsigned char* was = malloc(band.bytes);
  unsigned char* is = malloc(band.bytes);
  double* ms = calloc((size_t)keys, sizeof *ms);
  int64_t* at = calloc((size_t)keys, sizeof *at);
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  int done = 0;
  for (int k = 0; k < keys; k++) {
    if (!settle(&band, was, is)) break;
    /* Not in step with any program's timers: a person's pause between keys. */
    sleep_ms(40 + rand() % 120);
    grab(&band, was);
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym((char[]){letters[k % 26], 0}));
    int64_t t0 = now_ns(), give_up = t0 + (int64_t)kGiveUpMs * 1000000, t1 = 0;
    press(code);
    while (!t1 && now_ns() < give_up) {
      grab(&band, is);
      if (memcmp(was, is, band.bytes) != 0) t1 = now_ns();
    }
    if (!t1) break;
    ms[k] = (double)(t1 - t0) / 1e6;
    at[k] = t0;
    done++;
  }
  grab_close(&band);
  if (done < keys) {
    printf("{\"error\": \"key %d of %d showed nothing within %d ms\"}\n", done + 1, keys, kGiveUpMs);
    return 1;
  }
  printf("{\"ms\": [");
  for (int k = 0; k < keys; k++) printf("%s%.3f", k ? ", " : "", ms[k]);
  printf("], \"press_ns\": [");
  for (int k = 0; k < keys; k++) printf("%s%lld", k ? ", " : "", (long long)at[k]);
  printf("]}\n");
  XCloseDisplay(dpy);
  return 0;
}
