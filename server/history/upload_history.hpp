#pragma once
// The upload history: newest first, at most MAX_RECORDS after a save, written through
// to its file on every change. One lock guards the list and the file.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/log.hpp"

namespace bridge {

class UploadHistory {
 public:
  static constexpr std::size_t MAX_RECORDS = 200;

  // Reads the file at `file_path`; any problem with it gives an empty history. A file
  // that is there but cannot be read is copied to "<file>.unreadable" before the first
  // save replaces it, with one line to `log`.
  explicit UploadHistory(std::filesystem::path file_path, LogSink log = log_to_stdout);

  // Each change saves at once and throws std::system_error when the save fails; the
  // change stays in memory and the old file stays as it was.
  void add(nlohmann::ordered_json record);
  // Applies `updates` to the newest record with this id. A repeated terminal status is
  // ignored whole; nothing is written when nothing changed.
  void update(const std::string& record_id, const nlohmann::ordered_json& updates);
  void remove(const std::string& record_id);
  void clear();

  // A deep copy, newest first. Elements are whatever the file held (objects normally).
  std::vector<nlohmann::ordered_json> get_all() const;

 private:
  void load();
  void save();
  void keep_unreadable_file();

  const std::filesystem::path file_path_;
  const LogSink log_;
  bool unreadable_ = false;  // the file held something that did not load
  mutable std::mutex mutex_;
  nlohmann::ordered_json records_ = nlohmann::ordered_json::array();
};

}  // namespace bridge
