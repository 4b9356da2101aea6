#include "server/upload/upload_outcome.hpp"

#include <functional>
#include <optional>
#include <stdexcept>

#include "server/history/upload_history.hpp"
#include "server/log_text.hpp"
#include "server/roblox/roblox_answer.hpp"
#include "server/service/service_frame.hpp"
#include "server/upload/uploads.hpp"

namespace bridge {
using nlohmann::ordered_json;

namespace {

// Changes the history, tells the window, then tells of a failed save.
void change_history(const ServiceFrame& frame, const std::function<void()>& change) {
  std::optional<std::runtime_error> not_saved;
  try {
    change();
  } catch (const std::exception& e) {
    not_saved.emplace(e.what());
  }
  if (WindowPort* gui = frame.window().get()) gui->post_upload_event();
  if (not_saved) report_history_not_saved(frame, *not_saved);
}

}  // namespace

void report_history_not_saved(const ServiceFrame& frame, const std::exception& failure) {
  const std::string text = "The upload history could not be saved: " + log_text(failure.what());
  frame.log("[History] " + text);
  if (WindowPort* gui = frame.window().get()) gui->post_history_not_saved();
}

std::string not_an_asset_id(const std::string& asset_id) {
  return "Roblox returned an asset ID that is not a number: " + text_excerpt(asset_id);
}

void UploadParts::record_upload_started(const NewUpload& upload) const {
  change_history(frame_, [&] { history_.add(UploadRecord::started(upload)); });
}

void UploadParts::record_upload_update(const std::string& operation_id, const RecordUpdate& update) const {
  change_history(frame_, [&] { history_.update(operation_id, update); });
}

void UploadParts::record_upload_failed(const std::string& operation_id, const std::string& error) const {
  uploads_.mark_failed(operation_id, error);
  record_upload_update(operation_id, {.status = UploadStatus::failed, .error = error});
}

void UploadParts::record_upload_completed(const std::string& operation_id, const std::string& asset_id,
                                          const std::string& asset_url, Moderation moderation) const {
  const auto state = moderation_name(moderation);
  uploads_.mark_completed(operation_id, asset_id, asset_url, state);
  record_upload_update(
      operation_id,
      {.status = UploadStatus::completed, .asset_id = asset_id, .asset_url = asset_url, .moderation_state = state});
  if (moderation == Moderation::reviewing) {
    uploads_.looks().add({LookKind::asset, operation_id}, review_plan(), schedule_time(frame_.now()), asset_id);
    uploads_.looks_changed();
  }
}

void UploadParts::record_upload_rejected(const std::string& operation_id, const std::string& asset_id,
                                         const std::string& error) const {
  uploads_.mark_failed(operation_id, error);
  uploads_.looks().remove({LookKind::asset, operation_id});
  RecordUpdate update{.status = UploadStatus::failed, .error = error};
  if (!asset_id.empty()) update.asset_id = asset_id;
  update.moderation_state = "Rejected";
  record_upload_update(operation_id, update);
}

Response processing_answer(const std::string& operation_id) {
  return json_response(
      {{"success", true},
       {"result", {{"operationId", operation_id}, {"status", status_word(UploadStatus::processing)}}}});
}

Response completed_answer(const std::string& operation_id, const std::string& asset_id, const std::string& asset_url,
                          Moderation moderation) {
  ordered_json result = {{"operationId", operation_id},
                         {"status", status_word(UploadStatus::completed)},
                         {"assetId", asset_id},
                         {"assetUrl", asset_url}};
  if (auto state = moderation_name(moderation)) result["moderationState"] = *state;
  return json_response({{"success", true}, {"result", result}});
}

}  // namespace bridge
