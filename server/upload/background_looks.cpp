#include "server/upload/background_looks.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "server/account/account.hpp"
#include "server/history/upload_history.hpp"
#include "server/log_text.hpp"
#include "server/outbound/outbound_client.hpp"
#include "server/roblox/moderation.hpp"
#include "server/roblox/operation.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/roblox/roblox_error.hpp"
#include "server/roblox/roblox_paths.hpp"
#include "server/service/service_frame.hpp"
#include "server/upload/upload_status.hpp"
#include "server/upload/uploads.hpp"

namespace bridge {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string connected_username(const Account& account) {
  const auto tokens = account.tokens().snapshot();
  return tokens && !tokens->access_token.empty() && tokens->user_info ? tokens->user_info->username : "";
}

// The record with this id, when it belongs to the account connected now.
std::optional<UploadRecord> own_record(const UploadParts& parts, const std::string& id) {
  const std::string user = connected_username(parts.account());
  if (user.empty()) return std::nullopt;
  for (auto& record : parts.history().get_all())
    if (record.has_id(id))
      return record.roblox_username().string_or_empty() == user ? std::optional<UploadRecord>(std::move(record))
                                                                : std::nullopt;
  return std::nullopt;
}

}  // namespace

BackgroundLooks::BackgroundLooks(UploadParts parts) : parts_(parts) {
  // Any thread may change the schedule: the wake-up is done on the loop.
  parts_.uploads().on_looks_changed([this] { asio::post(parts_.frame().loop(), [this] { schedule_changed_.set(); }); });
}

milliseconds BackgroundLooks::now() const { return schedule_time(parts_.frame().now()); }

void BackgroundLooks::start() {
  if (running_) return;
  running_ = true;
  asio::co_spawn(parts_.frame().loop(), run(), asio::detached);
}

void BackgroundLooks::stop() {
  running_ = false;
  schedule_changed_.set();
}

asio::awaitable<void> BackgroundLooks::run() {
  while (running_ && !parts_.frame().shutdown().is_set()) {
    while (co_await look_once()) {}
    // Woken early whenever the schedule changes (a change during the looks is read
    // here); at least once a minute, so a wall clock set forward is noticed.
    schedule_changed_.reset();
    const auto next = parts_.uploads().looks().next_time();
    const milliseconds wait = next ? std::clamp(*next - now(), 0ms, milliseconds(1min)) : milliseconds(1min);
    co_await schedule_changed_.wait_for(wait);
  }
}

asio::awaitable<bool> BackgroundLooks::look_once() {
  LookSchedule& looks = parts_.uploads().looks();
  const auto due = looks.due(now());
  if (!due) co_return false;
  bool finished = false;
  try {
    if (due->key.kind == LookKind::operation) {
      finished = co_await follow_up(due->key.id);
    } else {
      finished = co_await review(due->key.id, due->asset_id);
    }
  } catch (const std::exception&) {
    // Roblox could not be asked or gave nothing usable: what a status request records
    // was recorded; otherwise the next look tries again.
  }
  if (finished) {
    looks.remove(due->key);
  } else {
    looks.looked(due->key, now());
  }
  co_return true;
}

asio::awaitable<bool> BackgroundLooks::follow_up(const std::string& id) {
  const auto record = own_record(parts_, id);
  if (!record || !record->has_status(UploadStatus::processing)) co_return true;
  if (const auto entry = parts_.uploads().find_operation(id); entry && is_finished(entry->status)) co_return true;
  const auto token = co_await parts_.account().valid_access_token();
  if (!token) co_return true;
  auto still_processing = [this, id] {
    const auto r = own_record(parts_, id);
    return r && r->has_status(UploadStatus::processing);
  };
  const auto look = co_await look_at_operation(parts_, *token, id, still_processing);
  if (!look) {
    parts_.frame().log("[Poll] Timeout, retrying...");
    co_return false;
  }
  co_return look->signed_out || is_finished(look->status);
}

asio::awaitable<bool> BackgroundLooks::review(const std::string& id, const std::string& asset_id) {
  const auto record = own_record(parts_, id);
  if (!record || !record->has_status(UploadStatus::completed) ||
      record->moderation_state().string_or_empty() != "Reviewing" || !is_asset_id(asset_id))
    co_return true;
  const auto token = co_await parts_.account().valid_access_token();
  if (!token) co_return true;
  ServiceFrame& frame = parts_.frame();
  auto client = parts_.outbound().get();
  auto read_asset = [&](const std::string& bearer) {
    HttpRequest r;
    r.url = asset_url(frame.settings().api_host, asset_id);
    r.headers = {{"Authorization", "Bearer " + bearer}};
    return r;
  };
  HttpResponse answer;
  try {
    answer = co_await send_to_roblox(*client, read_asset(*token), "asset answer");
    if (answer.status == 401) {
      const TokenRenewal renewal = co_await parts_.account().renew_rejected_token(*token);
      if (renewal.ended) co_return true;
      if (renewal.token) answer = co_await send_to_roblox(*client, read_asset(*renewal.token), "asset answer");
    }
  } catch (const TransportError& e) {
    if (e.is_timeout()) co_return false;
    throw;
  }
  if (answer.status == 400 || answer.status == 403 || answer.status == 404) {
    // Gone, or not readable with this sign-in: asking again tells nothing new.
    frame.log("[Moderation] Stopped looking at asset " + asset_id + ": " +
              log_text(roblox_error_text(answer.body).empty() ? "HTTP " + std::to_string(answer.status)
                                                              : roblox_error_text(answer.body)));
    co_return true;
  }
  if (answer.status != 200) co_return false;
  const json asset = parse_roblox_json(answer.body, "asset answer");
  const Moderation state = moderation_of(asset);
  if (state == Moderation::approved) {
    frame.log("[Moderation] Asset " + asset_id + " approved");
    parts_.uploads().set_moderation(id, "Approved");
    parts_.record_upload_update(id, {.moderation_state = "Approved"});
    co_return true;
  }
  if (state == Moderation::rejected) {
    const std::string message = moderation_rejected_text(asset);
    frame.log("[Moderation] Asset " + asset_id + ": " + log_text(message));
    parts_.record_upload_rejected(id, asset_id, message);
    co_return true;
  }
  co_return false;
}

void BackgroundLooks::account_connected() {
  const std::string user = connected_username(parts_.account());
  if (user.empty()) return;
  LookSchedule& looks = parts_.uploads().looks();
  std::size_t reviews = 0;
  for (const auto& record : parts_.history().get_all()) {
    const std::string id = record.id().string_or_empty();
    if (id.empty() || record.roblox_username().string_or_empty() != user) continue;
    if (record.has_status(UploadStatus::processing) && parts_.uploads().session_ids().contains(id)) {
      const auto entry = parts_.uploads().find_operation(id);
      if (entry && entry->status == UploadStatus::processing && !looks.contains({LookKind::operation, id}))
        looks.add({LookKind::operation, id}, follow_up_plan(), schedule_time(entry->created_at));
    } else if (record.has_status(UploadStatus::completed) &&
               record.moderation_state().string_or_empty() == "Reviewing" && reviews < REVIEWS_PER_CONNECTION &&
               !looks.contains({LookKind::asset, id})) {
      looks.add({LookKind::asset, id}, review_plan(), now(), record.asset_id().string_or_empty());
      ++reviews;
    }
  }
  parts_.uploads().looks_changed();
}

}  // namespace bridge
