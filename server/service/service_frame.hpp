#pragma once
// The frame every part of the service runs in: its loop and background pool, its
// settings, log and clock, the CORS policy and the port that the request checks use,
// the shutdown signal, and the link to the window.
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "server/cors_policy.hpp"
#include "server/log_text.hpp"
#include "server/service/service_seams.hpp"
#include "server/settings.hpp"
#include "server/shutdown_signal.hpp"
#include "server/window_port.hpp"

namespace bridge {

class ServiceFrame {
 public:
  explicit ServiceFrame(Settings settings, ServiceSeams seams = {});
  ServiceFrame(const ServiceFrame&) = delete;
  ServiceFrame& operator=(const ServiceFrame&) = delete;

  const Settings& settings() const { return settings_; }
  const CorsPolicy& cors() const { return cors_; }

  // Every log line of the service goes here.
  void log(std::string_view line) const { seams_.log(line); }
  const LogSink& log_sink() const { return seams_.log; }
  double now() const { return seams_.clock(); }

  // The port that the Host check expects: the one the service listens on, which the
  // listener records once it has bound.
  int port() const { return port_; }
  void set_port(int port) { port_ = port; }

  // The service's event loop: every handler, hook and outbound transfer runs on it.
  boost::asio::io_context& loop() { return io_; }
  // Work too slow for the loop (inflating a model); it completes back on the loop.
  boost::asio::thread_pool& background() { return background_; }

  ShutdownSignal& shutdown() { return shutdown_; }
  std::chrono::milliseconds heartbeat_interval() const { return seams_.heartbeat_interval; }

  WindowLink& window() { return window_; }
  const WindowLink& window() const { return window_; }

  // Opens a URL in the user's browser.
  void open_url(const std::string& url) const { seams_.open_url(url); }

 private:
  Settings settings_;
  ServiceSeams seams_;
  CorsPolicy cors_;
  int port_ = PORT;
  boost::asio::io_context io_;
  boost::asio::thread_pool background_{1};
  ShutdownSignal shutdown_;
  WindowLink window_;
};

}  // namespace bridge
