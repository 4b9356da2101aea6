#include "server/upload/uploads.hpp"

#include <cmath>

namespace bridge {

milliseconds schedule_time(double seconds) { return milliseconds(std::llround(seconds * 1000)); }

void Uploads::add_operation(const std::string& id, UploadOperation operation) {
  const bool processing = operation.status == UploadStatus::processing;
  const double created_at = operation.created_at;
  operations_[id] = std::move(operation);
  if (processing) {
    looks_.add({LookKind::operation, id}, follow_up_plan(), schedule_time(created_at));
    looks_changed();
  }
}

std::optional<UploadOperation> Uploads::find_operation(const std::string& id) const {
  const auto it = operations_.find(id);
  if (it == operations_.end()) return std::nullopt;
  return it->second;
}

void Uploads::mark_failed(const std::string& id, const std::string& error) {
  if (auto it = operations_.find(id); it != operations_.end()) {
    it->second.status = UploadStatus::failed;
    it->second.error = error;
  }
  looks_.remove({LookKind::operation, id});
}

void Uploads::mark_completed(const std::string& id, const std::string& asset_id, const std::string& asset_url,
                             std::optional<std::string> moderation_state) {
  if (auto it = operations_.find(id); it != operations_.end()) {
    it->second.status = UploadStatus::completed;
    it->second.asset_id = asset_id;
    it->second.asset_url = asset_url;
    it->second.moderation_state = std::move(moderation_state);
  }
  looks_.remove({LookKind::operation, id});
}

void Uploads::set_moderation(const std::string& id, const std::string& state) {
  if (auto it = operations_.find(id); it != operations_.end()) it->second.moderation_state = state;
}

void Uploads::forget_operations_before(double cutoff) {
  std::erase_if(operations_, [&](const auto& entry) { return entry.second.created_at < cutoff; });
}

}  // namespace bridge
