#pragma once
// Xvfb servers of given screen sizes and resolutions, started once per test process on
// free display numbers, with or without a window manager. They end with the test
// process (Tk keeps its display connections open until then).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace bridge::testing {

// Starts `argv` as a child that ends with the test process.
inline pid_t start_child(const std::vector<std::string>& argv, const std::string& display) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Starts openbox on `display` and waits until it manages the screen, as a desktop's
// window manager does (it reparents windows into frames with a title bar).
inline void start_window_manager(const std::string& display) {
  start_child({"openbox", "--sm-disable"}, display);
  const std::string check = "DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
  for (int i = 0; i < 200; ++i) {
    std::string output;
    if (FILE* pipe = popen(check.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
      pclose(pipe);
    }
    if (output.find("window id") != std::string::npos) return;
    usleep(50'000);
  }
  throw std::runtime_error("openbox did not start on " + display);
}

// The display name (":N") of an Xvfb screen of `width` x `height` at `dpi`, with
// openbox managing it when `window_manager`.
inline std::string x_display(int width, int height, int dpi = 96, bool window_manager = false) {
  static std::map<std::tuple<int, int, int, bool>, std::string> displays;
  const auto key = std::make_tuple(width, height, dpi, window_manager);
  if (const auto it = displays.find(key); it != displays.end()) return it->second;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(pipe_fds[0]);
    const std::string fd = std::to_string(pipe_fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string dots = std::to_string(dpi);
    // -noreset: when its last client leaves, Xvfb would start over, and a client that
    // connects meanwhile (the next test's program) can wait for its answer for ever.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-dpi", dots.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string number;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  const std::string display = ":" + number;
  if (window_manager) start_window_manager(display);
  return displays[key] = display;
}

// DISPLAY set to `display` while the object lives.
class DisplayScope {
 public:
  explicit DisplayScope(const std::string& display) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayScope() {
    if (old_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", old_.c_str(), 1);
    }
  }
  DisplayScope(const DisplayScope&) = delete;
  DisplayScope& operator=(const DisplayScope&) = delete;

 private:
  std::string old_;
};

}  // namespace bridge::testing
