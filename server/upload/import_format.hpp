#pragma once
// The pure parts of a model import: the request, the format table, the ZIP entry
// choice, and the texts exchanged with Roblox.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace bridge {

struct ImportRequest {
  std::string model_url;
  std::string format = "glb";
  std::string display_name = "Ondrix Model";
  std::string description = "Created with Ondrix AI";
};

// Validates a JSON body: an object with a string `modelUrl` and, where given, string
// `format`, `displayName` and `description`. Throws ValidationError (422) otherwise.
ImportRequest parse_import_request(const nlohmann::json& body);

// Longer names would be stored in every later save of the history and quoted in logs;
// Roblox itself takes no longer description.
constexpr std::size_t MAX_DISPLAY_NAME_CHARACTERS = 200;
constexpr std::size_t MAX_DESCRIPTION_CHARACTERS = 1000;

// Why the request's names are too long to be taken, in characters; nothing when they fit.
std::optional<std::string> name_length_problem(const ImportRequest& request);

// ZIP entry endings searched for a requested format (case-sensitive lookup).
std::vector<std::string> target_extensions(const std::string& format);
// Content type and file name of the file part for an upload format.
std::string format_to_content_type(const std::string& format);
std::string file_ext_map(const std::string& format);

// The first name whose lower-case form ends with one of `endings`, and the upload
// format that its ending gives.
struct ChosenEntry {
  std::size_t index;
  std::string upload_format;
};
std::optional<ChosenEntry> choose_zip_entry(const std::vector<std::string>& names,
                                            const std::vector<std::string>& endings);

// ['a.png', 'b.bin']: each name quoted, the quote that the name does not hold chosen.
std::string bracketed_names(const std::vector<std::string>& names);

// The `request` part: one line, ", " and ": " separators, non-ASCII as \uXXXX.
std::string asset_request_json(const ImportRequest& request, const std::string& user_id);

// https://<creator hub>/dashboard/creations/store/<assetId>/configure
std::string asset_page_url(const std::string& creator_hub_origin, const std::string& asset_id);

// response.assetId as text (a number in decimal, other values as a short JSON excerpt);
// nothing when absent, null or empty.
std::optional<std::string> asset_id_of(const nlohmann::json& operation);

// True for the asset ids Roblox issues: decimal digits only, so one can go into a URL.
bool is_asset_id(std::string_view text);

// The longest error text taken from an operation into records and answers.
inline constexpr std::size_t MAX_ERROR_CHARACTERS = 1000;

// The operation's error message when `error` is present and not empty: its `message`
// (cut to MAX_ERROR_CHARACTERS; a value that is not text as a short JSON excerpt), or
// "Unknown error".
std::optional<std::string> operation_error(const nlohmann::json& operation);

}  // namespace bridge
