#pragma once
// The log file: every log line also goes here, behind a local time stamp, so a user
// whose program has no console still has something to send with a bug report.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/log_text.hpp"
#include "server/platform/append_file.hpp"

namespace bridge {

struct LogRotation {
  std::uintmax_t max_bytes = 1 << 20;  // a line that would pass this starts a new file
  int kept = 3;                        // bridge.log.1 (newest) to bridge.log.<kept>
};

class LogFile {
 public:
  // No path: write() does nothing. The file is opened at the first write. `report`
  // receives the one line saying the file fell silent; it must not write to this file.
  LogFile(std::optional<std::filesystem::path> path, LogSink report, std::function<double()> now,
          LogRotation rotation = {});
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends "<local time> <line>" and a line end, from any thread. The first failure
  // (a full or read-only disk) is reported once; after it the file stays silent.
  void write(std::string_view line);

  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  void append(const std::string& entry);
  void rotate();
  std::filesystem::path numbered(int n) const;
  void fall_silent(const std::string& reason);

  const std::optional<std::filesystem::path> path_;
  const LogSink report_;
  const std::function<double()> now_;
  const LogRotation rotation_;

  std::mutex mutex_;
  std::optional<AppendFile> file_;
  std::uintmax_t size_ = 0;
  bool silent_ = false;
};

// The program's sink: each line to standard output, then to `file`.
LogSink log_to_stdout_and(LogFile& file);

// bridge.log in the platform's log folder; none when that folder cannot be named.
std::optional<std::filesystem::path> default_log_file();

// "2026-12-14T17:30:05.042": local time to the millisecond, without offset.
std::string log_time_stamp(double epoch_seconds);

// The first line of every run: the program's version and where its log file is.
std::string log_start_line(const std::optional<std::filesystem::path>& file);

}  // namespace bridge
