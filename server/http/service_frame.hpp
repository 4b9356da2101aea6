#pragma once
// The frame every part of the service runs in: its loop and background pool, its
// settings, log and clock, the CORS policy and the port that the request checks use,
// the shutdown signal, the open event streams, and the link to the window.
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "server/http/cors.hpp"
#include "server/http/http_app.hpp"
#include "server/log/log.hpp"
#include "server/settings.hpp"
#include "server/window_port.hpp"

namespace bridge {

// Wall-clock seconds since the Unix epoch, with fractions; tests replace it.
using WallClock = std::function<double()>;
double system_wall_clock();

// A one-shot flag that coroutines on the loop can wait on without blocking it.
class ShutdownSignal {
 public:
  explicit ShutdownSignal(boost::asio::any_io_executor executor);
  bool is_set() const { return set_; }
  void set();
  // Completes when the signal is set, or after `limit`, whichever comes first.
  boost::asio::awaitable<void> wait_for(std::chrono::steady_clock::duration limit);

 private:
  bool set_ = false;
  boost::asio::any_io_executor executor_;
  std::list<boost::asio::steady_timer*> waiters_;
};

// Event streams in progress; service thread only.
class StreamCount {
 public:
  // Counts one stream for as long as it lives.
  class Ticket {
   public:
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { --count_; }

   private:
    friend class StreamCount;
    explicit Ticket(int& count) : count_(count) { ++count_; }
    int& count_;
  };

  Ticket enter() { return Ticket(count_); }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

class ServiceFrame {
 public:
  explicit ServiceFrame(Settings settings, WallClock clock = system_wall_clock, LogSink log = log_to_stdout);
  ServiceFrame(const ServiceFrame&) = delete;
  ServiceFrame& operator=(const ServiceFrame&) = delete;

  const Settings& settings() const { return settings_; }
  // Tests change a setting while the service runs.
  Settings& settings_to_change() { return settings_; }
  const CorsPolicy& cors() const { return cors_; }

  // Every log line of the service goes here.
  void log(std::string_view line) const { log_(line); }
  const LogSink& log_sink() const { return log_; }
  void set_log(LogSink log) { log_ = std::move(log); }
  double now() const { return clock_(); }
  void set_clock(WallClock clock) { clock_ = std::move(clock); }

  // The port that the Host check expects: the one the service listens on.
  int port() const { return port_; }
  void set_port(int port) { port_ = port; }

  // The service's event loop: every handler, hook and outbound transfer runs on it.
  boost::asio::io_context& loop() { return io_; }
  // Work too slow for the loop (inflating a model); it completes back on the loop.
  boost::asio::thread_pool& background() { return background_; }

  ShutdownSignal& shutdown() { return shutdown_; }
  StreamCount& open_streams() { return open_streams_; }
  std::chrono::milliseconds heartbeat_interval() const { return heartbeat_interval_; }
  void set_heartbeat_interval(std::chrono::milliseconds interval) { heartbeat_interval_ = interval; }

  // What the request checks need, as the frame holds it now.
  RequestChecks request_checks() const { return {cors_, port_, log_}; }

  WindowLink& window() { return window_; }
  const WindowLink& window() const { return window_; }

  // Opens a URL in the user's browser; tests replace it.
  void open_url(const std::string& url) const { open_url_(url); }
  void set_url_opener(std::function<void(const std::string&)> opener) { open_url_ = std::move(opener); }

 private:
  Settings settings_;
  LogSink log_;
  CorsPolicy cors_;
  WallClock clock_;
  int port_ = PORT;
  std::chrono::milliseconds heartbeat_interval_{15'000};
  // Declared before the loop, whose end destroys the streams that hold tickets.
  StreamCount open_streams_;
  boost::asio::io_context io_;
  boost::asio::thread_pool background_{1};
  ShutdownSignal shutdown_;
  WindowLink window_;
  std::function<void(const std::string&)> open_url_;
};

}  // namespace bridge
