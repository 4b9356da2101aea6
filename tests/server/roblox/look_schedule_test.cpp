#include "server/roblox/look_schedule.hpp"

#include <gtest/gtest.h>

namespace bridge {
namespace {
using namespace std::chrono_literals;

struct Look {
  std::string id;
  long long at_s;
  bool operator==(const Look&) const = default;
};
void PrintTo(const Look& look, std::ostream* os) { *os << look.id << "@" << look.at_s; }

// Runs the schedule as its driver does, jumping from one wake-up to the next: every
// look it gives is made and settles nothing. `asked` holds status requests of the web
// app (id, second) that come in between.
std::vector<Look> run_until(LookSchedule& schedule, milliseconds end,
                            std::vector<std::pair<std::string, long long>> asked = {}) {
  std::vector<Look> looks;
  std::size_t next_asked = 0;
  for (;;) {
    const auto wake = schedule.next_time();
    if (!wake || *wake > end) return looks;
    if (next_asked < asked.size() && milliseconds(asked[next_asked].second * 1000) <= *wake) {
      const auto& [id, s] = asked[next_asked++];
      schedule.asked_elsewhere({LookKind::operation, id}, milliseconds(s * 1000));
      continue;
    }
    if (auto due = schedule.due(*wake)) {
      looks.push_back({due->key.id, std::chrono::duration_cast<std::chrono::seconds>(*wake).count()});
      schedule.looked(due->key, *wake);
    }
  }
}

std::vector<long long> times_of(const std::vector<Look>& looks) {
  std::vector<long long> t;
  for (const auto& l : looks) t.push_back(l.at_s);
  return t;
}

TEST(LookSchedule, FollowUpBacksOffToFiveMinutesAndEndsAfterAnHour) {
  LookSchedule schedule;
  schedule.add({LookKind::operation, "op"}, follow_up_plan(), 0ms);
  const auto looks = times_of(run_until(schedule, 2h));
  ASSERT_GE(looks.size(), 5u);
  EXPECT_EQ(std::vector<long long>(looks.begin(), looks.begin() + 5), (std::vector<long long>{15, 45, 105, 405, 705}));
  EXPECT_EQ(looks.back(), 3405);  // the last one within the hour
  EXPECT_EQ(looks.size(), 14u);
  EXPECT_EQ(schedule.size(), 0u) << "dropped at the end of its hour";
  EXPECT_FALSE(schedule.next_time());
}

TEST(LookSchedule, AStatusRequestStartsTheWaitsOver) {
  LookSchedule schedule;
  schedule.add({LookKind::operation, "op"}, follow_up_plan(), 0ms);
  // The web app polls every 5 s until 60 s, then leaves; the bridge takes over 15 s
  // after the last poll, with the waits from the start.
  std::vector<std::pair<std::string, long long>> polls;
  for (long long s = 5; s <= 60; s += 5) polls.emplace_back("op", s);
  EXPECT_EQ(times_of(run_until(schedule, 200s, polls)), (std::vector<long long>{75, 105, 165}));
}

TEST(LookSchedule, ReviewDoublesToHalfAnHourForADay) {
  LookSchedule schedule;
  schedule.add({LookKind::asset, "op"}, review_plan(), 1000ms, "123");
  const auto looks = run_until(schedule, 48h);
  const auto times = times_of(looks);
  ASSERT_GE(times.size(), 9u);
  EXPECT_EQ(std::vector<long long>(times.begin(), times.begin() + 9),
            (std::vector<long long>{31, 91, 211, 451, 931, 1891, 3691, 5491, 7291}));
  EXPECT_LT(times.back(), 24 * 3600 + 1);
  EXPECT_GT(times.back(), 24 * 3600 + 1 - 1800);
  EXPECT_EQ(schedule.size(), 0u);
}

TEST(LookSchedule, AtMostOneLookASecondOverAllEntries) {
  struct Case {
    const char* name;
    std::vector<std::pair<LookKind, std::string>> entries;  // all added at 0
    std::vector<Look> first_looks;
  } cases[] = {
      {"three uploads due together",
       {{LookKind::operation, "a"}, {LookKind::operation, "b"}, {LookKind::operation, "c"}},
       {{"a", 15}, {"b", 16}, {"c", 17}}},
      {"an upload and a review",
       {{LookKind::asset, "r"}, {LookKind::operation, "u"}},
       {{"u", 15}, {"r", 30}, {"u", 45}, {"r", 90}, {"u", 105}}},
  };
  for (const auto& c : cases) {
    LookSchedule schedule;
    for (const auto& [kind, id] : c.entries)
      schedule.add({kind, id}, kind == LookKind::operation ? follow_up_plan() : review_plan(), 0ms, "1");
    const auto looks = run_until(schedule, 110s);
    ASSERT_GE(looks.size(), c.first_looks.size()) << c.name;
    EXPECT_EQ(std::vector<Look>(looks.begin(), looks.begin() + c.first_looks.size()), c.first_looks) << c.name;
  }
}

TEST(LookSchedule, DueGivesNothingBeforeItsTimeAndRemovedEntriesStayGone) {
  LookSchedule schedule;
  schedule.add({LookKind::operation, "op"}, follow_up_plan(), 0ms);
  EXPECT_FALSE(schedule.due(14'999ms));
  EXPECT_EQ(schedule.next_time(), 15'000ms);
  schedule.remove({LookKind::operation, "op"});
  EXPECT_FALSE(schedule.due(20s));
  EXPECT_FALSE(schedule.next_time());
  // An entry started long ago (an upload registered before a sign-in) may be over at once.
  schedule.add({LookKind::operation, "old"}, follow_up_plan(), 0ms);
  EXPECT_FALSE(schedule.due(3600s));
  EXPECT_EQ(schedule.size(), 0u);
}

}  // namespace
}  // namespace bridge
