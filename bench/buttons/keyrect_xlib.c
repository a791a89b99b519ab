/* The yardstick for the launcher's key-press latency: the least an Xlib program does to answer a
 * key press on screen. It maps a window, takes the input focus, and on every key press fills a
 * button-sized rectangle in the other of two colours. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "keyrect_xlib: cannot open display\n");
    return 1;
  }
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs;
  attrs.background_pixmap = None;
  attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 10, 10, 193, 25, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixmap | CWEventMask, &attrs);
  XClassHint hint = {"keyrect", "KeyRect"};
  XSetClassHint(dpy, win, &hint);
  long pid = getpid();
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char*)&pid, 1);
  GC gc = XCreateGC(dpy, win, 0, NULL);
  XMapWindow(dpy, win);
  unsigned long colours[2] = {0xF0F0F0, 0xA0A0A0};
  int which = 0;
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == MapNotify) XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    if (e.type == KeyPress) which ^= 1;
    if (e.type == KeyPress || (e.type == Expose && e.xexpose.count == 0)) {
      XSetForeground(dpy, gc, colours[which]);
      XFillRectangle(dpy, win, gc, 0, 0, 193, 25);
      XFlush(dpy);
    }
  }
}
