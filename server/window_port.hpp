#pragma once
// What the service may ask of the window. The window implements it; the service
// never touches a window object itself, it only posts work through this.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace bridge {

// How far a model transfer (its download, then its upload to Roblox) has come.
struct TransferProgress {
  std::uint64_t done = 0;   // bytes moved so far in the current direction
  std::uint64_t total = 0;  // 0 while the size is not known
  bool to_roblox = false;   // the upload to Roblox, not the model's download
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Runs `task` on the window thread, in posting order; never waits for it.
  virtual void post(std::function<void()> task) = 0;
  // An upload record changed: redraw the history and the Activity row.
  virtual void post_upload_event() = 0;
  // Restore, raise and focus the window.
  virtual void post_bring_to_front() = 0;
  // A change of the upload history stayed in memory: its file could not be saved.
  virtual void post_history_not_saved() {}
  // A model transfer moved on; sent at most about 10 times a second.
  virtual void post_transfer_progress(TransferProgress progress) { (void)progress; }
  // An import began (its "[Upload] Starting:" line): the model's name as the caller gave it.
  virtual void post_upload_started(const std::string& display_name) { (void)display_name; }
  // An import that had started ended in an error answer.
  virtual void post_import_failed() {}
};

// The window as the service reaches it: none until a window attaches itself.
class WindowLink {
 public:
  void attach(WindowPort* window) { window_.store(window); }
  void detach() { window_.store(nullptr); }
  WindowPort* get() const { return window_.load(); }

  // Posts one task that brings the window forward, unless one is still waiting on the
  // window thread: a flood of requests costs the window one task, not one each.
  void bring_to_front() {
    WindowPort* window = get();
    if (!window || focus_pending_.exchange(true)) return;
    window->post([this, window] {
      // Cleared before the window comes forward, so a request from now on is not lost.
      focus_pending_.store(false);
      window->post_bring_to_front();
    });
  }

 private:
  std::atomic<WindowPort*> window_{nullptr};
  std::atomic<bool> focus_pending_{false};  // a focus task waits on the window thread
};

}  // namespace bridge
