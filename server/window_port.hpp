#pragma once
// What the service may ask of the window. The window implements it; the service
// never touches a window object itself, it only posts work through this.
#include <functional>

namespace bridge {

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Runs `task` on the window thread, in posting order; never waits for it.
  virtual void post(std::function<void()> task) = 0;
  // An upload record changed: redraw the history and the Activity row.
  virtual void post_upload_event() = 0;
  // Restore, raise and focus the window.
  virtual void post_bring_to_front() = 0;
};

}  // namespace bridge
