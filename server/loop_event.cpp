#include "server/loop_event.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace bridge {
namespace asio = boost::asio;

void LoopEvent::set() {
  set_ = true;
  for (auto* waiter : waiters_) waiter->cancel();
}

asio::awaitable<void> LoopEvent::wait() { (void)co_await wait_until(Clock::time_point::max()); }

asio::awaitable<bool> LoopEvent::wait_until(Clock::time_point deadline) {
  if (set_) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_return co_await wait_on(timer);
}

asio::awaitable<bool> LoopEvent::wait_for(Clock::duration limit) {
  if (set_) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_return co_await wait_on(timer);
}

asio::awaitable<bool> LoopEvent::wait_on(asio::steady_timer& timer) {
  waiters_.push_back(&timer);
  const auto position = std::prev(waiters_.end());
  // Ends by the timer, by set(), or by the waiting coroutine being cancelled.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  waiters_.erase(position);
  co_return static_cast<bool>(ec);
}

}  // namespace bridge
