#include "window/feed_drain.hpp"

namespace bridge {

FeedDrain::FeedDrain(ActivityFeed& feed, Hooks hooks) : feed_(feed), hooks_(std::move(hooks)) {
  feed_.on_first_line([this] { hooks_.post([this] { wake(); }); });
}

void FeedDrain::wake() {
  for (;;) {
    if (feed_.settle()) return;  // the next line wakes us again
    const std::int64_t now = hooks_.now_ms();
    const std::int64_t since = now - last_drain_;
    if (drained_ && since < interval_ms) {
      // The lines that come meanwhile wake nobody: the feed has not settled.
      if (!armed_) {
        armed_ = true;
        hooks_.after(static_cast<int>(interval_ms - since), [this] {
          armed_ = false;
          wake();
        });
      }
      return;
    }
    drain(now);  // then once more round: lines written while these were shown wait their interval
  }
}

void FeedDrain::drain_now() { drain(hooks_.now_ms()); }

void FeedDrain::drain(std::int64_t now) {
  drained_ = true;
  last_drain_ = now;
  if (auto lines = feed_.take_all(); !lines.empty()) hooks_.show(lines);
}

}  // namespace bridge
