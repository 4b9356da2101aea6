#pragma once
// A flag that coroutines on the service loop wait for without blocking it. set() wakes
// every waiter, and a wait that begins while it is set ends at once, until reset().
// Service loop only.
#include <chrono>
#include <list>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace bridge {

class LoopEvent {
 public:
  using Clock = std::chrono::steady_clock;
  LoopEvent() = default;
  LoopEvent(const LoopEvent&) = delete;
  LoopEvent& operator=(const LoopEvent&) = delete;

  bool is_set() const { return set_; }
  void set();
  void reset() { set_ = false; }

  // Until set, or the waiting coroutine is cancelled.
  boost::asio::awaitable<void> wait();
  // Until set or `deadline`: false when it ended because the deadline passed.
  boost::asio::awaitable<bool> wait_until(Clock::time_point deadline);
  boost::asio::awaitable<bool> wait_for(Clock::duration limit);

 private:
  boost::asio::awaitable<bool> wait_on(boost::asio::steady_timer& timer);

  bool set_ = false;
  std::list<boost::asio::steady_timer*> waiters_;  // each waits until its deadline
};

}  // namespace bridge
