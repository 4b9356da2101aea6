#pragma once
// At most so many transfers run at once; a further one waits for a free slot, and fails
// with PoolTimeout when none frees in time. Service loop only.
#include <chrono>
#include <cstddef>
#include <list>

#include <boost/asio/awaitable.hpp>

#include "server/loop_event.hpp"

namespace bridge {

class ConnectionSlots {
 public:
  ConnectionSlots(std::size_t most, std::chrono::milliseconds wait_limit) : most_(most), wait_limit_(wait_limit) {}
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // Takes a slot, waiting for one within the limit. Throws TransportError when none frees
  // in time or the slots are closed meanwhile.
  boost::asio::awaitable<void> take();
  void give_back();
  // Wakes every waiter, which then fails as the client closed.
  void close();

 private:
  std::size_t most_;
  std::chrono::milliseconds wait_limit_;
  std::size_t active_ = 0;
  bool closed_ = false;
  std::list<LoopEvent*> waiters_;  // the first is woken when a slot frees
};

}  // namespace bridge
