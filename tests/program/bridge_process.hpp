#pragma once
// The real binary, started as a user starts it, with the environment a test gives; its
// standard output and error go to files. Port 5330 must be private to the test (run
// through tests/support/private_network.sh).
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "server/history/history_file.hpp"
#include "tests/support/http_probe.hpp"

namespace bridge::testing {
using namespace std::chrono_literals;

inline constexpr unsigned short BRIDGE_PORT = 5330;

// Xvfb starts over when its last client leaves, and a client that connects meanwhile
// (the next program a test starts) can hang in XOpenDisplay for good: a test keeps a
// connection of its own open while it starts and ends programs.
class DisplayKept {
 public:
  explicit DisplayKept(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~DisplayKept() {
    if (display_) XCloseDisplay(display_);
  }
  DisplayKept(const DisplayKept&) = delete;
  DisplayKept& operator=(const DisplayKept&) = delete;

 private:
  Display* display_;
};

inline bool port_answers(unsigned short port) {
  try {
    http_request(port, "GET", "/status");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The real binary with the given environment; its standard output and error go to files.
class BridgeProcess {
 public:
  BridgeProcess(const std::vector<std::string>& environment, const std::filesystem::path& folder)
      : stdout_path_(folder / "stdout.txt"), stderr_path_(folder / "stderr.txt") {
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const std::string binary = std::string(BRIDGE_BINARY_DIR) + "/ondrix-roblox-bridge";
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
  }
  ~BridgeProcess() { stop(); }

  // Waits until the service answers; false when the program ended or never answered.
  bool serving() {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (!running()) return false;
      if (port_answers(BRIDGE_PORT)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool running() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  void signal(int number) const { ::kill(pid_, number); }
  // Waits up to `limit` for the program to end; true when it has.
  bool ended_within(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (!running()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !running();
  }
  // How it ended (waitpid's status), once it has.
  int exit_status() const { return status_; }
  std::string output() const { return read_whole_file(stdout_path_).value_or("<missing>"); }
  std::string errors() const { return read_whole_file(stderr_path_).value_or("<missing>"); }

 private:
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace bridge::testing
