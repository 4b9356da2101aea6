#pragma once
// The pure parts of a model import: the request, the format table and the ZIP entry
// choice. What goes to Roblox and what comes back is read and written in server/roblox/.
#include <optional>
#include <string>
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

}  // namespace bridge
