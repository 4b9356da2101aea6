#include "window/desktop_identity.hpp"

#include "window/tk_calls.hpp"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace bridge {

X11Wrapper x11_wrapper_window(TkCalls& tk) {
#if !defined(_WIN32) && !defined(__APPLE__)
  if (tk.try_call({"tk", "windowingsystem"}) != "x11") return {};
  const Tk_Window main = Tk_MainWindow(tk.interp());
  if (!main) return {};
  Tk_MakeWindowExist(main);
  Display* display = Tk_Display(main);
  // The window manager manages Tk's wrapper, the main window's parent.
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, Tk_WindowId(main), &root, &parent, &children, &count)) return {};
  if (children) XFree(children);
  if (parent == 0 || parent == root) return {};
  return {display, parent};
#else
  (void)tk;
  return {};
#endif
}

void tell_window_manager_the_pid(TkCalls& tk) {
#if !defined(_WIN32) && !defined(__APPLE__)
  const X11Wrapper wrapper = x11_wrapper_window(tk);
  if (!wrapper.window) return;
  Display* display = static_cast<Display*>(wrapper.display);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, wrapper.window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XFlush(display);
#else
  (void)tk;
#endif
}

}  // namespace bridge
