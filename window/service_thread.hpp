#pragma once
// The thread that runs the local HTTP service beside the window. It first probes the
// port: when something answers there, no service runs. What happens is reported
// through the callbacks, on the service thread.
#include <functional>
#include <string>
#include <thread>

#include "server/log/log.hpp"

namespace bridge {

class ServiceRunner;

class ServiceThread {
 public:
  struct Events {
    std::function<void()> running;                        // the port was free; the service starts
    std::function<void()> duplicate;                      // another bridge holds the port
    std::function<void()> port_taken;                     // a program that is no bridge holds it
    std::function<void(const std::string& text)> failed;  // the service stopped with an error
  };
  // Lines go to `log` as it is when they are written.
  ServiceThread(ServiceRunner& runner, const LogSink& log, int port, Events events);
  // Stops the service's loop and waits for the thread (only tests get here with it running).
  ~ServiceThread();
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  void start();
  // Lets the thread go on alone: the program ends with the window, not with the service.
  void detach();
  // Stops the service's loop and waits for the thread.
  void stop();

 private:
  void run();

  ServiceRunner& runner_;
  const LogSink& log_;
  int port_;
  Events events_;
  std::thread thread_;
};

}  // namespace bridge
