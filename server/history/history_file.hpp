#pragma once
// The upload history file: its exact text form, reading it, and replacing it safely.
#include <filesystem>
#include <optional>
#include <string>

#include <vector>

#include <nlohmann/json.hpp>

#include "server/history/upload_record.hpp"

namespace bridge {

// ~/.ondrix/roblox-bridge/upload-history.json (the user profile folder on Windows).
std::filesystem::path default_history_path();

// The document {"version": 1, "records": [...]} in its file layout: indent 2, non-ASCII
// characters as themselves, no line break after the last brace, CR LF on Windows.
std::string history_file_text(const nlohmann::ordered_json& records);

// The "records" array of a history file's bytes; nothing for anything else (a byte-order
// mark, invalid UTF-8 or JSON, another top-level shape, "records" not an array).
std::optional<nlohmann::ordered_json> parse_history_records(const std::string& bytes);

// The same for the records themselves.
std::string history_file_text(const std::vector<UploadRecord>& records);
std::optional<std::vector<UploadRecord>> parse_history_file(const std::string& bytes);

// Reads the whole file; nothing when it is missing or unreadable (a folder, no access).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates `folder` and its missing parents, private to the user (0700) where the
// system has modes; an existing folder is made private too. Throws std::system_error.
void create_private_folder(const std::filesystem::path& folder);

// Writes `text` to "<path>.tmp", flushes it to disk, renames it over `path` and syncs
// the folder, so a crash leaves the old or the new file, never a part of one. The file
// is readable by the user alone (0600) and its folder is kept private (0700); missing
// folders are created. Throws std::system_error on any failure.
void replace_file_atomically(const std::filesystem::path& path, const std::string& text);

}  // namespace bridge
