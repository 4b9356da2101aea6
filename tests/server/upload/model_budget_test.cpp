// The budget that bounds the model bytes all imports hold together.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "server/upload/model_budget.hpp"

namespace bridge {
namespace {
namespace asio = boost::asio;

// Takes `bytes` and keeps the share in `held` (in the order the shares were granted).
void take(asio::io_context& io, ModelBudget& budget, std::uint64_t bytes, std::vector<ModelBudget::Share>& held,
          std::vector<std::uint64_t>& granted) {
  asio::co_spawn(
      io,
      [&, bytes]() -> asio::awaitable<void> {
        ModelBudget::Share share = co_await budget.take(bytes, 100);
        granted.push_back(bytes);
        held.push_back(std::move(share));
      },
      asio::detached);
}

TEST(ModelBudget, WaitersAreServedInTurnAsSharesShrinkOrGo) {
  asio::io_context io;
  ModelBudget budget;
  std::vector<ModelBudget::Share> held;
  std::vector<std::uint64_t> granted;
  take(io, budget, 60, held, granted);
  take(io, budget, 60, held, granted);  // does not fit beside the first
  take(io, budget, 10, held, granted);  // would fit, but waits behind the second
  io.poll();
  EXPECT_EQ(granted, std::vector<std::uint64_t>{60});
  EXPECT_EQ(budget.in_use(), 60u);

  held[0].shrink_to(30);  // the download turned out smaller
  io.poll();
  EXPECT_EQ(granted, (std::vector<std::uint64_t>{60, 60, 10}));
  EXPECT_EQ(budget.in_use(), 100u);

  held.clear();
  EXPECT_EQ(budget.in_use(), 0u);
  take(io, budget, 150, held, granted);  // more than the capacity: granted alone
  io.restart();                          // the loop ran out of work above
  io.poll();
  EXPECT_EQ(granted.back(), 150u);
}

}  // namespace
}  // namespace bridge
