#pragma once
// The time limits of one transfer, looked at now and then while it runs:
//  - read and write: once the request is under way, how long no byte moved; while the
//    body is still being sent that is a write stall, otherwise a read stall. A transfer
//    that keeps moving data is never cut off;
//  - speed floor: once an answer has begun, fewer than min_receive_speed bytes per
//    second over a whole min_speed_window fail as a read time-out, so an answer that
//    trickles cannot hold its slot for ever;
//  - whole transfer: the request's total_timeout, however steadily data moves.
// Given times and counts only, so it is checked without sockets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "server/outbound/transport_error.hpp"

namespace bridge {

struct WatchdogLimits {
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
  std::size_t min_receive_speed = 0;  // bytes per second
  std::chrono::milliseconds min_speed_window{0};
  std::optional<std::chrono::milliseconds> total_timeout;
};

// How often a transfer is looked at: a quarter of the shorter stall limit, within 10 ms
// and a second.
std::chrono::milliseconds watchdog_interval(const WatchdogLimits& limits);

class TransferWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  TransferWatchdog(WatchdogLimits limits, Clock::time_point begun);

  // Bytes received and sent so far, and the length of the body to send (0 when none).
  void progress(Clock::time_point now, std::int64_t received, std::int64_t sent, std::int64_t send_total);
  // A status line arrived; the speed floor is measured from the first.
  void answer_begun(Clock::time_point now);

  std::chrono::milliseconds interval() const { return watchdog_interval(limits_); }
  // True once look() has seen the request under way.
  bool started() const { return started_; }

  // One look; `under_way` says whether the request has gone out (libcurl's pre-transfer
  // time is set). Gives the failure that ends the transfer, if it is to end.
  std::optional<TransportError> look(Clock::time_point now, bool under_way);

 private:
  bool sending() const { return send_total_ > 0 && sent_ < send_total_; }
  // Measured in whole windows from the first status line on.
  bool too_slow(Clock::time_point now);

  WatchdogLimits limits_;
  Clock::time_point begun_;
  bool started_ = false;
  Clock::time_point last_activity_;
  std::int64_t received_ = 0;
  std::int64_t sent_ = 0;
  std::int64_t send_total_ = 0;
  std::optional<Clock::time_point> window_start_;
  std::int64_t window_received_ = 0;  // received when the window began
};

}  // namespace bridge
