/*
 * Runs the HTTP service on its own thread and turns each outcome into one of the Events callbacks.
 * start() launches run(), which probes the port and then serves; the owner ends it with stop() or
 * lets it go with detach().
 */
#include "window/service_thread.hpp"

#include <boost/system/system_error.hpp>

#include "server/http/http_server.hpp"
#include "server/platform/port_probe.hpp"
#include "server/service_state.hpp"

namespace bridge {

ServiceThread::ServiceThread(ServiceState& state, const App& app, int port, Events events)
    : state_(state), app_(app), port_(port), events_(std::move(events)) {}

ServiceThread::~ServiceThread() { stop(); }

void ServiceThread::start() {
  thread_ = std::thread([this] { run(); });
}

void ServiceThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

void ServiceThread::stop() {
  // After detach() or an earlier stop() there is no thread to join, so the destructor may call
  // this again.
  if (!thread_.joinable()) return;
  state_.io.stop();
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
    state_.log("Port " + std::to_string(port_) + " is used by another program; the bridge's service is not running");
    events_.port_taken();
    return;
  }
  events_.running();
  try {
    // The port can be taken between the probe and the bind, so a Boost system error here is
    // reported as a duplicate.
    run_service(state_, app_, port);
  } catch (const boost::system::system_error& e) {
    state_.log("Error while attempting to bind on address 127.0.0.1:" + std::to_string(port_) + ": " +
               e.code().message());
    events_.duplicate();
  } catch (const std::exception& e) {
    state_.log(std::string("Server error: ") + e.what());
    events_.failed("Error");
  }
}

}  // namespace bridge
