#include "server/shutdown_signal.hpp"

namespace bridge {

boost::asio::awaitable<void> ShutdownSignal::wait_for(std::chrono::steady_clock::duration limit) {
  const bool set_in_time = co_await event_.wait_for(limit);
  (void)set_in_time;
}

}  // namespace bridge
