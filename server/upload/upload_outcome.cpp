#include "server/upload/upload_outcome.hpp"

#include <optional>
#include <stdexcept>

#include "server/roblox/roblox_answer.hpp"
#include "server/service_state.hpp"

namespace bridge {
using nlohmann::json;
using nlohmann::ordered_json;

void report_history_not_saved(const ServiceState& state, const std::exception& failure) {
  const std::string text = "The upload history could not be saved: " + text_excerpt(failure.what());
  state.log("[History] " + text);
  if (WindowPort* gui = state.window.load()) gui->post_history_not_saved();
}

std::string not_an_asset_id(const std::string& asset_id) {
  return "Roblox returned an asset ID that is not a number: " + text_excerpt(asset_id);
}

void record_upload_update(ServiceState& state, const std::string& operation_id, const ordered_json& updates) {
  std::optional<std::runtime_error> not_saved;
  try {
    state.upload_history.update(operation_id, updates);
  } catch (const std::exception& e) {
    not_saved.emplace(e.what());
  }
  if (WindowPort* gui = state.window.load()) gui->post_upload_event();
  if (not_saved) report_history_not_saved(state, *not_saved);
}

void record_upload_failed(ServiceState& state, const std::string& operation_id, const std::string& error) {
  if (auto it = state.upload_operations.find(operation_id); it != state.upload_operations.end()) {
    it->second.status = "failed";
    it->second.error = error;
  }
  record_upload_update(state, operation_id, {{"status", "failed"}, {"error", error}});
}

void record_upload_completed(ServiceState& state, const std::string& operation_id, const std::string& asset_id,
                             const std::string& asset_url) {
  if (auto it = state.upload_operations.find(operation_id); it != state.upload_operations.end()) {
    it->second.status = "completed";
    it->second.asset_id = asset_id;
    it->second.asset_url = asset_url;
  }
  record_upload_update(state, operation_id, {{"status", "completed"}, {"assetId", asset_id}, {"assetUrl", asset_url}});
}

Response processing_answer(const std::string& operation_id) {
  return json_response({{"success", true}, {"result", {{"operationId", operation_id}, {"status", "processing"}}}});
}

Response completed_answer(const std::string& operation_id, const std::string& asset_id, const std::string& asset_url) {
  return json_response(
      {{"success", true},
       {"result",
        {{"operationId", operation_id}, {"status", "completed"}, {"assetId", asset_id}, {"assetUrl", asset_url}}}});
}

}  // namespace bridge
