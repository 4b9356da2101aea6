#pragma once
// Xvfb servers of given screen sizes, started once per test process on free display
// numbers. They end with the test process (Tk keeps its display connections open
// until then).
#include <csignal>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/prctl.h>
#include <unistd.h>

namespace bridge::testing {

// The display name (":N") of an Xvfb screen of `width` x `height` at 96 dpi.
inline std::string x_display(int width, int height) {
  static std::map<std::pair<int, int>, std::string> displays;
  if (const auto it = displays.find({width, height}); it != displays.end()) return it->second;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(pipe_fds[0]);
    const std::string fd = std::to_string(pipe_fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-dpi", "96",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string number;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  return displays[{width, height}] = ":" + number;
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
