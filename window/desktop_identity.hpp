#pragma once
// What a desktop needs to match the window to its menu entry and process.

namespace bridge {

class TkCalls;

// Sets _NET_WM_PID on the main window's top-level X window, so that docks and task
// bars can match it to its process. Does nothing on other windowing systems.
void tell_window_manager_the_pid(TkCalls& tk);

// The X window that the window manager manages for the main window (Tk's wrapper) and
// its display (an Xlib Display*); a window of 0 when there is none, as on other
// windowing systems.
struct X11Wrapper {
  void* display = nullptr;
  unsigned long window = 0;
};
X11Wrapper x11_wrapper_window(TkCalls& tk);

}  // namespace bridge
