/*
 * Asks a window to close through a WM_DELETE_WINDOW client message on GDK's X connection.
 */
#include "close_button.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace framework_test {

bool press_close_button(unsigned long x_window) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x_window;
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // An empty mask sends the event to the client that created the window.
  bool sent = XSendEvent(x, x_window, False, NoEventMask, &e) != 0;
  // XSendEvent only buffers the request; this pushes it out.
  XFlush(x);
  return sent;
}

}  // namespace framework_test
