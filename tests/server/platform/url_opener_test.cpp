#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/platform/url_opener.hpp"

// The opener is replaced through PATH, which ShellExecuteW does not take its handler
// from: on Windows the URL goes out as one wide string, with no command line to parse.
#if !defined(_WIN32)
namespace bridge {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__APPLE__)
constexpr const char* OPENER = "open";
// No /proc: the descriptors of `ls`, which it inherited from the opener's shell.
constexpr const char* DESCRIPTORS = "/dev/fd";
#else
constexpr const char* OPENER = "xdg-open";
constexpr const char* DESCRIPTORS = "/proc/$$/fd";
#endif

// A stand-in for the system's opener that writes down what it was given.
class FakeOpener : public ::testing::Test {
 protected:
  FakeOpener() {
    fs::create_directories(folder);
    std::ofstream script(folder / OPENER);
    script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (folder / "url").string() << ".tmp\"\n"
           << "ls " << DESCRIPTORS << " | wc -l > \"" << (folder / "fds").string() << "\"\n"
           << "mv \"" << (folder / "url").string() << ".tmp\" \"" << (folder / "url").string() << "\"\n";
    script.close();
    fs::permissions(folder / OPENER, fs::perms::owner_all);
    setenv("PATH", (folder.string() + ":" + saved_path).c_str(), 1);
  }
  ~FakeOpener() override {
    setenv("PATH", saved_path.c_str(), 1);
    fs::remove_all(folder);
  }

  std::string received() {
    for (int i = 0; i < 200 && !fs::exists(folder / "url"); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(folder / "url");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::path folder = fs::temp_directory_path() / ("bridge-opener-" + std::to_string(::getpid()));
};

TEST_F(FakeOpener, UrlIsOneArgumentAndNoShellRunsIt) {
  const std::string marker = (folder / "pwned").string();
  const std::string url =
      "https://create.roblox.com/x?a=1;touch " + marker + "&b=$(touch " + marker + ")`touch " + marker + "`";
  open_url_with_system(url);
  EXPECT_EQ(received(), url);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FakeOpener, OpenerDoesNotInheritTheServiceSockets) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listening(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  open_url_with_system("roblox-studio:1+launchtime:1+launchmode:asset+assetid:2");
  received();
  std::ifstream fds(folder / "fds");
  int count = 0;
  fds >> count;
  // stdin, stdout, stderr, the file being written and the directory listing itself.
  EXPECT_LE(count, 5);
}

}  // namespace
}  // namespace bridge
#endif
