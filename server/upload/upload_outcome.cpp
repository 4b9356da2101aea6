#include "server/upload/upload_outcome.hpp"

#include "server/service_state.hpp"

namespace bridge {
using nlohmann::json;
using nlohmann::ordered_json;

void record_upload_update(ServiceState& state, const std::string& operation_id, const ordered_json& updates) {
  state.upload_history.update(operation_id, updates);
  if (WindowPort* gui = state.window.load()) gui->post_upload_event();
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
