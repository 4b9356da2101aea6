#include "server/upload/upload_status.hpp"

#include "server/account/account.hpp"
#include "server/history/save_wait.hpp"
#include "server/log_text.hpp"
#include "server/outbound/outbound_client.hpp"
#include "server/roblox/moderation.hpp"
#include "server/roblox/operation.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/roblox/roblox_error.hpp"
#include "server/roblox/roblox_paths.hpp"
#include "server/service/service_frame.hpp"
#include "server/text.hpp"
#include "server/upload/upload_outcome.hpp"
#include "server/upload/uploads.hpp"

namespace bridge {
namespace asio = boost::asio;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

Response local_answer(const std::string& id, const UploadOperation& entry) {
  ordered_json result = {{"operationId", id},
                         {"status", status_word(entry.status)},
                         {"assetId", optional_text(entry.asset_id)},
                         {"assetUrl", optional_text(entry.asset_url)},
                         {"error", optional_text(entry.error)}};
  if (entry.moderation_state) result["moderationState"] = *entry.moderation_state;
  return json_response({{"success", entry.status == UploadStatus::completed}, {"result", result}});
}

Response failed_answer(const std::string& id, const std::string& error) {
  return json_response(
      {{"success", false},
       {"result", {{"operationId", id}, {"status", status_word(UploadStatus::failed)}, {"error", error}}}});
}

// Roblox answered the lookup with something unusable: the upload is failed with that
// reason, in one line, and the call answers 502.
[[noreturn]] void refuse_operation_answer(const UploadParts& parts, const std::string& id, const std::string& message) {
  parts.frame().log("[Poll] Upload failed: " + log_text(message));
  parts.record_upload_failed(id, message);
  throw HttpError(502, message);
}

}  // namespace

void expire_upload_operations(Uploads& uploads, double now) { uploads.forget_operations_before(now - 3600); }

asio::awaitable<std::optional<OperationLook>> look_at_operation(const UploadParts& parts, const std::string& token,
                                                                const std::string& id,
                                                                std::function<bool()> still_open) {
  ServiceFrame& frame = parts.frame();
  auto client = parts.outbound().get();
  auto lookup = [&](const std::string& bearer) {
    HttpRequest r;
    r.url = operation_url(frame.settings().api_host, id);
    r.headers = {{"Authorization", "Bearer " + bearer}};
    return r;
  };
  const OperationLook processing{UploadStatus::processing, "", "", ""};
  HttpResponse answer;
  json operation;
  try {
    answer = co_await send_to_roblox(*client, lookup(token), "operation answer");
    if (answer.status == 401) {
      // The token may be dead before its time (revoked at Roblox): one refresh, one more try.
      const TokenRenewal renewal = co_await parts.account().renew_rejected_token(token);
      if (renewal.ended) co_return OperationLook{UploadStatus::processing, "", "", "", Moderation::unknown, true};
      if (renewal.token) answer = co_await send_to_roblox(*client, lookup(*renewal.token), "operation answer");
    }
    if (still_open && !still_open()) co_return processing;
    frame.log("[Poll] Checking upload status...");
    // Roblox refused the lookup itself (a bad id, a missing scope): asking again gives
    // the same, so the upload ends here. Other statuses pass (404 while the operation
    // is not yet visible, rate limits, server trouble).
    if (answer.status == 400 || answer.status == 403) {
      std::string message = roblox_error_text(answer.body);
      if (message.empty()) message = "Roblox refused the status lookup (HTTP " + std::to_string(answer.status) + ")";
      frame.log("[Poll] Upload failed: " + log_text(message));
      parts.record_upload_failed(id, message);
      co_return OperationLook{UploadStatus::failed, "", "", message};
    }
    if (answer.status != 200) co_return processing;
    operation = parse_roblox_json(answer.body, "operation answer");
  } catch (const TransportError& e) {
    if (!e.is_timeout()) throw;
    co_return std::nullopt;
  } catch (const RobloxAnswerError& e) {
    // Settled meanwhile by another look: an unusable answer must not overwrite that.
    if (still_open && !still_open()) co_return processing;
    refuse_operation_answer(parts, id, e.what());
  }
  expect_operation_object(operation, "operation lookup");
  const bool is_done = operation_done(operation);
  const auto error = operation_error(operation);

  if (is_done) {
    if (error) {
      frame.log("[Poll] Upload failed: " + log_text(*error));
      parts.record_upload_failed(id, *error);
      co_return OperationLook{UploadStatus::failed, "", "", *error};
    }
    const auto asset_id = asset_id_of(operation);
    const Moderation moderation = operation_moderation(operation);
    if (moderation == Moderation::rejected) {
      const std::string message = operation_rejected_text(operation);
      frame.log("[Poll] Upload failed: " + log_text(message));
      parts.record_upload_rejected(id, asset_id && is_asset_id(*asset_id) ? *asset_id : "", message);
      co_return OperationLook{UploadStatus::failed, "", "", message, moderation};
    }
    if (!asset_id) {
      const std::string message = "Upload completed but no Asset ID returned";
      frame.log("[Poll] Upload done but no asset ID returned");
      parts.record_upload_failed(id, message);
      co_return OperationLook{UploadStatus::failed, "", "", message};
    }
    if (!is_asset_id(*asset_id)) {
      const std::string message = not_an_asset_id(*asset_id);
      frame.log("[Poll] Upload failed: " + log_text(message));
      parts.record_upload_failed(id, message);
      co_return OperationLook{UploadStatus::failed, "", "", message};
    }
    const std::string url = asset_page_url(frame.settings().creator_hub_host, *asset_id);
    frame.log("[Poll] Upload completed!");
    parts.record_upload_completed(id, *asset_id, url, moderation);
    co_return OperationLook{UploadStatus::completed, *asset_id, url, "", moderation};
  }
  if (error) {
    frame.log("[Poll] Upload error: " + log_text(first_characters(*error, 80)));
    parts.record_upload_failed(id, *error);
    co_return OperationLook{UploadStatus::failed, "", "", *error};
  }
  co_return processing;
}

asio::awaitable<Response> upload_status(const UploadParts& parts, const Request& request) {
  ServiceFrame& frame = parts.frame();
  const std::string id = request.path_params.at("operation_id");
  expire_upload_operations(parts.uploads(), frame.now());

  const auto token = co_await parts.account().valid_access_token();
  if (!token) throw HttpError(401, "Not connected to Roblox");

  if (const auto entry = parts.uploads().find_operation(id); entry && is_finished(entry->status)) {
    // Another poll or the bridge's own look may have recorded it a moment ago: it is
    // told once it is in the file (at once when nothing is waiting to be saved).
    co_await changes_saved(parts.history());
    co_return local_answer(id, *entry);
  }

  // The web app follows this upload: the bridge's own look waits for it to fall quiet.
  parts.uploads().looks().asked_elsewhere({LookKind::operation, id}, schedule_time(frame.now()));
  std::optional<OperationLook> look;
  std::exception_ptr refusal;
  try {
    look = co_await look_at_operation(parts, *token, id);
  } catch (...) {
    refusal = std::current_exception();
  }
  // An outcome the look recorded is in the file before it is answered.
  if (refusal || (look && is_finished(look->status))) co_await changes_saved(parts.history());
  if (refusal) std::rethrow_exception(refusal);
  if (!look) {
    frame.log("[Poll] Timeout, retrying...");
    co_return processing_answer(id);
  }
  if (look->signed_out) throw HttpError(401, "Not connected to Roblox");
  if (look->status == UploadStatus::completed)
    co_return completed_answer(id, look->asset_id, look->asset_url, look->moderation);
  if (look->status == UploadStatus::failed) co_return failed_answer(id, look->error);
  co_return processing_answer(id);
}

}  // namespace bridge
