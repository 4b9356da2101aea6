#pragma once
// What the window asks of the system: message boxes, the browser, the clock and
// timers. Tests replace each.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace bridge {

class TkCalls;

// Runs `task` once, `ms` milliseconds from now, on the window thread.
using TimerSource = std::function<void(int ms, std::function<void()> task)>;

struct GuiSeams {
  std::function<void(TkCalls&, const std::string& title, const std::string& message)> show_warning;
  std::function<bool(TkCalls&, const std::string& title, const std::string& message)> ask_yes_no;
  std::function<void(TkCalls&, const std::string& title, const std::string& message)> show_error;
  std::function<void(const std::string& url)> open_url;
  std::function<std::int64_t()> now_ms;     // wall clock, milliseconds since the epoch
  std::function<std::int64_t()> steady_ms;  // a clock that never goes back, milliseconds; empty: the system's
  TimerSource after;                        // empty: Tk's own timers
  // Sets or clears the platform's request for the user's attention.
  std::function<void(TkCalls&, bool wanted)> attention;
  // The bridge.env the "Not Set Up" row names and opens; empty: the user's own.
  std::filesystem::path settings_file;
  // How often a second copy looks whether the first has ended, to take over.
  int port_watch_ms = 1000;
};

GuiSeams default_gui_seams();

}  // namespace bridge
