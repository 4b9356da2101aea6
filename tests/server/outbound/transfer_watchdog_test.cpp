#include "server/outbound/transfer_watchdog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bridge {
namespace {
using namespace std::chrono_literals;
using Clock = TransferWatchdog::Clock;
using enum TransportFailure;

// Read stalls after 1 s, write stalls after 0.5 s, at least 100 bytes a second over
// 2 s windows.
WatchdogLimits limits(std::optional<std::chrono::milliseconds> total = std::nullopt) {
  return {1000ms, 500ms, 100, 2000ms, total};
}

struct Step {
  enum What { progress, answer, look } what;
  std::chrono::milliseconds at;  // since the transfer began
  // progress: the counts; look: whether the request has gone out
  std::int64_t received = 0, sent = 0, send_total = 0;
  bool under_way = true;
  std::optional<TransportFailure> ends = std::nullopt;  // look: what it ends with, if it ends
  std::string says = "";                                // and the sentence
};

Step moved(std::chrono::milliseconds at, std::int64_t received, std::int64_t sent = 0, std::int64_t send_total = 0) {
  return {Step::progress, at, received, sent, send_total};
}
Step answer_at(std::chrono::milliseconds at) { return {Step::answer, at}; }
Step look_at(std::chrono::milliseconds at) { return {Step::look, at}; }
Step not_sent_at(std::chrono::milliseconds at) { return {Step::look, at, 0, 0, 0, false}; }
Step ends_at(std::chrono::milliseconds at, TransportFailure failure, std::string says) {
  return {Step::look, at, 0, 0, 0, true, failure, std::move(says)};
}

TEST(TransferWatchdog, EndsATransferOnlyWhenALimitHasPassed) {
  struct Case {
    const char* name;
    WatchdogLimits limits;
    std::vector<Step> steps;
  };
  const std::string no_data = "No data arrived for 1000 ms";
  const std::string trickle = "Less than 100 bytes per second arrived over 2000 ms";
  const std::vector<Case> cases = {
      {"nothing counts as a stall before the request has gone out",
       limits(),
       {not_sent_at(0ms), not_sent_at(5000ms), not_sent_at(60000ms)}},
      {"a stall of exactly the limit is not yet one; a moment more is",
       limits(),
       {look_at(0ms), look_at(1000ms), ends_at(1001ms, read_timeout, no_data)}},
      {"the stall is counted from when the request went out, not from the start",
       limits(),
       {not_sent_at(0ms), look_at(5000ms), look_at(5999ms), ends_at(6001ms, read_timeout, no_data)}},
      {"bytes received begin the stall afresh",
       limits(),
       {look_at(0ms), moved(900ms, 10), look_at(1800ms), moved(1850ms, 20), look_at(2800ms),
        ends_at(2851ms, read_timeout, no_data)}},
      {"the same counts again are no progress",
       limits(),
       {look_at(0ms), moved(900ms, 0), ends_at(1001ms, read_timeout, no_data)}},
      {"bytes sent begin the stall afresh too",
       limits(),
       {look_at(0ms), moved(400ms, 0, 10, 100), moved(800ms, 0, 20, 100), look_at(1200ms),
        ends_at(1301ms, write_timeout, "No data could be sent for 500 ms")}},
      {"while the body is being sent the write limit applies",
       limits(),
       {moved(0ms, 0, 10, 100), look_at(0ms), ends_at(501ms, write_timeout, "No data could be sent for 500 ms")}},
      {"once the body is sent whole the read limit applies",
       limits(),
       {moved(0ms, 0, 100, 100), look_at(0ms), look_at(501ms), look_at(1000ms),
        ends_at(1001ms, read_timeout, no_data)}},
      {"the whole transfer's limit ends one that keeps moving",
       limits(3000ms),
       {look_at(0ms), moved(500ms, 100), moved(1000ms, 400), moved(1500ms, 700), moved(2000ms, 900),
        moved(2500ms, 1200), moved(3000ms, 1500), look_at(3000ms),
        ends_at(3001ms, total_timeout, "The transfer took longer than 3000 ms in all")}},
      {"the whole transfer's limit counts from the start, also before the request went out",
       limits(3000ms),
       {not_sent_at(0ms),
        {Step::look, 3001ms, 0, 0, 0, false, total_timeout, "The transfer took longer than 3000 ms in all"}}},
      {"the whole transfer's limit wins over a stall seen at the same look",
       limits(1500ms),
       {look_at(0ms), ends_at(1600ms, total_timeout, "The transfer took longer than 1500 ms in all")}},
      {"an answer that trickles over a whole window ends as a read time-out",
       limits(),
       {answer_at(0ms), look_at(0ms), moved(500ms, 10), moved(1000ms, 20), moved(1500ms, 30), look_at(1999ms),
        moved(2000ms, 40), ends_at(2000ms, read_timeout, trickle)}},
      {"enough bytes in a window pass, and the next window is counted afresh",
       limits(),
       {answer_at(0ms), look_at(0ms), moved(900ms, 150), moved(1800ms, 250), look_at(2000ms), moved(2900ms, 300),
        moved(3800ms, 350), ends_at(4000ms, read_timeout, trickle)}},
      {"the speed floor waits for an answer to begin",
       limits(),
       {look_at(0ms), moved(900ms, 1), moved(1800ms, 2), moved(2700ms, 3), moved(3600ms, 4), look_at(4000ms)}},
      {"the speed floor does not apply while the body is being sent",
       limits(),
       {answer_at(0ms), look_at(0ms), moved(400ms, 0, 1, 100), moved(800ms, 0, 2, 100), moved(1200ms, 0, 3, 100),
        moved(1600ms, 0, 4, 100), moved(2000ms, 0, 5, 100), look_at(2400ms)}},
  };
  for (const auto& c : cases) {
    const Clock::time_point begun = Clock::time_point{} + 1h;
    TransferWatchdog watchdog(c.limits, begun);
    for (const auto& s : c.steps) {
      const auto now = begun + s.at;
      if (s.what == Step::progress) {
        watchdog.progress(now, s.received, s.sent, s.send_total);
      } else if (s.what == Step::answer) {
        watchdog.answer_begun(now);
      } else {
        const auto failure = watchdog.look(now, s.under_way);
        EXPECT_EQ(failure.has_value(), s.ends.has_value()) << c.name << ", at " << s.at.count() << " ms";
        if (failure.has_value() != s.ends.has_value()) break;
        if (!failure) continue;
        EXPECT_EQ(failure->failure(), *s.ends) << c.name;
        EXPECT_TRUE(failure->is_timeout()) << c.name;
        EXPECT_EQ(failure->what(), s.says) << c.name;
      }
    }
  }
}

TEST(TransferWatchdog, LooksAQuarterOfTheShorterStallLimitApartWithinBounds) {
  struct Case {
    std::chrono::milliseconds read, write, interval;
  } cases[] = {
      {300ms, 300ms, 75ms},
      {120000ms, 400ms, 100ms},  // the shorter of the two
      {120000ms, 120000ms, 1000ms},
      {20ms, 1000ms, 10ms},
  };
  for (const auto& c : cases)
    EXPECT_EQ(watchdog_interval({c.read, c.write, 0, 0ms, std::nullopt}), c.interval) << c.read.count();
}

}  // namespace
}  // namespace bridge
