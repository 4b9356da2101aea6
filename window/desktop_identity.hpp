#pragma once
// What a desktop needs to match the window to its menu entry and process.

namespace bridge {

class TkCalls;

// Sets _NET_WM_PID on the main window's top-level X window, so that docks and task
// bars can match it to its process. Does nothing on other windowing systems.
void tell_window_manager_the_pid(TkCalls& tk);

}  // namespace bridge
