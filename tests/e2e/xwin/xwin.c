/* Test helper for a bare X server (no window manager): lists the mapped top-level windows with
 * their process, title and size, and asks a window to close the way a window manager would
 * (WM_DELETE_WINDOW), which is what a clerk's click on the close button does.
 *   xwin list            -> "<id> <pid> <width>x<height> <title>" per line
 *   xwin close <id>
 *   xwin hold <pid>      -> prints the pid of a process that stays connected until <pid> is gone
 * An X server started without -noreset starts over whenever its last client leaves, and a
 * client that connects meanwhile is refused ("cannot open the display"); a connection held for
 * the whole test run keeps it from ever being left without a client.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

static long read_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                         &after, &data) == Success && data && n == 1)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

static void print_title(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success && data) {
    fwrite(data, 1, n, stdout);
    XFree(data);
    return;
  }
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    fputs(name, stdout);
    XFree(name);
  }
}

// A window can be destroyed between the tree query and the reading of its attributes: it is then
// left out of the list rather than ending the helper with BadWindow.
static int skip_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  if (argc >= 2 && strcmp(argv[1], "list") == 0) {
    XSetErrorHandler(skip_error);
    Window root_ret, parent, *children = NULL;
    unsigned int count = 0;
    XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &count);
    for (unsigned int i = 0; i < count; i++) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
      printf("%lu %ld %dx%d ", (unsigned long)children[i], read_pid(d, children[i]), a.width, a.height);
      print_title(d, children[i]);
      printf("\n");
    }
    if (children) XFree(children);
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "close") == 0) {
    Window w = (Window)strtoul(argv[2], NULL, 10);
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    // A round trip, not a flush: a server that finds our connection hung up before it has read
    // the request drops it unread, so a helper that exits straight after a flush loses the close
    // now and then on a busy machine. The reply comes only once the event has been sent on.
    XSync(d, False);
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "hold") == 0) {
    pid_t watch = (pid_t)strtol(argv[2], NULL, 10);
    pid_t child = fork();
    if (child < 0) return 2;
    // The caller waits for this process and for its output to close: the connected child says
    // its pid, lets go of the output and outlives this process until the watched one is gone.
    if (child > 0) _exit(0);
    setsid();
    printf("%ld\n", (long)getpid());
    fflush(stdout);
    int nul = open("/dev/null", O_RDWR);
    if (nul >= 0) {
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(nul, 2);
    }
    while (kill(watch, 0) == 0 || errno == EPERM) sleep(1);
    return 0;
  }
  fprintf(stderr, "usage: xwin list | xwin close <id> | xwin hold <pid>\n");
  return 2;
}
