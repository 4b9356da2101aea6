#include "server/upload/upload_status.hpp"

#include "server/account/roblox_auth.hpp"
#include "server/log/log.hpp"
#include "server/roblox/roblox_call.hpp"
#include "server/service_state.hpp"
#include "server/text.hpp"
#include "server/upload/import_format.hpp"
#include "server/upload/upload_outcome.hpp"

namespace bridge {
namespace asio = boost::asio;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

Response local_answer(const std::string& id, const UploadOperation& entry) {
  return json_response({{"success", entry.status == "completed"},
                        {"result",
                         {{"operationId", id},
                          {"status", entry.status},
                          {"assetId", optional_text(entry.asset_id)},
                          {"assetUrl", optional_text(entry.asset_url)},
                          {"error", optional_text(entry.error)}}}});
}

// The operation id as one path segment: percent-encoded, with "." and ".." spelled as
// escapes so that no URL handling takes them for a step within the path.
std::string operation_segment(const std::string& id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return percent_encode_segment(id);
}

Response failed_answer(const std::string& id, const std::string& error) {
  return json_response({{"success", false}, {"result", {{"operationId", id}, {"status", "failed"}, {"error", error}}}});
}

// Roblox answered the lookup with something unusable: the upload is failed with that
// reason, in one line, and the call answers 502.
[[noreturn]] void refuse_operation_answer(ServiceState& state, const std::string& id, const std::string& message) {
  state.log("[Poll] Upload failed: " + message);
  record_upload_failed(state, id, message);
  throw HttpError(502, message);
}

}  // namespace

void expire_upload_operations(ServiceState& state, double now) {
  std::erase_if(state.upload_operations, [&](const auto& entry) { return entry.second.created_at < now - 3600; });
}

asio::awaitable<Response> upload_status(ServiceState& state, const Request& request) {
  const std::string id = request.path_params.at("operation_id");
  expire_upload_operations(state, state.now());

  const auto token = co_await get_valid_access_token(state);
  if (!token) throw HttpError(401, "Not connected to Roblox");

  if (auto it = state.upload_operations.find(id);
      it != state.upload_operations.end() && (it->second.status == "completed" || it->second.status == "failed"))
    co_return local_answer(id, it->second);

  auto client = state.get_http_client();
  HttpRequest lookup;
  lookup.url = state.settings.api_host + "/assets/v1/operations/" + operation_segment(id);
  lookup.headers = {{"Authorization", "Bearer " + *token}};
  HttpResponse answer;
  json operation;
  try {
    answer = co_await send_to_roblox(*client, std::move(lookup), "operation answer");
    state.log("[Poll] Checking upload status...");
    if (answer.status != 200) co_return processing_answer(id);
    operation = parse_roblox_json(answer.body, "operation answer");
  } catch (const TransportError& e) {
    if (!e.is_timeout()) throw;
    state.log("[Poll] Timeout, retrying...");
    co_return processing_answer(id);
  } catch (const RobloxAnswerError& e) {
    refuse_operation_answer(state, id, e.what());
  }
  if (!operation.is_object())
    throw std::runtime_error("Roblox answered the operation lookup with something that is not a JSON object");
  const auto done = operation.find("done");
  const bool is_done = done != operation.end() && done->is_boolean() && done->get<bool>();
  const auto error = operation_error(operation);

  if (is_done) {
    if (error) {
      state.log("[Poll] Upload failed: " + text_excerpt(*error));
      record_upload_failed(state, id, *error);
      co_return failed_answer(id, *error);
    }
    const auto asset_id = asset_id_of(operation);
    if (!asset_id) {
      const std::string message = "Upload completed but no Asset ID returned";
      state.log("[Poll] Upload done but no asset ID returned");
      record_upload_failed(state, id, message);
      co_return failed_answer(id, message);
    }
    if (!is_asset_id(*asset_id)) {
      const std::string message = not_an_asset_id(*asset_id);
      state.log("[Poll] Upload failed: " + message);
      record_upload_failed(state, id, message);
      co_return failed_answer(id, message);
    }
    const std::string url = asset_page_url(state.settings.creator_hub_host, *asset_id);
    state.log("[Poll] Upload completed!");
    record_upload_completed(state, id, *asset_id, url);
    co_return completed_answer(id, *asset_id, url);
  }
  if (error) {
    state.log("[Poll] Upload error: " + first_characters(*error, 80));
    record_upload_failed(state, id, *error);
    co_return failed_answer(id, *error);
  }
  co_return processing_answer(id);
}

}  // namespace bridge
