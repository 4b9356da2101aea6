#pragma once
// When the window thread takes the lines out of the activity feed. A line wakes it (at
// most one posted task outstanding); it drains at once, or, within the interval after
// the last drain, when the rest of that interval has passed. Lines so show in batches
// at most one interval apart and in order, and nothing is armed while the feed is empty.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "window/activity_feed.hpp"
#include "window/gui_seams.hpp"

namespace bridge {

class FeedDrain {
 public:
  static constexpr int interval_ms = 80;
  struct Hooks {
    std::function<void(std::function<void()>)> post;            // onto the window thread, from any thread
    TimerSource after;                                          // on the window thread
    std::function<std::int64_t()> now_ms;                       // a clock that never goes back
    std::function<void(const std::vector<std::string>&)> show;  // one drain's lines, oldest first
  };
  // From now on the lines of `feed` wake the window thread.
  FeedDrain(ActivityFeed& feed, Hooks hooks);
  FeedDrain(const FeedDrain&) = delete;
  FeedDrain& operator=(const FeedDrain&) = delete;

  // Window thread: takes in what waits now, whatever the interval says (what is shown
  // next must come after the lines written before it).
  void drain_now();
  // A timer is armed for the rest of an interval.
  bool armed() const { return armed_; }

 private:
  void wake();
  void drain(std::int64_t now);

  ActivityFeed& feed_;
  Hooks hooks_;
  bool armed_ = false;
  bool drained_ = false;
  std::int64_t last_drain_ = 0;
};

}  // namespace bridge
