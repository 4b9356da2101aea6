#pragma once
// The service's shutdown signal: what long waits on the loop end early on.
#include <chrono>
#include <list>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace bridge {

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

}  // namespace bridge
