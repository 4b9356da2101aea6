#pragma once
// The service's shutdown signal: what long waits on the loop end early on.
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "server/loop_event.hpp"

namespace bridge {

// A one-shot flag that coroutines on the loop can wait on without blocking it.
class ShutdownSignal {
 public:
  bool is_set() const { return event_.is_set(); }
  void set() { event_.set(); }
  // Completes when the signal is set, or after `limit`, whichever comes first.
  boost::asio::awaitable<void> wait_for(std::chrono::steady_clock::duration limit);

 private:
  LoopEvent event_;
};

}  // namespace bridge
