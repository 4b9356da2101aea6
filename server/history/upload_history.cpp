#include "server/history/upload_history.hpp"

#include "server/history/history_file.hpp"

namespace bridge {
using nlohmann::ordered_json;

namespace {

bool is_terminal(const ordered_json& status) {
  return status.is_string() && (status == "completed" || status == "failed");
}

bool has_id(const ordered_json& record, const std::string& id) {
  if (!record.is_object()) return false;
  const auto it = record.find("id");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

}  // namespace

UploadHistory::UploadHistory(std::filesystem::path file_path, LogSink log)
    : file_path_(std::move(file_path)), log_(std::move(log)) {
  load();
}

void UploadHistory::load() {
  const auto bytes = read_whole_file(file_path_);
  if (!bytes) return;
  if (auto records = parse_history_records(*bytes)) {
    records_ = std::move(*records);
  } else {
    unreadable_ = true;
  }
}

void UploadHistory::keep_unreadable_file() {
  const auto bytes = read_whole_file(file_path_);
  if (!bytes) return;  // gone meanwhile: nothing left to keep
  const std::filesystem::path kept = file_path_.string() + ".unreadable";
  replace_file_atomically(kept, *bytes);
  log_("[History] " + file_path_.filename().string() + " could not be read; kept it as " + kept.filename().string());
}

void UploadHistory::save() {
  if (records_.size() > MAX_RECORDS) records_.erase(records_.begin() + MAX_RECORDS, records_.end());
  // A damaged file is never replaced without a copy of it left beside.
  if (unreadable_) {
    keep_unreadable_file();
    unreadable_ = false;
  }
  replace_file_atomically(file_path_, history_file_text(records_));
}

void UploadHistory::add(ordered_json record) {
  std::lock_guard lock(mutex_);
  records_.insert(records_.begin(), std::move(record));
  save();
}

void UploadHistory::update(const std::string& record_id, const ordered_json& updates) {
  std::lock_guard lock(mutex_);
  auto record =
      std::find_if(records_.begin(), records_.end(), [&](const ordered_json& r) { return has_id(r, record_id); });
  if (record == records_.end()) return;
  const auto status = record->find("status");
  const auto new_status = updates.find("status");
  if (status != record->end() && is_terminal(*status) && new_status != updates.end() && *new_status == *status) return;
  for (const auto& [key, value] : updates.items()) (*record)[key] = value;
  save();
}

void UploadHistory::remove(const std::string& record_id) {
  std::lock_guard lock(mutex_);
  records_.erase(
      std::remove_if(records_.begin(), records_.end(), [&](const ordered_json& r) { return has_id(r, record_id); }),
      records_.end());
  save();
}

void UploadHistory::clear() {
  std::lock_guard lock(mutex_);
  records_ = ordered_json::array();
  save();
}

std::vector<ordered_json> UploadHistory::get_all() const {
  std::lock_guard lock(mutex_);
  return std::vector<ordered_json>(records_.begin(), records_.end());
}

}  // namespace bridge
