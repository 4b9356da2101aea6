#include "window/service_thread.hpp"

#include <chrono>
#include <thread>

#include <boost/system/system_error.hpp>

#include "server/log_text.hpp"
#include "server/platform/port_probe.hpp"
#include "server/port_holder.hpp"
#include "server/service_runner.hpp"

namespace bridge {

ServiceThread::ServiceThread(ServiceRunner& runner, const LogSink& log, int port, Events events,
                             std::chrono::milliseconds watch_period)
    : runner_(runner), log_(log), port_(port), events_(std::move(events)), watch_period_(watch_period) {}

ServiceThread::~ServiceThread() { stop(); }

void ServiceThread::start() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void ServiceThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

void ServiceThread::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  runner_.stop();
  thread_.join();
}

void ServiceThread::run() {
  const auto port = static_cast<unsigned short>(port_);
  const PortHolder holder = probe_port(port);
  if (holder == PortHolder::other_program) {
    log_("Port " + std::to_string(port_) + " is used by another program; the bridge's service is not running");
    events_.port_taken();
    return;
  }
  if (holder == PortHolder::nobody && serve(false)) return;
  if (holder == PortHolder::bridge) {
    // The user started the bridge again to find its window: the running one comes forward.
    ask_bridge_to_focus(port);
    // Its window thread raises it a moment after the answer: ours goes on top only
    // after that, so that its "Already Running" box is not left behind the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events_.duplicate();
  }
  while (wait_for_free_port())
    if (serve(true)) return;
}

bool ServiceThread::wait_for_free_port() {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, watch_period_, [this] { return stopping_; })) return false;
    }
    if (probe_port(static_cast<unsigned short>(port_)) == PortHolder::nobody) return true;
  }
}

bool ServiceThread::serve(bool taking_over) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
  }
  events_.running();
  try {
    runner_.run(static_cast<unsigned short>(port_));
  } catch (const boost::system::system_error& e) {
    if (taking_over) {
      // Another program was quicker (or holds the port without listening): wait on, quietly.
      if (events_.waiting) events_.waiting();
      return false;
    }
    log_("Error while attempting to bind on address 127.0.0.1:" + std::to_string(port_) + ": " + e.code().message());
    events_.duplicate();
    return false;
  } catch (const std::exception& e) {
    log_("Server error: " + log_text(e.what()));
    events_.failed("Error");
  }
  return true;
}

}  // namespace bridge
