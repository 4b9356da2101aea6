#pragma once
// The upload history: newest first, at most MAX_RECORDS after a save, written through
// to its file on every change. One lock guards the list and the file within the
// process, and a lock file beside it guards the file between copies of the program.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/log/log.hpp"

namespace bridge {

class UploadHistory {
 public:
  static constexpr std::size_t MAX_RECORDS = 200;

  // Reads the file at `file_path`; any problem with it gives an empty history. A file
  // that is there but does not load is moved aside, as "<file>.unreadable" (then
  // ".unreadable.1", ".2", ... so that none is overwritten), before the first save
  // replaces it, with one line to `log`.
  explicit UploadHistory(std::filesystem::path file_path, LogSink log = log_to_stdout);

  // Each change first takes in what another copy of the program saved since this one
  // last read or wrote the file, then applies itself and saves. A failed save throws
  // std::system_error; the change stays in memory (and is applied again over the file
  // at the next save) and the old file stays as it was.
  void add(nlohmann::ordered_json record);
  // Applies `updates` to the newest record with this id. A repeated terminal status is
  // ignored whole; nothing is written when nothing changed.
  void update(const std::string& record_id, const nlohmann::ordered_json& updates);
  void remove(const std::string& record_id);
  void clear();

  // A deep copy, newest first. Elements are whatever the file held (objects normally).
  std::vector<nlohmann::ordered_json> get_all() const;

 private:
  // Changes the list; false when nothing changed (then nothing is written).
  using Change = std::function<bool(nlohmann::ordered_json& records)>;
  void change(const Change& change);
  void load();
  void catch_up();
  void set_aside();
  void save();

  const std::filesystem::path file_path_;
  const LogSink log_;
  mutable std::mutex mutex_;
  nlohmann::ordered_json records_ = nlohmann::ordered_json::array();
  std::optional<std::string> seen_;  // the file's bytes as this copy last read or wrote them
  std::vector<Change> unsaved_;      // changes in memory whose save failed
};

}  // namespace bridge
