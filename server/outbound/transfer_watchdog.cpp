/*
 * Decides when a transfer has taken too long, stalled or become too slow. progress() and
 * answer_begun() only record byte counts and times as libcurl's callbacks report them; look()
 * compares these with the limits and returns the error to end with, or nothing. All times are
 * passed in, so the class reads no clock itself.
 */
#include "server/outbound/transfer_watchdog.hpp"

#include <algorithm>
#include <string>

namespace bridge {

// A quarter of the shorter timeout, held between 10 ms and 1 s: 2000 ms gives 500, 20 ms gives 10
// instead of 5, and 8000 ms gives 1000.
std::chrono::milliseconds watchdog_interval(const WatchdogLimits& limits) {
  const auto shortest = std::min(limits.read_timeout, limits.write_timeout);
  return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

TransferWatchdog::TransferWatchdog(WatchdogLimits limits, Clock::time_point begun)
    : limits_(limits), begun_(begun), last_activity_(begun) {}

void TransferWatchdog::progress(Clock::time_point now, std::int64_t received, std::int64_t sent,
                                std::int64_t send_total) {
  // A report with unchanged counts is no sign of life, so last_activity_ stands still while the
  // transfer stalls.
  if (received != received_ || sent != sent_) {
    received_ = received;
    sent_ = sent;
    last_activity_ = now;
  }
  send_total_ = send_total;
}

void TransferWatchdog::answer_begun(Clock::time_point now) {
  // Only the first status line opens the speed window; a later one, as after a redirect, does not
  // restart it.
  if (!window_start_) window_start_ = now;
}

std::optional<TransportError> TransferWatchdog::look(Clock::time_point now, bool under_way) {
  if (const auto& total = limits_.total_timeout; total && now - begun_ > *total)
    return TransportError(TransportFailure::total_timeout,
                          "The transfer took longer than " + std::to_string(total->count()) + " ms in all");
  // Until the transfer is under way only the total limit applies. The idle clock then restarts, so
  // the time spent waiting before is not held against it.
  if (!started_) {
    if (under_way) {
      started_ = true;
      last_activity_ = now;
    }
    return std::nullopt;
  }
  const bool writing = sending();
  const auto limit = writing ? limits_.write_timeout : limits_.read_timeout;
  if (now - last_activity_ > limit) {
    if (writing)
      return TransportError(TransportFailure::write_timeout,
                            "No data could be sent for " + std::to_string(limit.count()) + " ms");
    return TransportError(TransportFailure::read_timeout,
                          "No data arrived for " + std::to_string(limit.count()) + " ms");
  }
  if (!writing && too_slow(now))
    return TransportError(TransportFailure::read_timeout, "Less than " + std::to_string(limits_.min_receive_speed) +
                                                              " bytes per second arrived over " +
                                                              std::to_string(limits_.min_speed_window.count()) + " ms");
  return std::nullopt;
}

// Judges one window at a time and then opens the next, so a call can change state. With 1000 bytes
// per second over 10000 ms, fewer than 10000 new bytes is too slow.
bool TransferWatchdog::too_slow(Clock::time_point now) {
  if (!window_start_ || now - *window_start_ < limits_.min_speed_window) return false;
  const double seconds = std::chrono::duration<double>(limits_.min_speed_window).count();
  const bool slow = static_cast<double>(received_ - window_received_) < limits_.min_receive_speed * seconds;
  window_start_ = now;
  window_received_ = received_;
  return slow;
}

}  // namespace bridge
