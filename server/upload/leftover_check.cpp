#include "server/upload/leftover_check.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "server/account/account.hpp"
#include "server/history/upload_history.hpp"
#include "server/service/service_frame.hpp"
#include "server/upload/upload_status.hpp"
#include "server/upload/uploads.hpp"

namespace bridge {
namespace asio = boost::asio;

namespace {

std::string connected_username(const Account& account) {
  const auto tokens = account.tokens().snapshot();
  return tokens && tokens->user_info ? tokens->user_info->username : "";
}

}  // namespace

std::vector<std::string> leftovers_to_ask(const std::vector<UploadRecord>& records, const std::string& username,
                                          const SessionUploadIds& this_run, const std::set<std::string>& asked,
                                          std::size_t limit) {
  std::vector<std::string> ids;
  if (username.empty()) return ids;
  for (const auto& record : records) {
    if (ids.size() >= limit) break;
    const std::string id = record.id().string_or_empty();
    if (id.empty() || !record.has_status(UploadStatus::processing) ||
        record.roblox_username().string_or_empty() != username)
      continue;
    if (this_run.contains(id) || asked.count(id) || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(id);
  }
  return ids;
}

void LeftoverCheck::account_connected() {
  const std::uint64_t connection = ++connection_;
  std::string username = connected_username(parts_.account());
  if (username.empty()) return;
  asio::co_spawn(parts_.frame().loop(), ask_in_turn(connection, std::move(username)), asio::detached);
}

bool LeftoverCheck::still_connected(std::uint64_t connection, const std::string& username) const {
  return connection == connection_ && !parts_.frame().shutdown().is_set() &&
         connected_username(parts_.account()) == username;
}

bool LeftoverCheck::still_processing(const std::string& id) const {
  for (const auto& record : parts_.history().get_all())
    if (record.has_id(id)) return record.has_status(UploadStatus::processing);
  return false;  // removed meanwhile
}

asio::awaitable<void> LeftoverCheck::ask_in_turn(std::uint64_t connection, std::string username) {
  const auto ids = leftovers_to_ask(parts_.history().get_all(), username, parts_.uploads().session_ids(), asked_,
                                    LEFTOVERS_PER_CONNECTION);
  for (const std::string& id : ids) {
    // Far below Roblox's rate limit for operation reads, whatever else the web app asks.
    if (last_request_) {
      const auto due = *last_request_ + interval_;
      const auto now = std::chrono::steady_clock::now();
      if (due > now) {
        auto pause = parts_.frame().shutdown().wait_for(due - now);
        co_await std::move(pause);
      }
    }
    if (!still_connected(connection, username)) co_return;
    // Settled meanwhile by the web app's own status request, or removed by the user.
    if (asked_.count(id) || !still_processing(id)) continue;
    const auto token = co_await parts_.account().valid_access_token();
    // A refresh may have waited: the token must still be this user's.
    if (!token || !still_connected(connection, username)) co_return;
    asked_.insert(id);
    last_request_ = std::chrono::steady_clock::now();
    try {
      auto look = look_at_operation(parts_, *token, id, [this, id] { return still_processing(id); });
      co_await std::move(look);
    } catch (const std::exception&) {
      // Roblox could not be asked or gave no usable answer: what a status request would
      // have recorded is recorded, otherwise the record stays as it is.
    }
  }
}

}  // namespace bridge
