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

UploadHistory::UploadHistory(std::filesystem::path file_path) : FILE_PATH(std::move(file_path)) { _load(); }

void UploadHistory::_load() {
  const auto bytes = read_whole_file(FILE_PATH);
  if (!bytes) return;
  if (auto records = parse_history_records(*bytes)) _records = std::move(*records);
}

void UploadHistory::_save() {
  if (_records.size() > MAX_RECORDS) _records.erase(_records.begin() + MAX_RECORDS, _records.end());
  replace_file_atomically(FILE_PATH, history_file_text(_records));
}

void UploadHistory::add(ordered_json record) {
  std::lock_guard lock(_lock);
  _records.insert(_records.begin(), std::move(record));
  _save();
}

void UploadHistory::update(const std::string& record_id, const ordered_json& updates) {
  std::lock_guard lock(_lock);
  auto record = std::find_if(_records.begin(), _records.end(), [&](const ordered_json& r) { return has_id(r, record_id); });
  if (record == _records.end()) return;
  const auto status = record->find("status");
  const auto new_status = updates.find("status");
  if (status != record->end() && is_terminal(*status) && new_status != updates.end() && *new_status == *status) return;
  for (const auto& [key, value] : updates.items()) (*record)[key] = value;
  _save();
}

void UploadHistory::delete_(const std::string& record_id) {
  std::lock_guard lock(_lock);
  _records.erase(std::remove_if(_records.begin(), _records.end(), [&](const ordered_json& r) { return has_id(r, record_id); }),
                 _records.end());
  _save();
}

void UploadHistory::clear() {
  std::lock_guard lock(_lock);
  _records = ordered_json::array();
  _save();
}

std::vector<ordered_json> UploadHistory::get_all() const {
  std::lock_guard lock(_lock);
  return std::vector<ordered_json>(_records.begin(), _records.end());
}

}  // namespace bridge
