#pragma once
// Uploads an earlier run left "processing" (the window was closed while Roblox still
// worked on them): once an account is connected, Roblox is asked once about each of
// that account's leftovers, newest first and paced, and the answer is recorded as a
// status request records it. Service thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/upload/upload_outcome.hpp"

namespace bridge {

class SessionUploadIds;

// The most leftovers one connection asks about.
constexpr std::size_t LEFTOVERS_PER_CONNECTION = 20;

// The ids of `username`'s leftovers worth asking about, newest first (the history's
// order): records still "processing" that this run did not start and that were not
// asked about yet; at most `limit`. Nothing for an empty user name.
std::vector<std::string> leftovers_to_ask(const std::vector<UploadRecord>& records, const std::string& username,
                                          const SessionUploadIds& this_run, const std::set<std::string>& asked,
                                          std::size_t limit);

class LeftoverCheck {
 public:
  explicit LeftoverCheck(UploadParts parts) : parts_(parts) {}
  LeftoverCheck(const LeftoverCheck&) = delete;
  LeftoverCheck& operator=(const LeftoverCheck&) = delete;

  // An account was just connected: asks about its leftovers, and ends the asking for
  // the account before.
  void account_connected();

  // The least time between two requests to Roblox, across connections.
  void set_interval(std::chrono::steady_clock::duration interval) { interval_ = interval; }

 private:
  boost::asio::awaitable<void> ask_in_turn(std::uint64_t connection, std::string username);
  bool still_connected(std::uint64_t connection, const std::string& username) const;
  bool still_processing(const std::string& id) const;

  UploadParts parts_;
  std::chrono::steady_clock::duration interval_ = std::chrono::seconds(1);
  std::uint64_t connection_ = 0;  // counts sign-ins; an older count stops asking
  std::set<std::string> asked_;   // never twice in one run
  std::optional<std::chrono::steady_clock::time_point> last_request_;
};

}  // namespace bridge
