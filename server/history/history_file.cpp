#include "server/history/history_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "server/json_nesting.hpp"
#include "server/platform/user_folders.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/platform/file_handle.hpp"
#endif

namespace bridge {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

fs::path default_history_path() { return home_folder() / ".ondrix" / "roblox-bridge" / "upload-history.json"; }

std::string history_file_text(const ordered_json& records) {
  ordered_json document = ordered_json::object();
  document["version"] = 1;
  document["records"] = records;
  std::string text = document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
#if defined(_WIN32)
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  text = std::move(crlf);
#endif
  return text;
}

std::optional<ordered_json> parse_history_records(const std::string& bytes) {
  // The parser would skip a byte-order mark; the file format has none.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  ordered_json document = parse_json_bounded<ordered_json>(bytes);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  auto records = document.find("records");
  if (records == document.end() || !records->is_array()) return std::nullopt;
  return std::move(*records);
}

std::string history_file_text(const std::vector<UploadRecord>& records) {
  ordered_json elements = ordered_json::array();
  for (const auto& record : records) elements.push_back(record.json());
  return history_file_text(elements);
}

std::optional<std::vector<UploadRecord>> parse_history_file(const std::string& bytes) {
  auto elements = parse_history_records(bytes);
  if (!elements) return std::nullopt;
  std::vector<UploadRecord> records;
  records.reserve(elements->size());
  for (auto& element : *elements) records.push_back(UploadRecord::from_json(std::move(element)));
  return records;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

namespace {

#if !defined(_WIN32)
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error = errno) {
  throw std::system_error(error, std::generic_category(), what + " " + utf8_of(path));
}
#else
[[noreturn]] void fail_windows(const std::string& what, const fs::path& path, DWORD error = GetLastError()) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what + " " + utf8_of(path));
}
#endif

}  // namespace

#if !defined(_WIN32)
namespace {

// Missing folders are made private (0700); the file's own folder is kept private too.
void create_private_folders(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (folder.has_relative_path() && folder.parent_path() != folder) create_private_folders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("Cannot create", folder);
  }
}

}  // namespace
#endif

void create_private_folder(const fs::path& folder) {
#if defined(_WIN32)
  fs::create_directories(folder);  // throws filesystem_error (a system_error)
#else
  create_private_folders(folder);
  (void)::chmod(folder.c_str(), 0700);
#endif
}

void replace_file_atomically(const fs::path& path, const std::string& text) {
  fs::path temporary = path;
  temporary += ".tmp";
  create_private_folder(path.parent_path());
#if defined(_WIN32)
  {
    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail_windows("Cannot write", temporary);
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    // The bytes must be on disk before the rename makes them the history: the rename's
    // write-through covers only a move done as a copy.
    const bool flushed = whole && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!whole) fail_windows("Cannot write", temporary, error);
    if (!flushed) fail_windows("Cannot flush", temporary, error);
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail_windows("Cannot replace", path);
#else
  // A stale temporary file, or a link planted in its place, goes first; the new one is
  // created exclusively and never through a link, readable by the user alone.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) fail("Cannot remove", temporary);
  FileHandle file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  file.write_all(text);
  // The bytes must be on disk before the rename makes them the history.
  file.sync();
  file.close();
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Cannot replace", path);
  // And the rename itself must survive a power loss: until the folder is synced the
  // save is not done. A file system that cannot sync a folder at all says so with
  // EINVAL; its renames are as safe as it makes them.
  const fs::path folder_path = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  FileHandle folder(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (const int error = full_sync(folder.descriptor()); error != 0 && error != EINVAL && error != ENOTSUP)
    fail("Cannot flush", folder_path, error);
#endif
}

}  // namespace bridge
