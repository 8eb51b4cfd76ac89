/* Test helper for a bare X server: a clerk's pointer and keys, as the X server's own input
 * devices send them (the XTEST extension), for a terminal that no driver controls: a build whose
 * page is not under automation, where window.print() opens the print dialog.
 *   xtest where <id>       -> "<x> <y> <width>x<height>": the window on the screen
 *   xtest click <x> <y>    the pointer moved there and its first button pressed and let go
 *   xtest move <x> <y>
 *   xtest key <keysym>     e.g. Return, Escape: pressed and let go
 *   xtest look <x> <y> <w> <h>  -> a hash of what the screen shows there (hex), to tell when a
 *                          click has taken effect: the same picture hashes the same
 * Every request ends in a round trip, so that the input has reached the server when this exits.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  int ev, er, major, minor;
  if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    fprintf(stderr, "the X server has no XTEST extension\n");
    return 2;
  }
  if (argc >= 3 && strcmp(argv[1], "where") == 0) {
    Window w = (Window)strtoul(argv[2], NULL, 10);
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(d, w, &a) || !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
      fprintf(stderr, "no window %s\n", argv[2]);
      return 1;
    }
    printf("%d %d %dx%d\n", x, y, a.width, a.height);
    return 0;
  }
  if (argc >= 4 && (strcmp(argv[1], "click") == 0 || strcmp(argv[1], "move") == 0)) {
    int x = atoi(argv[2]), y = atoi(argv[3]);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    if (strcmp(argv[1], "click") == 0) {
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
    }
    XSync(d, False);
    return 0;
  }
  if (argc >= 6 && strcmp(argv[1], "look") == 0) {
    int x = atoi(argv[2]), y = atoi(argv[3]);
    unsigned w = (unsigned)atoi(argv[4]), h = (unsigned)atoi(argv[5]);
    XImage* img = w && h ? XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap) : NULL;
    if (!img) {
      fprintf(stderr, "cannot read the screen at %d,%d %ux%u\n", x, y, w, h);
      return 1;
    }
    unsigned long long hash = 14695981039346656037ULL;  // FNV-1a over the pixels
    for (unsigned j = 0; j < h; j++) {
      for (unsigned i = 0; i < w; i++) {
        unsigned long px = XGetPixel(img, (int)i, (int)j) & 0xffffffUL;
        for (int b = 0; b < 3; b++) {
          hash ^= (px >> (8 * b)) & 0xffU;
          hash *= 1099511628211ULL;
        }
      }
    }
    XDestroyImage(img);
    printf("%016llx\n", hash);
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "key") == 0) {
    KeySym sym = XStringToKeysym(argv[2]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
      fprintf(stderr, "no key %s\n", argv[2]);
      return 1;
    }
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    return 0;
  }
  fprintf(stderr, "usage: xtest where <id> | click <x> <y> | move <x> <y> | key <keysym> | look <x> <y> <w> <h>\n");
  return 2;
}
