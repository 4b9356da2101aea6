// The budget that bounds the model bytes all imports hold together.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "server/http/caller_link.hpp"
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

// A take that ends without a share: the wait's bound passed or its caller left. Either
// way it holds nothing and the line behind it moves on.
TEST(ModelBudget, AWaitThatEndsEarlyHoldsNothingAndLetsTheLineMove) {
  enum class End { granted, too_long, caller_gone };
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> bound;
    bool caller_leaves;         // while waiting
    bool caller_gone_at_start;  // before the take, with room to spare
    End expected;
  } cases[] = {
      {"bound passes", std::chrono::milliseconds(20), false, false, End::too_long},
      {"caller leaves while waiting", std::nullopt, true, false, End::caller_gone},
      {"caller left before", std::nullopt, false, true, End::caller_gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    ModelBudget budget;
    auto caller = std::make_shared<CallerLink>();
    if (c.caller_gone_at_start) caller->mark_gone();
    std::vector<ModelBudget::Share> held;
    std::vector<std::uint64_t> granted;
    const bool full = !c.caller_gone_at_start;  // else there is room for it at once
    if (full) take(io, budget, 80, held, granted);
    std::optional<End> end;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          try {
            ModelBudget::Share share = co_await budget.take(
                50, 100, c.bound ? BudgetWait::at_most(*c.bound, caller.get()) : BudgetWait{{}, caller.get()});
            end = End::granted;
          } catch (const BudgetWaitTooLong&) {
            end = End::too_long;
          } catch (const CallerGone&) {
            end = End::caller_gone;
          }
        },
        asio::detached);
    // A smaller take queued behind the waiter: it fits, but waits its turn.
    take(io, budget, 20, held, granted);
    io.poll();
    if (c.caller_leaves) {
      EXPECT_FALSE(end);
      caller->mark_gone();
    }
    io.run();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, c.expected);
    EXPECT_EQ(granted.back(), 20u);
    EXPECT_EQ(budget.in_use(), (full ? 80u : 0u) + 20u);
  }
}

}  // namespace
}  // namespace bridge
