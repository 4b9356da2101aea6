#pragma once
// When a transfer's counts are given to its progress callback: at most once an
// interval, and a count that moved within the interval is still given later, when the
// transfer is idle (a body the socket took at once ends at its full count while the
// answer is awaited).
#include <chrono>
#include <cstdint>

namespace bridge {

class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressGate(std::chrono::milliseconds interval) : interval_(interval) {}

  // True when (received, sent) are to be given now; they count as given then.
  bool pass(Clock::time_point now, std::int64_t received, std::int64_t sent) {
    if (received == received_ && sent == sent_) return false;
    if (given_once_ && now - last_ < interval_) return false;
    given_once_ = true;
    last_ = now;
    received_ = received;
    sent_ = sent;
    return true;
  }

 private:
  std::chrono::milliseconds interval_;
  bool given_once_ = false;
  Clock::time_point last_;
  std::int64_t received_ = 0;
  std::int64_t sent_ = 0;
};

}  // namespace bridge
