#include "server/history/upload_history.hpp"

#include <algorithm>
#include <system_error>

#include "server/history/history_file.hpp"
#include "server/platform/file_lock.hpp"
#include "server/platform/user_folders.hpp"

namespace bridge {
namespace fs = std::filesystem;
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

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The first of "<file>.unreadable", "<file>.unreadable.1", ... that nothing holds.
// Built on the path itself, never its narrow string: on Windows that is the ANSI code
// page, which a profile such as C:\Users\Zoë 測試 does not fit.
fs::path with_suffix(fs::path path, const std::string& suffix) {
  path += suffix;
  return path;
}

// The first of "<file>.unreadable", "<file>.unreadable.1", ... that nothing holds.
fs::path free_aside_name(const fs::path& file) {
  const fs::path base = with_suffix(file, ".unreadable");
  fs::path candidate = base;
  for (int n = 1; path_exists(candidate); ++n) candidate = with_suffix(base, "." + std::to_string(n));
  return candidate;
}

}  // namespace

UploadHistory::UploadHistory(fs::path file_path, LogSink log) : file_path_(std::move(file_path)), log_(std::move(log)) {
  load();
}

void UploadHistory::load() {
  auto bytes = read_whole_file(file_path_);
  if (!bytes) return;
  if (auto records = parse_history_records(*bytes)) {
    records_ = std::move(*records);
    seen_ = std::move(bytes);
  }
}

// With the file lock held. The file is as this copy left it, or another copy saved
// since (its list becomes ours, with our unsaved changes on top), or it is there and
// does not load (it is moved aside, and our list stays).
void UploadHistory::catch_up() {
  if (!path_exists(file_path_)) return;
  auto bytes = read_whole_file(file_path_);
  if (bytes && bytes == seen_) return;
  auto records = bytes ? parse_history_records(*bytes) : std::nullopt;
  if (!records) {
    set_aside();
    return;
  }
  records_ = std::move(*records);
  seen_ = std::move(bytes);
  for (const auto& change : unsaved_) change(records_);
}

// Renamed, not copied: a file the user cannot read can still be moved.
void UploadHistory::set_aside() {
  const fs::path kept = free_aside_name(file_path_);
  fs::rename(file_path_, kept);  // throws filesystem_error (a system_error)
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(kept, ec)))  // it holds someone's history: theirs alone
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, ec);
  seen_.reset();
  log_("[History] " + utf8_of(file_path_.filename()) + " could not be read; kept it as " + utf8_of(kept.filename()));
}

void UploadHistory::save() {
  if (records_.size() > MAX_RECORDS) records_.erase(records_.begin() + MAX_RECORDS, records_.end());
  std::string text = history_file_text(records_);
  replace_file_atomically(file_path_, text);
  seen_ = std::move(text);
}

void UploadHistory::change(const Change& change) {
  std::lock_guard lock(mutex_);
  bool applied = false;
  bool changed = false;
  try {
    create_private_folder(file_path_.parent_path());
    const FileLock between_copies(with_suffix(file_path_, ".lock"));
    catch_up();
    changed = change(records_);
    applied = true;
    if (changed) save();
  } catch (...) {
    // Kept in memory, and applied again over whatever the next save finds.
    if (!applied) changed = change(records_);
    if (changed) unsaved_.push_back(change);
    throw;
  }
  if (changed) unsaved_.clear();
}

void UploadHistory::add(ordered_json record) {
  change([record = std::move(record)](ordered_json& records) {
    records.insert(records.begin(), record);
    return true;
  });
}

void UploadHistory::update(const std::string& record_id, const ordered_json& updates) {
  change([record_id, updates](ordered_json& records) {
    auto record =
        std::find_if(records.begin(), records.end(), [&](const ordered_json& r) { return has_id(r, record_id); });
    if (record == records.end()) return false;
    const auto status = record->find("status");
    const auto new_status = updates.find("status");
    if (status != record->end() && is_terminal(*status) && new_status != updates.end() && *new_status == *status)
      return false;
    for (const auto& [key, value] : updates.items()) (*record)[key] = value;
    return true;
  });
}

void UploadHistory::remove(const std::string& record_id) {
  change([record_id](ordered_json& records) {
    records.erase(
        std::remove_if(records.begin(), records.end(), [&](const ordered_json& r) { return has_id(r, record_id); }),
        records.end());
    return true;
  });
}

void UploadHistory::clear() {
  change([](ordered_json& records) {
    records = ordered_json::array();
    return true;
  });
}

std::vector<ordered_json> UploadHistory::get_all() const {
  std::lock_guard lock(mutex_);
  return std::vector<ordered_json>(records_.begin(), records_.end());
}

}  // namespace bridge
