#include "window/service_thread.hpp"

#include <boost/system/system_error.hpp>

#include "server/log_text.hpp"
#include "server/platform/port_probe.hpp"
#include "server/service_runner.hpp"

namespace bridge {

ServiceThread::ServiceThread(ServiceRunner& runner, const LogSink& log, int port, Events events)
    : runner_(runner), log_(log), port_(port), events_(std::move(events)) {}

ServiceThread::~ServiceThread() { stop(); }

void ServiceThread::start() {
  thread_ = std::thread([this] { run(); });
}

void ServiceThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

void ServiceThread::stop() {
  if (!thread_.joinable()) return;
  runner_.stop();
  thread_.join();
}

void ServiceThread::run() {
  const auto port = static_cast<unsigned short>(port_);
  const PortHolder holder = probe_port(port);
  if (holder == PortHolder::bridge) {
    events_.duplicate();
    return;
  }
  if (holder == PortHolder::other_program) {
    log_("Port " + std::to_string(port_) + " is used by another program; the bridge's service is not running");
    events_.port_taken();
    return;
  }
  events_.running();
  try {
    runner_.run(port);
  } catch (const boost::system::system_error& e) {
    log_("Error while attempting to bind on address 127.0.0.1:" + std::to_string(port_) + ": " + e.code().message());
    events_.duplicate();
  } catch (const std::exception& e) {
    log_("Server error: " + log_text(e.what()));
    events_.failed("Error");
  }
}

}  // namespace bridge
