#include "server/loop_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace bridge {
namespace {
using namespace std::chrono_literals;
namespace asio = boost::asio;

// Waits on `event` for `limit` and keeps how the wait ended.
void wait_on(asio::io_context& io, LoopEvent& event, LoopEvent::Clock::duration limit, std::optional<bool>& woken) {
  asio::co_spawn(
      io, [&event, limit, &woken]() -> asio::awaitable<void> { woken = co_await event.wait_for(limit); },
      asio::detached);
}

TEST(LoopEvent, SetWakesEveryWaiterAndLaterWaitsUntilReset) {
  asio::io_context io;
  LoopEvent event;
  std::vector<std::optional<bool>> woken(3);
  for (auto& w : woken) wait_on(io, event, 1h, w);
  io.poll();
  for (const auto& w : woken) EXPECT_FALSE(w.has_value()) << "ended before set()";

  event.set();
  io.run_for(5s);  // an hour's limit would hold the loop: set() must end the waits
  for (const auto& w : woken) EXPECT_EQ(w, std::optional<bool>(true));

  std::optional<bool> late;
  wait_on(io, event, 1h, late);
  io.restart();
  io.poll();
  EXPECT_EQ(late, std::optional<bool>(true)) << "a wait while set ends at once";

  event.reset();
  std::optional<bool> after_reset;
  wait_on(io, event, 1h, after_reset);
  io.restart();
  io.poll();
  EXPECT_FALSE(after_reset.has_value());
  event.set();
  io.restart();
  io.run_for(5s);
  EXPECT_EQ(after_reset, std::optional<bool>(true));
}

TEST(LoopEvent, AWaitThatReachesItsLimitSaysSoAndLeavesOthersWaiting) {
  asio::io_context io;
  LoopEvent event;
  std::optional<bool> short_wait, long_wait;
  wait_on(io, event, 1ms, short_wait);
  wait_on(io, event, 1h, long_wait);
  io.run_one_for(5s);  // the spawns
  while (!short_wait && io.run_one_for(5s)) {}
  EXPECT_EQ(short_wait, std::optional<bool>(false));
  EXPECT_FALSE(long_wait.has_value());
  // The ended wait is no longer woken: set() reaches the one left.
  event.set();
  io.run_for(5s);
  EXPECT_EQ(long_wait, std::optional<bool>(true));
  EXPECT_EQ(short_wait, std::optional<bool>(false));
}

}  // namespace
}  // namespace bridge
