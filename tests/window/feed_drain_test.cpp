// When the window takes the activity feed's lines in: driven by hand, with the clock
// and the timers of the test and the window thread's posted tasks run when a step says.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/window/window_fixture.hpp"
#include "window/feed_drain.hpp"

namespace bridge {
namespace {

std::vector<std::string> burst(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

struct Step {
  long at;                         // ms
  std::vector<std::string> lines;  // written at that time, from another thread
  bool drain_now = false;          // then the window takes in what waits, outside the pacing
};
struct Drain {
  long at;
  std::vector<std::string> lines;
  bool operator==(const Drain&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Drain& d) {
  out << "{at " << d.at << ":";
  for (const auto& line : d.lines) out << " " << line;
  return out << "}";
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Drain> drains;
};

// A line shown writes one more line, as a failure the window logs would.
constexpr const char* writes_while_shown = "writes while shown";

class Harness {
 public:
  Harness()
      : drain_(feed_, {.post = [this](std::function<void()> task) { posted_.push_back(std::move(task)); },
                       .after = timers_.source(),
                       .now_ms = timers_.clock(),
                       .show = [this](const std::vector<std::string>& lines) { show(lines); }}) {}

  void run(const Case& c) {
    long now = 0;
    for (const Step& step : c.steps) {
      timers_.advance(step.at - now);
      now = step.at;
      // A timer armed before lines were taken in out of turn runs out and finds nothing.
      if (drained_lines_ == written_lines_ && !taken_out_of_turn_) {
        EXPECT_EQ(timers_.armed(), 0u) << "armed while the feed is empty, before the step at " << step.at;
        EXPECT_TRUE(posted_.empty()) << "posted while the feed is empty, before the step at " << step.at;
      }
      for (const auto& line : step.lines) write(line);
      EXPECT_LE(posted_.size(), 1u) << "posted tasks outstanding after the lines at " << step.at;
      run_posted();
      if (step.drain_now) {
        drain_.drain_now();
        taken_out_of_turn_ = true;
      }
    }
    timers_.advance(1000);
    run_posted();
    EXPECT_EQ(drains_, c.drains);
    EXPECT_EQ(timers_.armed(), 0u) << "armed at the end";
    EXPECT_FALSE(drain_.armed());
    EXPECT_TRUE(posted_.empty()) << "posted at the end";
  }

 private:
  void write(const std::string& line) {
    ++written_lines_;
    feed_.push(line);
  }
  void show(const std::vector<std::string>& lines) {
    drains_.push_back({static_cast<long>(timers_.clock()()), lines});
    drained_lines_ += lines.size();
    for (const auto& line : lines)
      if (line == writes_while_shown) write("written while shown");
  }
  void run_posted() {
    while (!posted_.empty()) {
      auto task = std::move(posted_.front());
      posted_.pop_front();
      task();
    }
  }

  testing::FakeTimers timers_;
  ActivityFeed feed_;
  std::deque<std::function<void()>> posted_;
  std::vector<Drain> drains_;
  std::size_t written_lines_ = 0, drained_lines_ = 0;
  bool taken_out_of_turn_ = false;
  FeedDrain drain_;
};

TEST(FeedDrain, LinesWakeTheWindowAndShowInBatchesAtMostEvery80Ms) {
  const std::vector<std::string> five_hundred = burst(500);
  const Case cases[] = {
      {"a line after a quiet spell is drained at once", {{0, {"a"}}}, {{0, {"a"}}}},
      {"lines at t, t+10 and t+100: the later ones at the end of each 80 ms",
       {{0, {"a"}}, {10, {"b"}}, {100, {"c"}}},
       {{0, {"a"}}, {80, {"b"}}, {160, {"c"}}}},
      {"lines that come while one waits join its batch, in order",
       {{0, {"a"}}, {10, {"b"}}, {50, {"c", "d"}}},
       {{0, {"a"}}, {80, {"b", "c", "d"}}}},
      {"a line 80 ms or more after the last drain is drained at once",
       {{0, {"a"}}, {80, {"b"}}, {500, {"c"}}},
       {{0, {"a"}}, {80, {"b"}}, {500, {"c"}}}},
      {"a burst of 500 is one wake-up and one batch", {{0, five_hundred}}, {{0, five_hundred}}},
      {"a burst of 500 10 ms after a drain waits for the rest of the 80 ms",
       {{0, {"a"}}, {10, five_hundred}},
       {{0, {"a"}}, {80, five_hundred}}},
      {"a line written while a batch is shown waits its 80 ms",
       {{0, {writes_while_shown}}},
       {{0, {writes_while_shown}}, {80, {"written while shown"}}}},
      {"taken in out of turn: the waiting timer then finds nothing and nothing is armed",
       {{0, {"a"}}, {10, {"b"}}, {20, {}, true}},
       {{0, {"a"}}, {20, {"b"}}}},
      {"taken in out of turn, then a line: it waits 80 ms from then",
       {{0, {"a"}}, {10, {"b"}}, {20, {}, true}, {30, {"c"}}},
       {{0, {"a"}}, {20, {"b"}}, {100, {"c"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness().run(c);
  }
}

TEST(FeedDrain, NothingIsArmedOrPostedWhileNoLineCame) {
  testing::FakeTimers timers;
  ActivityFeed feed;
  int posted = 0;
  FeedDrain drain(feed, {.post = [&](std::function<void()>) { ++posted; },
                         .after = timers.source(),
                         .now_ms = timers.clock(),
                         .show = [](const std::vector<std::string>&) {}});
  timers.advance(10'000);
  drain.drain_now();
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(timers.armed(), 0u);
}

}  // namespace
}  // namespace bridge
