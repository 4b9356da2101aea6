#include "server/log/log_file.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>

#include "bridge_version.hpp"
#include "server/log_text.hpp"
#include "server/platform/log_folder.hpp"
#include "server/platform/user_folders.hpp"
#include "server/stdout_log.hpp"
#include "server/text.hpp"

namespace bridge {
namespace fs = std::filesystem;

namespace {

// The history file's rule: Windows tools read CR LF best.
#if defined(_WIN32)
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif

}  // namespace

LogFile::LogFile(std::optional<fs::path> path, LogSink report, std::function<double()> now, LogRotation rotation)
    : path_(std::move(path)), report_(std::move(report)), now_(std::move(now)), rotation_(rotation) {}

void LogFile::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (silent_ || !path_) return;
  // Stamped under the lock, so the stamps in the file never go backwards.
  std::string entry = log_time_stamp(now_());
  entry += ' ';
  // Escaped, so an entry is always one line, ending as the file's lines do.
  entry += log_line_escaped(line);
  entry += LINE_END;
  try {
    append(entry);
  } catch (const std::system_error& e) {
    fall_silent(e.code().message());
  } catch (const std::exception& e) {
    fall_silent(e.what());
  }
}

void LogFile::append(const std::string& entry) {
  if (!file_) {
    file_.emplace(*path_);
    size_ = file_->size_at_open();
  }
  if (size_ > 0 && size_ + entry.size() > rotation_.max_bytes) rotate();
  file_->write(entry);
  size_ += entry.size();
}

void LogFile::rotate() {
  // Closed first: Windows cannot rename a file that is open.
  file_.reset();
  // The oldest goes first, so no rename needs to replace a file.
  std::error_code gone;
  fs::remove(numbered(rotation_.kept), gone);
  if (gone) throw std::system_error(gone);
  for (int n = rotation_.kept - 1; n >= 1; --n) {
    std::error_code ec;
    if (fs::exists(numbered(n), ec)) fs::rename(numbered(n), numbered(n + 1));
  }
  fs::rename(*path_, numbered(1));
  file_.emplace(*path_);
  size_ = file_->size_at_open();
}

fs::path LogFile::numbered(int n) const {
  fs::path name = *path_;
  name += ".";
  name += std::to_string(n);
  return name;
}

void LogFile::fall_silent(const std::string& reason) {
  silent_ = true;
  file_.reset();
  report_("[Log] Cannot write " + utf8_of(*path_) + " (" + reason +
          "); the log file stays silent until the bridge restarts");
}

LogSink log_to_stdout_and(LogFile& file) {
  return [&file](std::string_view line) {
    log_to_stdout(line);
    file.write(line);
  };
}

std::optional<fs::path> default_log_file() {
  auto folder = log_folder();
  if (!folder) return std::nullopt;
  return *folder / "bridge.log";
}

std::string log_time_stamp(double epoch_seconds) {
  // Whole milliseconds first: 12.042 is 12.04199... as a double.
  const long long millis = std::llround(epoch_seconds * 1000);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03lld", millis % 1000);
  return local_iso_time(static_cast<double>(millis / 1000)) + fraction;
}

std::string log_start_line(const std::optional<fs::path>& file) {
  const std::string program = std::string("[Bridge] Ondrix Roblox Bridge ") + BRIDGE_VERSION;
  if (!file) return program + ", no log file (no folder for it)";
  return program + ", log file " + utf8_of(*file);
}

}  // namespace bridge
