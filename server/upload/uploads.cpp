#include "server/upload/uploads.hpp"

namespace bridge {

void Uploads::add_operation(const std::string& id, UploadOperation operation) {
  operations_[id] = std::move(operation);
}

std::optional<UploadOperation> Uploads::find_operation(const std::string& id) const {
  const auto it = operations_.find(id);
  if (it == operations_.end()) return std::nullopt;
  return it->second;
}

void Uploads::mark_failed(const std::string& id, const std::string& error) {
  if (auto it = operations_.find(id); it != operations_.end()) {
    it->second.status = "failed";
    it->second.error = error;
  }
}

void Uploads::mark_completed(const std::string& id, const std::string& asset_id, const std::string& asset_url) {
  if (auto it = operations_.find(id); it != operations_.end()) {
    it->second.status = "completed";
    it->second.asset_id = asset_id;
    it->second.asset_url = asset_url;
  }
}

void Uploads::forget_operations_before(double cutoff) {
  std::erase_if(operations_, [&](const auto& entry) { return entry.second.created_at < cutoff; });
}

}  // namespace bridge
