#pragma once
// The thread that runs the local HTTP service beside the window. It first probes the
// port: when another bridge answers there, it asks that bridge to bring its window
// forward and waits, looking at the port every `watch_period`; once that bridge has
// ended, the service runs here. When a program that is no bridge holds the port, no
// service runs. What happens is reported through the callbacks, on the service thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/log_text.hpp"

namespace bridge {

class ServiceRunner;

class ServiceThread {
 public:
  struct Events {
    std::function<void()> running;                        // the port was free; the service starts
    std::function<void()> duplicate;                      // another bridge holds the port
    std::function<void()> port_taken;                     // a program that is no bridge holds it
    std::function<void(const std::string& text)> failed;  // the service stopped with an error
    std::function<void()> waiting;                        // took over, but lost the port again: waits on
  };
  // Lines go to `log` as it is when they are written.
  ServiceThread(ServiceRunner& runner, const LogSink& log, int port, Events events,
                std::chrono::milliseconds watch_period = std::chrono::seconds(1));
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
  // Waits until no program holds the port; false when stopped meanwhile.
  bool wait_for_free_port();
  // Runs the service; false when the port was taken first (a lost race on taking over).
  bool serve(bool taking_over);

  ServiceRunner& runner_;
  const LogSink& log_;
  int port_;
  Events events_;
  std::chrono::milliseconds watch_period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace bridge
