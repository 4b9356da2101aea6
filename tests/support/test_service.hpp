#pragma once
// The real service on an ephemeral loopback port, its loop on a thread of its own.
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>

#include "server/http/http_app.hpp"
#include "server/http/http_server.hpp"
#include "server/service/bridge_service.hpp"

namespace bridge::testing {

// Settings that point Roblox at `roblox_origin` and trust `ca_file`.
Settings test_settings(const std::string& roblox_origin = "https://127.0.0.1:9", const std::string& ca_file = "");

// A history file path in a fresh temporary folder (removed by the caller, or left in /tmp).
std::filesystem::path scratch_history_path();

// What a test sets of its service; whatever it leaves out is as the other tests have it.
struct TestServiceOptions {
  Settings settings = test_settings();
  ServerLimits limits = {};
  std::function<void(App&)> extra_routes = {};
  std::filesystem::path history_path = scratch_history_path();
  // Runs once the routes are in, before the service listens.
  std::function<void(BridgeService&)> prepare = {};
  std::size_t stack_bytes = 0;  // the service thread's stack; 0: the system's own
  // The clock, the browser and the heartbeat as the service is made with them. Its log
  // is not used: the lines go to take_log(), or to where send_log_to() sends them.
  ServiceSeams seams = {};
};

class TestService {
 public:
  explicit TestService(TestServiceOptions options = {});
  ~TestService();

  BridgeService& bridge() { return *service_; }
  ServiceFrame& frame() { return service_->frame(); }
  unsigned short port() const { return port_; }
  // The service's log lines since the last clear_log() or take_log().
  std::string take_log();
  void clear_log() { (void)take_log(); }
  // From now on the service's log lines go to `sink` instead; safe from any thread.
  void send_log_to(LogSink sink);

  // Runs `work` on the service's loop and waits for it.
  void on_loop(std::function<void()> work);

  // Runs a coroutine on the service's loop and waits for its result.
  template <class T>
  T run(std::function<boost::asio::awaitable<T>()> make) {
    auto future = boost::asio::co_spawn(service_->frame().loop(), make(), boost::asio::use_future);
    return future.get();
  }

 private:
  static void* run_loop(void* service);

  std::mutex log_mutex_;
  std::string log_;
  LogSink sent_to_;  // empty: the lines stay in log_
  std::filesystem::path history_folder_;
  std::unique_ptr<BridgeService> service_;
  unsigned short port_ = 0;
  pthread_t thread_{};  // the service thread, with a stack of `stack_bytes` when given
};

}  // namespace bridge::testing
