#include "server/outbound/connection_slots.hpp"

#include <string>

#include "server/outbound/transport_error.hpp"

namespace bridge {
namespace asio = boost::asio;

asio::awaitable<void> ConnectionSlots::take() {
  while (active_ >= most_) {
    LoopEvent freed;
    waiters_.push_back(&freed);
    const auto position = std::prev(waiters_.end());
    const bool woken = co_await freed.wait_for(wait_limit_);
    waiters_.erase(position);
    if (closed_) throw TransportError(TransportFailure::transport_error, "HTTP client closed");
    if (!woken && active_ >= most_)
      throw TransportError(TransportFailure::pool_timeout,
                           "No free connection within " + std::to_string(wait_limit_.count()) + " ms");
  }
  ++active_;
}

void ConnectionSlots::give_back() {
  --active_;
  if (!waiters_.empty()) waiters_.front()->set();
}

void ConnectionSlots::close() {
  closed_ = true;
  for (auto* waiter : waiters_) waiter->set();
}

}  // namespace bridge
