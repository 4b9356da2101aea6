// The service thread on its own, without a window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>

#include "server/service/bridge_service.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/test_service.hpp"
#include "tests/window/window_fixture.hpp"
#include "window/service_thread.hpp"

namespace bridge {
namespace {
using namespace std::chrono_literals;
namespace asio = boost::asio;

class ServiceThreadTest : public ::testing::Test {
 protected:
  ServiceThreadTest()
      : state(testing::test_settings(), testing::scratch_history_path(),
              {.log = [this](std::string_view line) { record("log: " + std::string(line)); }}) {}

  ServiceThread::Events events() {
    return {.running = [this] { record("running"); },
            .duplicate = [this] { record("duplicate"); },
            .port_taken = [this] { record("port taken"); },
            .failed = [this](const std::string& text) { record("failed: " + text); },
            .waiting = [this] { record("waiting"); }};
  }
  void record(const std::string& event) {
    std::lock_guard lock(mutex);
    seen.push_back(event);
    changed.notify_all();
  }
  // What happened, once `count` events are in (or after 5 s).
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return seen.size() >= count; });
    return seen;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  BridgeService state;  // after what its log sink records into
};

TEST_F(ServiceThreadTest, RunsTheServiceUntilStopped) {
  const unsigned short port = testing::free_port();
  ServiceThread service(state, state.frame().log_sink(), port, events());
  service.start();
  EXPECT_EQ(wait_for(1), std::vector<std::string>{"running"});
  int status = 0;
  for (int i = 0; i < 100 && status == 0; ++i) {
    try {
      status = testing::http_request(port, "GET", "/status").status;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);  // the server binds just after "running"
    }
  }
  EXPECT_EQ(status, 200);
  service.stop();  // returns: the loop has ended
}

TEST_F(ServiceThreadTest, AnotherBridgeOnThePortMeansNoService) {
  testing::TestService other_bridge;
  ServiceThread service(state, state.frame().log_sink(), other_bridge.port(), events());
  service.start();
  EXPECT_EQ(wait_for(1), std::vector<std::string>{"duplicate"});
  service.stop();
  EXPECT_FALSE(state.outbound().is_open());
}

TEST_F(ServiceThreadTest, AnotherProgramOnThePortIsNamedAsSuch) {
  // Accepts connections (the kernel does, for a listener) but never answers as a bridge.
  asio::io_context io;
  asio::ip::tcp::acceptor other(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const unsigned short port = other.local_endpoint().port();
  ServiceThread service(state, state.frame().log_sink(), port, events());
  service.start();
  EXPECT_EQ(wait_for(2),
            (std::vector<std::string>{"log: Port " + std::to_string(port) +
                                          " is used by another program; the bridge's service is not running",
                                      "port taken"}));
  service.stop();
  EXPECT_FALSE(state.outbound().is_open());
}

TEST_F(ServiceThreadTest, BindFailureIsLoggedAndReportedAsDuplicate) {
  // Bound but not listening: the probe is refused, the bind then fails.
  asio::io_context io;
  asio::ip::tcp::socket holder(io);
  holder.open(asio::ip::tcp::v4());
  holder.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
  const unsigned short port = holder.local_endpoint().port();
  ServiceThread service(state, state.frame().log_sink(), port, events());
  service.start();
  const auto events_seen = wait_for(3);
  ASSERT_EQ(events_seen.size(), 3u);
  EXPECT_EQ(events_seen[0], "running");
  EXPECT_EQ(events_seen[1].rfind(
                "log: Error while attempting to bind on address 127.0.0.1:" + std::to_string(port) + ": ", 0),
            0u);
  EXPECT_EQ(events_seen[2], "duplicate");
}

TEST_F(ServiceThreadTest, StopBeforeStartAndTwiceIsHarmless) {
  ServiceThread service(state, state.frame().log_sink(), testing::free_port(), events());
  service.stop();
  service.start();
  wait_for(1);
  service.stop();
  service.stop();
}

}  // namespace
}  // namespace bridge
