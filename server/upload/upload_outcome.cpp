#include "server/upload/upload_outcome.hpp"

#include <optional>
#include <stdexcept>

#include "server/history/upload_history.hpp"
#include "server/log_text.hpp"
#include "server/roblox/roblox_answer.hpp"
#include "server/service/service_frame.hpp"
#include "server/upload/uploads.hpp"

namespace bridge {
using nlohmann::json;
using nlohmann::ordered_json;

void report_history_not_saved(const ServiceFrame& frame, const std::exception& failure) {
  const std::string text = "The upload history could not be saved: " + log_text(failure.what());
  frame.log("[History] " + text);
  if (WindowPort* gui = frame.window().get()) gui->post_history_not_saved();
}

std::string not_an_asset_id(const std::string& asset_id) {
  return "Roblox returned an asset ID that is not a number: " + text_excerpt(asset_id);
}

void record_upload_update(const UploadParts& parts, const std::string& operation_id, const ordered_json& updates) {
  std::optional<std::runtime_error> not_saved;
  try {
    parts.history.update(operation_id, updates);
  } catch (const std::exception& e) {
    not_saved.emplace(e.what());
  }
  if (WindowPort* gui = parts.frame.window().get()) gui->post_upload_event();
  if (not_saved) report_history_not_saved(parts.frame, *not_saved);
}

void record_upload_failed(const UploadParts& parts, const std::string& operation_id, const std::string& error) {
  parts.uploads.mark_failed(operation_id, error);
  record_upload_update(parts, operation_id, {{"status", "failed"}, {"error", error}});
}

void record_upload_completed(const UploadParts& parts, const std::string& operation_id, const std::string& asset_id,
                             const std::string& asset_url, Moderation moderation) {
  const auto state = moderation_name(moderation);
  parts.uploads.mark_completed(operation_id, asset_id, asset_url, state);
  ordered_json updates = {{"status", "completed"}, {"assetId", asset_id}, {"assetUrl", asset_url}};
  if (state) updates["moderationState"] = *state;
  record_upload_update(parts, operation_id, updates);
  if (moderation == Moderation::reviewing) {
    parts.uploads.looks().add({LookKind::asset, operation_id}, review_plan(), schedule_time(parts.frame.now()),
                              asset_id);
    parts.uploads.looks_changed();
  }
}

void record_upload_rejected(const UploadParts& parts, const std::string& operation_id, const std::string& asset_id,
                            const std::string& error) {
  parts.uploads.mark_failed(operation_id, error);
  parts.uploads.looks().remove({LookKind::asset, operation_id});
  ordered_json updates = {{"status", "failed"}, {"error", error}};
  if (!asset_id.empty()) updates["assetId"] = asset_id;
  updates["moderationState"] = "Rejected";
  record_upload_update(parts, operation_id, updates);
}

Response processing_answer(const std::string& operation_id) {
  return json_response({{"success", true}, {"result", {{"operationId", operation_id}, {"status", "processing"}}}});
}

Response completed_answer(const std::string& operation_id, const std::string& asset_id, const std::string& asset_url,
                          Moderation moderation) {
  ordered_json result = {
      {"operationId", operation_id}, {"status", "completed"}, {"assetId", asset_id}, {"assetUrl", asset_url}};
  if (auto state = moderation_name(moderation)) result["moderationState"] = *state;
  return json_response({{"success", true}, {"result", result}});
}

}  // namespace bridge
