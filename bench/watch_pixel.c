/* Watches one pixel of the X screen: prints the wall-clock milliseconds (CLOCK_REALTIME) at
 * which it first comes within 40 of the colour on every channel, or -1 after the time-out.
 *
 *   watch_pixel X Y RRGGBB [SECONDS]
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s X Y RRGGBB [SECONDS]\n", argv[0]);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  long want = strtol(argv[3], NULL, 16);
  double limit = now_ms() + (argc > 4 ? atof(argv[4]) : 60) * 1000;
  Display* display = XOpenDisplay(NULL);
  if (!display)
    return 1;
  Window root = DefaultRootWindow(display);
  while (now_ms() < limit) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image) {
      unsigned long p = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      int dr = (int)((p >> 16) & 0xff) - (int)((want >> 16) & 0xff);
      int dg = (int)((p >> 8) & 0xff) - (int)((want >> 8) & 0xff);
      int db = (int)(p & 0xff) - (int)(want & 0xff);
      if (abs(dr) <= 40 && abs(dg) <= 40 && abs(db) <= 40) {
        printf("%.1f\n", now_ms());
        return 0;
      }
    }
    usleep(500);
  }
  printf("-1\n");
  return 0;
}
