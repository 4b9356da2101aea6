#include "server/outbound/progress_gate.hpp"

#include <gtest/gtest.h>

namespace bridge {
namespace {
using namespace std::chrono_literals;

TEST(ProgressGate, GivesMovedCountsOnceAnIntervalAndTheLastOneWhenIdle) {
  struct Step {
    std::chrono::milliseconds at;
    std::int64_t received, sent;
    bool given;
  } steps[] = {
      {0ms, 0, 0, false},           // nothing moved yet
      {5ms, 0, 65536, true},        // the first piece at once
      {20ms, 0, 1048576, false},    // the socket took the rest within the interval
      {90ms, 0, 1048576, false},    // still within it
      {120ms, 0, 1048576, true},    // idle, awaiting the answer: the whole body is told
      {400ms, 0, 1048576, false},   // told already
      {450ms, 10, 1048576, true},   // the answer begins
      {460ms, 20, 1048576, false},  // too soon
      {600ms, 20, 1048576, true},
  };
  ProgressGate gate(100ms);
  const ProgressGate::Clock::time_point start{};
  for (const auto& s : steps)
    EXPECT_EQ(gate.pass(start + 1h + s.at, s.received, s.sent), s.given) << s.at.count() << " ms";
}

}  // namespace
}  // namespace bridge
