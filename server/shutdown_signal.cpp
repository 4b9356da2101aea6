#include "server/shutdown_signal.hpp"

#include <iterator>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bridge {
namespace asio = boost::asio;

ShutdownSignal::ShutdownSignal(asio::any_io_executor executor) : executor_(std::move(executor)) {}

void ShutdownSignal::set() {
  set_ = true;
  for (auto* waiter : waiters_) waiter->cancel();
}

asio::awaitable<void> ShutdownSignal::wait_for(std::chrono::steady_clock::duration limit) {
  if (set_) co_return;
  asio::steady_timer timer(executor_);
  timer.expires_after(limit);
  waiters_.push_back(&timer);
  const auto position = std::prev(waiters_.end());
  // Ends by the limit, by set(), or by the waiting coroutine being cancelled.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  waiters_.erase(position);
}

}  // namespace bridge
