#pragma once
// The looks the bridge makes at Roblox by itself, by the schedule the uploads keep:
// an upload of this run that no status request asked about for a while is looked up
// as a status request would, and an asset in moderation review is read again until
// Roblox has decided. One look at a time, on the service loop.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/loop_event.hpp"
#include "server/upload/upload_outcome.hpp"

namespace bridge {

// The most records in review taken up again at one sign-in.
constexpr std::size_t REVIEWS_PER_CONNECTION = 20;

class BackgroundLooks {
 public:
  explicit BackgroundLooks(UploadParts parts);
  BackgroundLooks(const BackgroundLooks&) = delete;
  BackgroundLooks& operator=(const BackgroundLooks&) = delete;

  // Starts looking, on the frame's loop (start hook); stop() ends it (stop hook).
  void start();
  void stop();

  // An account was just connected: this run's uploads of that account still under way,
  // and its records in review, are looked after (again).
  void account_connected();

  // Makes the look that is due now, if any; false when none was due.
  boost::asio::awaitable<bool> look_once();

 private:
  boost::asio::awaitable<void> run();
  // Each: true when there is nothing more to look for.
  boost::asio::awaitable<bool> follow_up(const std::string& id);
  boost::asio::awaitable<bool> review(const std::string& id, const std::string& asset_id);
  std::chrono::milliseconds now() const;

  UploadParts parts_;
  LoopEvent schedule_changed_;  // or stop()
  bool running_ = false;
};

}  // namespace bridge
