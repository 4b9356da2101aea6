#pragma once
// The window's "Not Set Up" state: without an OAuth client the bridge cannot sign in to
// Roblox, and the Account row says what is missing and where it goes.
#include <filesystem>
#include <optional>
#include <string>

namespace bridge {

struct Settings;

struct SetupNeed {
  std::string missing;                  // "ROBLOX_CLIENT_ID" or "... and ..."
  std::filesystem::path settings_file;  // the bridge.env to edit
};

// What is missing, or nothing when the bridge can sign in.
std::optional<SetupNeed> setup_need(const Settings& settings, const std::filesystem::path& settings_file);

// The Account row's tooltip: what is missing, the file and its folder, the click and
// the restart.
std::string not_set_up_tooltip(const SetupNeed& need);

// The commented bridge.env a click creates when there is none.
std::string settings_template();

// Creates the file's folder and, when the file is absent, the template (readable by its
// owner only: it will hold the client secret). An existing file is left as it is.
// Empty on success, else why it failed.
std::string prepare_settings_file(const std::filesystem::path& file);

}  // namespace bridge
